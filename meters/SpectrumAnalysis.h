// The analyser's arithmetic on spectra: octave-gain weighting, the curves'
// decay and octave smoothing, and the readout's frequency and note texts.
#pragma once

#include <string>

namespace tessaro {

// The weight of a bin at f: 10 at 1024 Hz, times `octaveGain` (a linear
// factor) per octave above, divided by it per octave below.
double OctaveGainWeight(double f, double octaveGain) noexcept;

// Per-frame decay coefficient of a curve with `decayMs`, drawn at
// `frameRate` frames per second from an FFT of `fftSize` points.
double CurveCoefficient(double frameRate, double decayMs, int fftSize) noexcept;

// One decay step of a curve towards the input. The instant curve rises with
// c squared and falls with c; the others move with c both ways.
void StepCurve(double* values, const double* input, int count, double c, bool instant) noexcept;

// In increasing order and in place: each value becomes the mean of those
// whose octave lies within width / 2 of its own.
void SmoothOctaves(double* values, const double* octaves, int count, double width) noexcept;

// A reference pitch outside 400..460 Hz is taken as 440.
double ValidReferencePitch(double pitch) noexcept;

// "45.6" below 100 Hz, otherwise the whole hertz: "1234".
std::string FrequencyText(double f);
// The nearest note from the reference A and the deviation: "C5 (-10 cents)".
std::string NoteText(double f, double reference);

}  // namespace tessaro
