// The analyser's frame engine: the audio thread writes windowed mono samples
// into F overlapping frames of N samples and transforms each frame when it
// is full; the editor averages the frames' magnitude spectra.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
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
  // `lock` (the plug-in lock, may be null) is held while the frames are
  // rebuilt, so the audio thread never writes a frame being reallocated.
  explicit SpectrumFrames(std::recursive_mutex* lock = nullptr);
  ~SpectrumFrames();
  SpectrumFrames(const SpectrumFrames&) = delete;
  SpectrumFrames& operator=(const SpectrumFrames&) = delete;

  // Set-up (editor thread); allocate. An invalid size is ignored (false).
  bool SetSize(int size);
  void SetWindow(int window);
  void SetFrameCount(int frames);
  // Zeroes every frame and spectrum and staggers the frame positions.
  void Reinitialise();

  // Audio thread; never allocates or locks.
  void Push(double sample) noexcept;

  // Editor thread: the mean of the frame spectra, Bins() values. The audio
  // thread may be writing a spectrum meanwhile; a mixed read only shows.
  void Average(double* out) const noexcept;

  int Size() const noexcept { return size_; }
  int Bins() const noexcept { return size_ / 2 + 1; }
  int FrameCount() const noexcept { return frameCount_; }
  int Window() const noexcept { return window_; }
  int FramePosition(int frame) const noexcept;

 private:
  struct Frame {
    std::vector<double> samples;  // windowed; the imaginary parts are all 0
    int position = 0;
    std::unique_ptr<std::atomic<double>[]> spectrum;
  };
  void Transform(Frame& frame) noexcept;

  std::recursive_mutex* lock_;
  int size_ = kDefaultFftSize;
  int frameCount_ = kDefaultFftFrames;
  int window_ = kDefaultFftWindow;
  std::vector<double> windowTable_;
  std::vector<Frame> frames_;
  struct Fft;  // the real transform of the current size and its buffers
  std::unique_ptr<Fft> fft_;
};

}  // namespace tessaro
