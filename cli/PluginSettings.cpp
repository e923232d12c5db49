#include "cli/PluginSettings.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "cli/Command.h"
#include "cli/RenderCommand.h"

namespace tessaro::cli {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

SettingResult Fail(int code, std::string message) { return {code, std::move(message)}; }

std::string JoinQuoted(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += "'" + item + "'";
  }
  return text;
}

// A whole decimal number with nothing around it.
bool ParseIndex(const std::string& text, long* out) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  errno = 0;
  *out = std::strtol(text.c_str(), nullptr, 10);
  return errno == 0;
}

// Splits "-1.5 dB" into the number and what follows it (trimmed).
bool SplitNumber(const std::string& text, double* number, std::string* rest) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  if (end == trimmed.c_str() || errno != 0 || !std::isfinite(value)) return false;
  *number = value;
  *rest = Trim(std::string(end));
  return true;
}

// How far apart two values may be and still show the same text: half a unit
// of the last decimal the display prints.
double DisplayTolerance(const std::string& shown) {
  const std::string trimmed = Trim(shown);
  const auto dot = trimmed.find('.');
  int decimals = 0;
  if (dot != std::string::npos) {
    for (std::size_t i = dot + 1; i < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[i]));
         ++i)
      ++decimals;
  }
  return 0.5 * std::pow(10.0, -decimals);
}

// What a parameter shows over its whole range: the display text at evenly
// spaced normalised values. Sweeping moves the parameter; every caller sets
// it afterwards or gives up.
constexpr int kSweepSteps = 1000;
// Halvings of one sweep step when looking for where a display changes: far
// below the resolution of a float parameter.
constexpr int kBisections = 24;

struct Sweep {
  std::vector<std::string> texts;  // per step, trimmed
  std::vector<std::string> units;  // distinct non-empty unit parts of numeric texts
};

float StepValue(int k) { return static_cast<float>(k) / kSweepSteps; }

std::string Shown(host::AnyPlugin& plugin, std::int32_t index, float normalised) {
  plugin.SetParameter(index, normalised);
  return Trim(plugin.ParamDisplay(index));
}

Sweep SweepDisplay(host::AnyPlugin& plugin, std::int32_t index) {
  Sweep sweep;
  for (int k = 0; k <= kSweepSteps; ++k) {
    std::string text = Shown(plugin, index, StepValue(k));
    double number = 0.0;
    std::string unit;
    if (SplitNumber(text, &number, &unit) && !unit.empty() &&
        std::find(sweep.units.begin(), sweep.units.end(), unit) == sweep.units.end()) {
      sweep.units.push_back(unit);
    }
    sweep.texts.push_back(std::move(text));
  }
  return sweep;
}

// The distinct texts in the order they first appear; empty for a continuous
// parameter, where a list would help nobody.
std::vector<std::string> ChoiceTexts(const Sweep& sweep) {
  std::vector<std::string> texts;
  for (const std::string& text : sweep.texts) {
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
    if (texts.size() > 40) return {};
  }
  return texts;
}

// A unit as people type one after a number: "dB", "%", "sec", "kHz".
bool LooksLikeUnit(const std::string& text) {
  return !text.empty() && text.size() <= 8 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '%'; });
}

// A number, optionally followed by one of the parameter's units, compared
// without case ("-1", "-1 dB", "-1dB"): its label or a unit its display
// shows. A parameter that names no unit at all takes the number with
// whatever unit the user knows it by ("Amount=6 dB"); *unitNote then says so.
bool ParseTypedNumber(const std::string& text, const std::string& label, const std::vector<std::string>& units,
                      double* out, std::string* unitNote) {
  std::string rest;
  if (!SplitNumber(text, out, &rest)) return false;
  if (rest.empty()) return true;
  if (!label.empty() && Lower(rest) == Lower(label)) return true;
  if (std::any_of(units.begin(), units.end(), [&](const std::string& unit) { return Lower(unit) == Lower(rest); }))
    return true;
  if (!label.empty() || !units.empty() || !LooksLikeUnit(rest)) return false;
  *unitNote = fmt::format("the parameter names no unit; '{}' is taken as {}", text, *out);
  return true;
}

// The last normalised value from `inside` towards `outside` that still shows
// `text`, assuming the display changes once between them.
float EdgeOf(host::AnyPlugin& plugin, std::int32_t index, const std::string& text, float inside,
             float outside) {
  for (int i = 0; i < kBisections + 10; ++i) {
    const float middle = 0.5f * (inside + outside);
    if (middle == inside || middle == outside) break;
    (Shown(plugin, index, middle) == text ? inside : outside) = middle;
  }
  return inside;
}

// Sets the parameter where it shows `text`, found at normalised value `at`:
// at an end of the range when the text reaches it (the values a switch or a
// list names exactly), else in the middle of the values that show it, so a
// plug-in that rounds its display lands on the value it names.
void SetWhereItShows(host::AnyPlugin& plugin, std::int32_t index, const Sweep& sweep, const std::string& text,
                     float at) {
  int below = static_cast<int>(std::floor(at * kSweepSteps));
  while (below >= 0 && sweep.texts[static_cast<std::size_t>(below)] == text) --below;
  int above = static_cast<int>(std::ceil(at * kSweepSteps));
  while (above <= kSweepSteps && sweep.texts[static_cast<std::size_t>(above)] == text) ++above;
  if (below < 0) return plugin.SetParameter(index, 0.0f);
  if (above > kSweepSteps) return plugin.SetParameter(index, 1.0f);
  const float low = EdgeOf(plugin, index, text, at, StepValue(below));
  const float high = EdgeOf(plugin, index, text, at, StepValue(above));
  plugin.SetParameter(index, 0.5f * (low + high));
}

struct Candidate {
  float at = 0.0f;
  std::string text;
  double distance = HUGE_VAL;
};

// The normalised value whose display reads closest to `typed`: the closest
// sweep step, refined by bisection wherever the display passes over `typed`
// between two steps (a continuous parameter shows many more values than
// there are steps).
Candidate Closest(host::AnyPlugin& plugin, std::int32_t index, const Sweep& sweep, double typed) {
  Candidate best;
  auto consider = [&](float at, const std::string& text) {
    double value = 0.0;
    std::string unit;
    if (!SplitNumber(text, &value, &unit)) return false;
    const double distance = std::fabs(value - typed);
    if (distance < best.distance) best = {at, text, distance};
    return true;
  };
  std::vector<double> values(sweep.texts.size(), std::nan(""));
  for (int k = 0; k <= kSweepSteps; ++k) {
    const std::string& text = sweep.texts[static_cast<std::size_t>(k)];
    std::string unit;
    if (SplitNumber(text, &values[static_cast<std::size_t>(k)], &unit)) consider(StepValue(k), text);
  }
  for (int k = 0; k < kSweepSteps; ++k) {
    const double a = values[static_cast<std::size_t>(k)], b = values[static_cast<std::size_t>(k) + 1];
    if (!((a < typed && typed < b) || (b < typed && typed < a))) continue;  // NaN never passes
    float low = StepValue(k), high = StepValue(k + 1);
    for (int i = 0; i < kBisections; ++i) {
      const float middle = 0.5f * (low + high);
      if (middle == low || middle == high) break;
      const std::string text = Shown(plugin, index, middle);
      double value = 0.0;
      std::string unit;
      if (!consider(middle, text) || !SplitNumber(text, &value, &unit)) break;
      if (value == typed) break;
      ((value < typed) == (a < typed) ? low : high) = middle;
    }
  }
  return best;
}

// The smallest and largest number a parameter shows, with their texts.
struct NumericRange {
  double low = HUGE_VAL, high = -HUGE_VAL;
  std::string lowText, highText;  // empty when no step shows a number
};

NumericRange RangeOf(const Sweep& sweep) {
  NumericRange range;
  for (int k = 0; k <= kSweepSteps; ++k) {
    const std::string& text = sweep.texts[static_cast<std::size_t>(k)];
    double value = 0.0;
    std::string unit;
    if (!SplitNumber(text, &value, &unit)) continue;
    // Of equal values, the text at an end of the range: "0.00" rather than
    // the "-0.00" a value just below it rounds to.
    const bool end = k == 0 || k == kSweepSteps;
    if (value < range.low || (value == range.low && end)) range = {value, range.high, text, range.highText};
    if (value > range.high || (value == range.high && end)) range = {range.low, value, range.lowText, text};
  }
  return range;
}

struct ParameterMatch {
  std::int32_t index = -1;
  SettingResult error;
};

ParameterMatch FindParameter(host::AnyPlugin& plugin, const std::string& name) {
  ParameterMatch match;
  const std::int32_t count = plugin.NumParams();
  long number = 0;
  if (name.size() > 1 && name[0] == '#' && ParseIndex(name.substr(1), &number)) {
    if (number >= count) {
      match.error = Fail(kExitUnknownName, fmt::format("no parameter #{}: the plug-in has {} (#0 to #{})",
                                                       number, count, count - 1));
      return match;
    }
    match.index = static_cast<std::int32_t>(number);
    return match;
  }
  std::vector<std::int32_t> exact, folded;
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string candidate = plugin.ParamName(i);
    names.push_back(candidate);
    if (candidate == name) exact.push_back(i);
    if (Lower(candidate) == Lower(name)) folded.push_back(i);
  }
  const std::vector<std::int32_t>& hits = !exact.empty() ? exact : folded;
  if (hits.empty()) {
    match.error =
        Fail(kExitUnknownName, "unknown parameter '" + name + "'; the plug-in has " + JoinQuoted(names));
    return match;
  }
  if (hits.size() > 1) {
    std::string which;
    for (std::int32_t i : hits) which += (which.empty() ? "" : " or ") + fmt::format("'#{}'", i);
    match.error =
        Fail(kExitUnknownName, fmt::format("{} parameters are called '{}'; name the one you mean by "
                                           "its number: {}",
                                           hits.size(), name, which));
    return match;
  }
  match.index = hits.front();
  return match;
}

}  // namespace

std::vector<std::string> ProgramNames(host::AnyPlugin& plugin) {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < plugin.NumPrograms(); ++i) {
    std::string name;
    if (!plugin.ProgramNameIndexed(i, &name)) {
      // Older plug-ins only name the current program.
      plugin.SetProgram(i);
      name = plugin.ProgramName();
    }
    names.push_back(name);
  }
  return names;
}

SettingResult SelectProgram(host::AnyPlugin& plugin, const std::string& which) {
  const std::int32_t count = plugin.NumPrograms();
  if (count <= 0) return Fail(kExitUnknownName, "the plug-in has no programs to choose from");
  long number = 0;
  std::int32_t chosen = -1;
  if (ParseIndex(which, &number)) {
    if (number >= count) {
      return Fail(kExitUnknownName,
                  fmt::format("no program {}: the plug-in has {} (0 to {})", number, count, count - 1));
    }
    chosen = static_cast<std::int32_t>(number);
  } else {
    std::vector<std::string> names = ProgramNames(plugin);
    for (std::int32_t i = 0; i < count && chosen < 0; ++i) {
      if (names[static_cast<std::size_t>(i)] == which) chosen = i;
    }
    for (std::int32_t i = 0; i < count && chosen < 0; ++i) {
      if (Lower(names[static_cast<std::size_t>(i)]) == Lower(which)) chosen = i;
    }
    if (chosen < 0) {
      names.erase(std::unique(names.begin(), names.end()), names.end());
      return Fail(kExitUnknownName, "unknown program '" + which + "'; the plug-in has " + JoinQuoted(names));
    }
  }
  plugin.SetProgram(chosen);
  if (plugin.Program() != chosen) {
    return Fail(kExitUnknownName, fmt::format("the plug-in did not switch to program {} (it stays at {})",
                                              chosen, plugin.Program()));
  }
  return {};
}

SettingResult SetParameterText(host::AnyPlugin& plugin, const std::string& assignment) {
  const auto equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0) {
    return Fail(kExitUsage, "--set wants \"NAME=VALUE\", got '" + assignment + "'");
  }
  const std::string name = Trim(assignment.substr(0, equals));
  const std::string value = Trim(assignment.substr(equals + 1));
  const ParameterMatch match = FindParameter(plugin, name);
  if (match.index < 0) return match.error;
  const std::int32_t index = match.index;
  const std::string shownName = plugin.ParamName(index);
  const std::string label = Trim(plugin.ParamLabel(index));

  // The plug-in's own parser first, where it has one: it knows its values
  // exactly. It is taken at its word when the display then shows the typed
  // text, or a number within half a unit of the last decimal it prints. A
  // unit it may not parse is dropped from the number.
  double typed = 0.0;
  std::string typedUnit, unitNote;
  std::vector<std::string> forms = {value};
  if (SplitNumber(value, &typed, &typedUnit) && !typedUnit.empty())
    forms.push_back(Trim(value.substr(0, value.size() - typedUnit.size())));
  for (const std::string& form : forms) {
    if (!plugin.String2Parameter(index, form)) continue;
    const std::string shown = Trim(plugin.ParamDisplay(index));
    if (shown == value) return {};
    double now = 0.0;
    std::string shownUnit;
    const bool shownNumber = SplitNumber(shown, &now, &shownUnit);
    const std::vector<std::string> units = shownUnit.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{shownUnit};
    if (shownNumber && ParseTypedNumber(value, label, units, &typed, &unitNote) &&
        std::fabs(now - typed) < DisplayTolerance(shown)) {
      return {0, unitNote};
    }
  }

  // Otherwise as a user does it with a knob: look at what it shows.
  const Sweep sweep = SweepDisplay(plugin, index);
  for (int k = 0; k <= kSweepSteps; ++k) {
    if (sweep.texts[static_cast<std::size_t>(k)] != value) continue;
    SetWhereItShows(plugin, index, sweep, value, StepValue(k));
    return {};
  }
  const std::vector<std::string> choices = ChoiceTexts(sweep);
  const NumericRange range = RangeOf(sweep);
  // Numbers read off the display, with the unit when the display has none.
  const std::string unit = label.empty() || !sweep.units.empty() ? "" : " " + label;
  const bool numeric = !range.lowText.empty() && range.low != range.high;
  const std::string goes =
      "'" + shownName + "' goes from " + range.lowText + unit + " to " + range.highText + unit;
  unitNote.clear();
  if (!ParseTypedNumber(value, label, sweep.units, &typed, &unitNote) || !numeric) {
    if (!choices.empty()) {
      return Fail(kExitValue, "'" + value + "' is not a display text of '" + shownName + "'; it takes " +
                                  JoinQuoted(choices));
    }
    return Fail(kExitValue, "'" + value + "' is not a display text of '" + shownName + "' nor a number" +
                                (label.empty() ? "" : " in " + label) + (numeric ? "; " + goes : ""));
  }
  if (typed < range.low - DisplayTolerance(range.lowText) ||
      typed > range.high + DisplayTolerance(range.highText)) {
    return Fail(kExitValue, "'" + value + "' is out of range: " + goes);
  }
  const Candidate best = Closest(plugin, index, sweep, typed);
  if (!(best.distance < DisplayTolerance(best.text))) {
    return Fail(kExitValue, "'" + shownName + "' cannot take " + value + " (the nearest it shows is " +
                                best.text + unit + "); " + goes);
  }
  SetWhereItShows(plugin, index, sweep, best.text, best.at);
  return {0, unitNote};
}

}  // namespace tessaro::cli
