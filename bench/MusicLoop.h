// Two bars of a mix at 120 beats per minute, made once and played in a loop:
// kick, snare, hi-hats, a saw bass and a stereo chord pad, mastered loud
// enough for the limiter to work on every beat. The displays then move as
// they do with music (low end, transients, a bright top), which a test tone
// does not make them do. Deterministic: the same noise on every run.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tessaro::bench {

struct MusicLoop {
  std::vector<float> left, right;
};

inline MusicLoop MakeMusicLoop(double fs) {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  constexpr double kBeat = 0.5;
  constexpr int kBeats = 8;
  const auto frames = static_cast<std::size_t>(fs * kBeat * kBeats);
  std::vector<double> l(frames, 0.0), r(frames, 0.0);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto noise = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  };
  const auto at = [fs](double seconds) { return static_cast<std::size_t>(seconds * fs); };
  const auto saw = [kTwoPi](double phase, int harmonics) {
    double sum = 0.0;
    for (int k = 1; k <= harmonics; ++k) sum += std::sin(kTwoPi * k * phase) / k;
    return sum * (2.0 / std::numbers::pi);
  };

  for (int beat = 0; beat < kBeats; ++beat) {
    const double start = beat * kBeat;
    // Kick on every beat: a falling sine is the thump.
    double phase = 0.0;
    for (std::size_t i = at(start), n = 0; i < frames && n < at(0.4); ++i, ++n) {
      const double t = static_cast<double>(n) / fs;
      phase += (48.0 + 110.0 * std::exp(-t / 0.035)) / fs;
      const double v = 0.9 * std::sin(kTwoPi * phase) * std::exp(-t / 0.2);
      l[i] += v;
      r[i] += v;
    }
    // Snare on two and four: a tone and high-passed noise.
    if (beat % 2 == 1) {
      double previous = 0.0;
      for (std::size_t i = at(start), n = 0; i < frames && n < at(0.25); ++i, ++n) {
        const double t = static_cast<double>(n) / fs;
        const double white = noise();
        const double bright = white - 0.6 * previous;
        previous = white;
        const double v = (0.5 * bright + 0.3 * std::sin(kTwoPi * 190.0 * t)) * std::exp(-t / 0.07);
        l[i] += 0.9 * v;
        r[i] += 1.1 * v;
      }
    }
    // Hi-hats on the eighths, alternating sides a little.
    for (int half = 0; half < 2; ++half) {
      double previous = 0.0;
      const double pan = half == 0 ? 0.8 : 1.2;
      for (std::size_t i = at(start + half * kBeat / 2), n = 0; i < frames && n < at(0.05); ++i, ++n) {
        const double t = static_cast<double>(n) / fs;
        const double white = noise();
        const double v = 0.25 * (white - previous) * std::exp(-t / 0.012);
        previous = white;
        l[i] += v * (2.0 - pan);
        r[i] += v * pan;
      }
    }
  }
  // Bass: one root per bar-half, eighth-note pulses of a saw.
  constexpr double kRoots[] = {55.0, 55.0, 73.42, 65.41};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / fs;
    const double root = kRoots[static_cast<std::size_t>(t / (2.0 * kBeat)) % 4];
    const double pulse = std::fmod(t, kBeat / 2);
    const double v = 0.35 * saw(root * t, 12) * std::exp(-pulse / 0.15);
    l[i] += v;
    r[i] += v;
  }
  // Pad: a minor chord of slightly detuned saws, one voice per side.
  constexpr double kChord[] = {220.0, 261.63, 329.63};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / fs;
    double a = 0.0, b = 0.0;
    for (double f : kChord) {
      a += saw(f * 1.003 * t, 8);
      b += saw(f * 0.997 * t + 0.25, 8);
    }
    l[i] += 0.08 * a;
    r[i] += 0.08 * b;
  }
  MusicLoop loop{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t i = 0; i < frames; ++i) {
    loop.left[i] = static_cast<float>(l[i]);
    loop.right[i] = static_cast<float>(r[i]);
  }
  return loop;
}

}  // namespace tessaro::bench
