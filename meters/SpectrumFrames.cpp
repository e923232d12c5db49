/*
 * Keeps several overlapping analysis frames over one sample stream and averages their spectra.
 * Each frame is a circular buffer of N windowed samples with its own write position. When that
 * position wraps, the frame goes through the real FFT and its magnitudes replace the frame's
 * spectrum. Start positions are staggered so the frames transform at different times. The setters
 * call Reinitialise, which sizes all storage and clears every frame; Push then only writes into
 * that storage.
 */
#include "meters/SpectrumFrames.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaro {
namespace {

// How much of a frame each window effectively uses: frames of the narrower
// windows start closer together.
double WindowSpacing(int window) noexcept {
  // FrameStartPosition divides 0.5 by this value: 0.5 keeps the spacing at size / frames, and
  // 0.661 shrinks it to about 0.756 of that.
  switch (window) {
    case 2:
    case 6: return 0.661;
    case 4: return 0.655;
    case 5: return 0.619;
    default: return 0.5;
  }
}

}  // namespace

struct SpectrumFrames::Fft {
  // A forward real-input plan for `size` points, with `size` inputs and size / 2 + 1 output bins.
  // A failed allocation throws, so a constructed Fft always holds a plan.
  explicit Fft(int size)
      : config(kiss_fftr_alloc(size, 0, nullptr, nullptr)),
        input(static_cast<std::size_t>(size)),
        output(static_cast<std::size_t>(size / 2 + 1)) {
    if (!config) throw std::bad_alloc();
  }
  ~Fft() { kiss_fftr_free(config); }
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;
  kiss_fftr_cfg config;
  std::vector<kiss_fft_scalar> input;
  std::vector<kiss_fft_cpx> output;
};

bool IsValidFftSize(int size) noexcept { return size >= 16 && size <= 32768 && (size & (size - 1)) == 0; }

double SpectrumWindow(int window, int i, int n) noexcept {
  // k goes once round the circle over the frame. Cases 0 to 6 are sums of cosines of k and its
  // multiples; case 5 is shifted one sample later.
  const double k = 2.0 * std::numbers::pi * i / n;
  switch (window) {
    case 0: return 0.5 * (1.0 - std::cos(k));
    case 1: return 0.42659071 - 0.49656062 * std::cos(k) + 0.07684867 * std::cos(2.0 * k);
    case 2: return 0.35875 - 0.48829 * std::cos(k) + 0.14128 * std::cos(2.0 * k) - 0.01168 * std::cos(3.0 * k);
    case 3: return 0.5434782609 - 0.4565217391 * std::cos(k);
    case 4:
      return 0.21557895 - 0.41663158 * std::cos(k) + 0.277263158 * std::cos(2.0 * k) -
             0.083578947 * std::cos(3.0 * k) + 0.006947368 * std::cos(4.0 * k);
    case 5: {
      const double k1 = 2.0 * std::numbers::pi * (i + 1) / n;
      return 0.402 - 0.498 * std::cos(k1) + 0.098 * std::cos(2.0 * k1) + 0.001 * std::cos(3.0 * k1);
    }
    case 6:
      return 0.3635819 - 0.4891775 * std::cos(k) + 0.1365995 * std::cos(2.0 * k) - 0.0106411 * std::cos(3.0 * k);
    case 7: {
      // Peaks at 1 where i + 1 = n / 2. At the frame's ends g is about ±2.7183, so the value falls
      // to about exp(-7.39), roughly 0.0006.
      const double g = (i + 1 - n / 2) / (n / 2.0) * 2.7183;
      return std::exp(-(g * g));
    }
    default: return 1.0;
  }
}

int FrameStartPosition(int frame, int frames, int size, int window) noexcept {
  if (frame <= 0 || frames <= 0) return 0;
  // size / frames is an integer division. Example: size 2048, 4 frames and window 2 give 512 * 0.5
  // / 0.661, about 387.3, so the frames start at 0, 387, 775 and 1162. Window 0 gives 0, 512, 1024
  // and 1536.
  const double spacing = static_cast<double>(size / frames) * (0.5 / WindowSpacing(window));
  return static_cast<int>(spacing * frame + 0.5) % size;
}

SpectrumFrames::SpectrumFrames() { Reinitialise(); }

SpectrumFrames::~SpectrumFrames() = default;

bool SpectrumFrames::SetSize(int size) {
  // An invalid size is refused with state untouched, and an unchanged size keeps the frames' data.
  if (!IsValidFftSize(size)) return false;
  if (size != size_) {
    size_ = size;
    Reinitialise();
  }
  return true;
}

void SpectrumFrames::SetWindow(int window) {
  window_ = window;  // indices beyond the table are rectangular
  Reinitialise();
}

void SpectrumFrames::SetFrameCount(int frames) {
  frameCount_ = std::clamp(frames, kMinFftFrames, kMaxFftFrames);
  Reinitialise();
}

void SpectrumFrames::Reinitialise() {
  const auto n = static_cast<std::size_t>(size_);
  // The plan is rebuilt only when the size changes. The window table, the frames and their
  // samples, spectra and positions are rebuilt every time, so each setter call clears what the
  // analyser had gathered.
  if (!fft_ || fft_->input.size() != n) fft_ = std::make_unique<Fft>(size_);
  windowTable_.resize(n);
  for (int i = 0; i < size_; ++i) windowTable_[static_cast<std::size_t>(i)] = SpectrumWindow(window_, i, size_);
  frames_.resize(static_cast<std::size_t>(frameCount_));
  for (std::size_t j = 0; j < frames_.size(); ++j) {
    Frame& f = frames_[j];
    f.samples.assign(n, 0.0);
    f.spectrum.assign(n / 2 + 1, 0.0);
    f.position = FrameStartPosition(static_cast<int>(j), frameCount_, size_, window_);
  }
}

void SpectrumFrames::Push(const double* first, int firstCount, const double* second,
                          int secondCount) noexcept {
  // Negative counts are treated as empty, and non-finite samples enter as 0.
  firstCount = std::max(firstCount, 0);
  const int total = firstCount + std::max(secondCount, 0);
  // Every frame wraps within any N samples, so a transform computed from
  // samples before the last 2N - 1 is replaced within this batch.
  const int skip = std::max(0, total - (2 * size_ - 1));
  const int count = total - skip;
  auto sample = [&](int i) {
    i += skip;
    const double s = i < firstCount ? first[i] : second[i - firstCount];
    return std::isfinite(s) ? s : 0.0;
  };
  auto fill = [&](Frame& f, int to, int from, int n) {
    for (int j = 0; j < n; ++j) {
      const auto at = static_cast<std::size_t>(to + j);
      f.samples[at] = sample(from + j) * windowTable_[at];
    }
  };
  for (Frame& f : frames_) {
    // Skipped samples still advance the frame, as if they had been written.
    const int position = static_cast<int>((static_cast<long long>(f.position) + skip) % size_);
    const int untilWrap = size_ - position;
    if (count < untilWrap) {
      fill(f, position, 0, count);
      f.position = position + count;
      continue;
    }
    // The frame wraps after batch sample untilWrap - 1, then every N; only
    // the last wrap's transform survives, and it sees the N samples before it
    // (the first wrap: the frame's older samples, then the batch's first).
    const int lastWrap = untilWrap - 1 + (count - untilWrap) / size_ * size_;
    // With a single wrap, the slots before `position` keep the frame's older samples. Example: N =
    // 16, position 10, count 31 gives untilWrap 6 and lastWrap 21. Slots 0..15 take batch samples
    // 6..21, the transform runs, then slots 0..8 take samples 22..30 and the position becomes 9.
    // Since count is at most 2N - 1, there are at most two wraps.
    if (lastWrap == untilWrap - 1)
      fill(f, position, 0, untilWrap);
    else
      fill(f, 0, lastWrap - size_ + 1, size_);
    Transform(f);
    const int rest = count - 1 - lastWrap;
    fill(f, 0, lastWrap + 1, rest);
    f.position = rest;
  }
}

void SpectrumFrames::Transform(Frame& frame) noexcept {
  // The scale keeps a full-scale sine near the same height at every size.
  const double scale = (1.0 / size_) * (std::log2(static_cast<double>(size_)) / 11.0);
  for (std::size_t i = 0; i < fft_->input.size(); ++i)
    fft_->input[i] = static_cast<kiss_fft_scalar>(frame.samples[i] * scale);
  kiss_fftr(fft_->config, fft_->input.data(), fft_->output.data());
  ++transforms_;
  // Samples too large for the transform's floats come out infinite; they
  // show as nothing rather than sticking in the analyser's curves.
  const auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  const std::size_t half = fft_->input.size() / 2;
  // The DC bin is always cleared. For a real input the Nyquist bin's imaginary part is zero, so
  // only its real part is taken.
  frame.spectrum[0] = 0.0;
  for (std::size_t k = 1; k < half; ++k) {
    const double re = fft_->output[k].r, im = fft_->output[k].i;
    frame.spectrum[k] = finite(std::sqrt(re * re + im * im));
  }
  frame.spectrum[half] = finite(fft_->output[half].r);
}

void SpectrumFrames::Average(double* out) const noexcept {
  const int bins = Bins();
  // Each bin becomes the plain mean of all frames' latest spectra; `out` must hold Bins() values.
  const double share = 1.0 / static_cast<double>(frames_.size());
  for (int k = 0; k < bins; ++k) {
    double sum = 0.0;
    for (const Frame& f : frames_) sum += f.spectrum[static_cast<std::size_t>(k)];
    out[k] = sum * share;
  }
}

int SpectrumFrames::FramePosition(int frame) const noexcept {
  return frame >= 0 && frame < static_cast<int>(frames_.size()) ? frames_[static_cast<std::size_t>(frame)].position : 0;
}

}  // namespace tessaro
