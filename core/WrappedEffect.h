// What every format wrapper that hosts the plug-in's VST effect record (the
// CLAP and VST3 wrappers) answers alike: the parameter texts a host shows
// and parses, a host's value as the parameter holds it, the program chunk
// in and out (a chunk not ours refused before it reaches the reader), the
// latency, and the fixed answers to the plug-in's host callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/IParameter.h"
#include "core/vst2.h"

namespace tessaro::wrapped {

// No settings of ours come near this; a longer state is not ours.
constexpr std::size_t kMaxStateBytes = 16u << 20;
// The VST version the wrappers play as the plug-in's host.
constexpr std::int32_t kVstVersion = 2400;

// Any thread; never allocates. The value's display text with its unit (none
// while the value is shown by name), as a host's parameter list shows it.
void ValueText(const IParameter& param, double value, char* text, std::size_t capacity);
// A host's typed text as a value of the parameter (named values by their
// name, numbers as shown, negated where the display negates), not yet
// clamped or stepped; empty when the text is not a value.
std::optional<double> ParseValueText(const IParameter& param, const char* text);
// True for a parameter a host sees in steps (the bypass, every kind but a
// continuous one).
bool IsStepped(const IParameter& param, bool bypass);
// A host's plain value as the parameter holds it: stepped values rounded,
// the bypass on at one half and above, clamped to the range.
double PlainFor(const IParameter& param, bool bypass, double value);

// Main thread: the plug-in built through its VST entry point with
// `callback` as its host, and opened as a VST host opens it (rate and block
// length follow at activation). From the plug-in's first call on, OwnerOf
// gives the callback `owner`. Null when the entry builds nothing; throws
// what the entry throws.
AEffect* OpenEffect(AEffect* (*entry)(audioMasterCallback), audioMasterCallback callback, void* owner);
// Any thread: the owner given to OpenEffect for the effect a callback is for.
void* OwnerOf(AEffect* effect);

// Main thread. The effect's program chunk as it stands (empty when it
// refuses), and a chunk loaded: refused when it is not ours, and a short or
// broken one undone with the settings held before it.
std::vector<std::uint8_t> ProgramChunk(AEffect* effect);
bool IsOurChunk(const std::vector<std::uint8_t>& bytes);
bool LoadProgramChunk(AEffect* effect, const std::vector<std::uint8_t>& bytes);

// Any thread: the latency as the effect publishes it.
std::uint32_t Latency(AEffect* effect);

// The plug-in's host callback questions whose answer does not depend on the
// format: the host's version, rate and block length, and empty names.
// Fills *answer and returns true for those.
bool FixedAnswer(std::int32_t opcode, void* ptr, double sampleRate, int blockSize, std::intptr_t* answer);

}  // namespace tessaro::wrapped
