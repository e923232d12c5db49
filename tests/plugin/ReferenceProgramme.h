// A deterministic stereo programme that gives every part of the limiter work
// to do: steady sines, drum-like transients, a loud section far over the
// ceiling with noise bursts, a near-silent stretch (the "quiet block" path),
// and bright material with inter-sample peaks. Built from an integer noise
// generator and std::sin only, so it is the same on every run; the output
// regression check and the speed benchmark both use it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaro::testing {

struct ReferenceProgramme {
  std::vector<double> left, right;
};

inline ReferenceProgramme MakeReferenceProgramme(double fs, double seconds) {
  const auto frames = static_cast<std::size_t>(fs * seconds + 0.5);
  ReferenceProgramme p{std::vector<double>(frames), std::vector<double>(frames)};
  constexpr double kTwoPi = 6.283185307179586;
  std::uint32_t state = 0x2545F491u;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
  };
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / fs;
    // Where in the programme: 0..4 over eight sections that repeat.
    const double cycle = std::fmod(t, 2.4);
    const int section = static_cast<int>(cycle / 0.4);
    const double beat = std::fmod(t, 0.25);
    const double kick = std::exp(-beat * 30.0) * std::sin(kTwoPi * (55.0 + 90.0 * std::exp(-beat * 40.0)) * beat);
    const double tones = 0.5 * std::sin(kTwoPi * 220.0 * t + 0.3) + 0.3 * std::sin(kTwoPi * 331.7 * t + 1.1) +
                         0.2 * std::sin(kTwoPi * 1523.0 * t + 0.7);
    const double hiss = noise();
    double l = 0.0, r = 0.0;
    switch (section) {
      case 0:  // moderate programme
        l = 0.35 * tones + 0.5 * kick;
        r = 0.30 * tones + 0.45 * kick + 0.02 * hiss;
        break;
      case 1:
      case 2: {  // loud: far over the ceiling, bursts of noise on the off-beats
        const double burst = beat > 0.12 && beat < 0.16 ? 0.8 * hiss : 0.0;
        l = 0.9 * tones + 0.9 * kick + burst;
        r = 0.8 * tones + 1.1 * kick - 0.7 * burst;
        break;
      }
      case 3:  // near silence on the right, a faint sine on the left
        l = 1e-4 * std::sin(kTwoPi * 440.0 * t + 0.2);
        r = 0.0;
        break;
      case 4: {  // bright: quarter-rate and near-Nyquist content, inter-sample peaks
        l = 0.6 * std::sin(kTwoPi * 0.25 * fs * t + 0.785) + 0.3 * std::sin(kTwoPi * 15000.0 * t + 0.1);
        r = 0.7 * std::sin(kTwoPi * 11025.0 * t + 0.4) + 0.25 * kick;
        break;
      }
      default:  // a release back to moderate level, one channel louder
        l = 0.6 * tones + 0.2 * kick + 0.05 * hiss;
        r = 0.2 * tones;
        break;
    }
    p.left[n] = l;
    p.right[n] = r;
  }
  // A block whose first frame sums to a single-precision value would switch
  // on the float dither (a shared random stream): keep every sample off
  // that grid. Silence is exempt; quiet blocks are never dithered.
  for (std::size_t n = 0; n < frames; ++n) {
    const double s = p.left[n] + p.right[n];
    if (s != 0.0 && static_cast<double>(static_cast<float>(s)) == s) p.left[n] += 1e-12;
  }
  return p;
}

}  // namespace tessaro::testing
