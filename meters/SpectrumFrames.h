// The analyser's frame engine: windowed mono samples go into F overlapping
// frames of N samples, each transformed when it is full, and the display
// averages the frames' magnitude spectra. Editor thread only: the display
// feed hands it the samples the audio thread wrote, a tick's worth at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaro {

constexpr int kDefaultFftSize = 4096;
constexpr int kDefaultFftFrames = 2;
constexpr int kDefaultFftWindow = 5;  // Kaiser-Bessel
constexpr int kMinFftFrames = 2;
constexpr int kMaxFftFrames = 10;

// Powers of two from 16 to 32768.
bool IsValidFftSize(int size) noexcept;
// Window `window` (0..8; any other index is rectangular) at i of n.
double SpectrumWindow(int window, int i, int n) noexcept;
// Where frame `frame` of `frames` starts writing, so that the frames overlap
// evenly for the window's effective length.
int FrameStartPosition(int frame, int frames, int size, int window) noexcept;

class SpectrumFrames {
 public:
  SpectrumFrames();
  ~SpectrumFrames();
  SpectrumFrames(const SpectrumFrames&) = delete;
  SpectrumFrames& operator=(const SpectrumFrames&) = delete;

  // Set-up (editor thread); allocate. An invalid size is ignored (false).
  bool SetSize(int size);
  void SetWindow(int window);
  void SetFrameCount(int frames);
  // Zeroes every frame and spectrum and staggers the frame positions.
  void Reinitialise();

  // One sample; never allocates. A sample that is not finite counts as 0,
  // so a broken block cannot leave the analyser stuck on NaN.
  void Push(double sample) noexcept { Push(&sample, 1, nullptr, 0); }
  // The samples first[0..firstCount) then second[0..secondCount) (a ring's
  // two runs); never allocates. The spectra and positions come out as if
  // each sample had been pushed alone, but at most one transform per frame
  // runs and at most the last 2N - 1 samples are read: a transform that a
  // later one in the same batch replaces is never computed, so a long
  // backlog costs no more than N samples' worth of frames.
  void Push(const double* first, int firstCount, const double* second, int secondCount) noexcept;

  // The mean of the frame spectra, Bins() values.
  void Average(double* out) const noexcept;

  int Size() const noexcept { return size_; }
  int Bins() const noexcept { return size_ / 2 + 1; }
  int FrameCount() const noexcept { return frameCount_; }
  int Window() const noexcept { return window_; }
  int FramePosition(int frame) const noexcept;
  // How many transforms ran since construction.
  std::uint64_t Transforms() const noexcept { return transforms_; }

 private:
  struct Frame {
    std::vector<double> samples;  // windowed; the imaginary parts are all 0
    int position = 0;
    std::vector<double> spectrum;
  };
  void Transform(Frame& frame) noexcept;

  int size_ = kDefaultFftSize;
  int frameCount_ = kDefaultFftFrames;
  int window_ = kDefaultFftWindow;
  std::vector<double> windowTable_;
  std::vector<Frame> frames_;
  struct Fft;  // the real transform of the current size and its buffers
  std::unique_ptr<Fft> fft_;
  std::uint64_t transforms_ = 0;
};

}  // namespace tessaro
