/*
 * Stateless arithmetic for the analyser: a per-bin weight from the bin's octave, a per-frame decay
 * coefficient and step for the curves, a moving mean over octaves, and the readout's frequency and
 * note texts. The curve and smoothing functions work in place on caller arrays of `count` values.
 */
#include "meters/SpectrumAnalysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "dsp/DbMath.h"

namespace tessaro {
namespace {

// Indexed by semitones above A modulo 12, so index 3 is C, where the octave number changes.
constexpr const char* kNoteNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
constexpr int kNoteC = 3;

}  // namespace

double OctaveGainWeight(double f, double octaveGain) noexcept {
  const double octave = FastLn(static_cast<float>(f)) / kLn2;
  // The octave is log2 f, computed through FastLn. With octaveGain 2, f = 2048 gives 10 * 2^11 /
  // 2^10 = 20, and f = 512 gives 5.
  return 10.0 * std::pow(octaveGain, octave) / std::pow(octaveGain, 10.0);
}

double CurveCoefficient(double frameRate, double decayMs, int fftSize) noexcept {
  // The size term runs from 0.35 at 16 points to 0.9 at 32768, so larger FFTs decay more slowly.
  // At 2048 points it is 0.7, so 30 frames per second and 1000 ms give c = exp(-2 / 21), about
  // 0.909.
  const double sizeTerm = (std::log2(static_cast<double>(fftSize)) - 4.0) * 0.55 / 11.0 + 0.35;
  return std::exp(-2.0 / (frameRate * decayMs * 0.001 * sizeTerm));
}

void StepCurve(double* values, const double* input, int count, double c, bool instant) noexcept {
  for (int k = 0; k < count; ++k) {
    const double v = input[k], old = values[k];
    values[k] = instant ? std::max(v + (old - v) * c * c, v + (old - v) * c) : v + (old - v) * c;
  }
}

void SmoothOctaves(double* values, const double* octaves, int count, double width) noexcept {
  const double half = width / 2.0;
  int low = 0;
  for (int k = 0; k < count; ++k) {
    while (low < k && octaves[low] < octaves[k] - half) ++low;
    double sum = 0.0;
    int n = 0;
    for (int j = low; j < count && octaves[j] <= octaves[k] + half; ++j) {
      sum += values[j];
      ++n;
    }
    if (n > 0) values[k] = sum / n;
  }
}

double ValidReferencePitch(double pitch) noexcept { return pitch >= 400.0 && pitch <= 460.0 ? pitch : 440.0; }

std::string FrequencyText(double f) {
  if (f < 100.0) return fmt::format("{}", std::round(f * 10.0) / 10.0);
  return fmt::format("{}", static_cast<long long>(f));
}

std::string NoteText(double f, double reference) {
  // With reference 440, f = 523.25 gives s of about 3, n = 3 (C), a deviation near 0 and an octave
  // of floor(12 / 12) + 4 = 5. Cents are truncated toward zero.
  const double s = 12.0 * std::log2(f) - 12.0 * std::log2(reference);
  const int n = static_cast<int>(std::lround(s));
  const int name = ((n % 12) + 12) % 12;
  const double deviation = 1200.0 * std::log2(f / (reference * std::exp2(n / 12.0)));
  const int cents = static_cast<int>(deviation);
  // A C just below its pitch lies in the octave below by the count from A;
  // a deviation under one cent still does.
  int octave = static_cast<int>(std::floor((s + 9.0) / 12.0)) + 4;
  if (name == kNoteC && deviation < 0.0) ++octave;
  return fmt::format("{}{} ({} cents)", kNoteNames[name], octave, cents);
}

}  // namespace tessaro
