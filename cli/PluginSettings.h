// Setting up a loaded plug-in from the command line the way a user would in
// a DAW: choose a program, load a state, type values into parameters.
#pragma once

#include <string>
#include <vector>

#include "host/AnyPlugin.h"

namespace tessaro::cli {

// exitCode 0 means it worked, and message is then a note for the user when
// not empty; otherwise message says what went wrong.
struct SettingResult {
  int exitCode = 0;
  std::string message;
  explicit operator bool() const { return exitCode == 0; }
};

// Every program's name, as effGetProgramNameIndexed gives it (for a plug-in
// without it, by switching to each program: the current one then changes).
std::vector<std::string> ProgramNames(host::AnyPlugin& plugin);

// N (a program number) or NAME (as the plug-in lists it; case is ignored
// when no name matches exactly).
SettingResult SelectProgram(host::AnyPlugin& plugin, const std::string& which);

// "NAME=VALUE" or "#INDEX=VALUE", for any plug-in. VALUE is, in this order:
// - text the plug-in's own parser (effString2Parameter) takes, when the
//   display then shows it back: the same text, or a number within half a
//   unit of the display's last decimal;
// - one of the texts the display shows somewhere in the range, as shown
//   (trimmed, case counts); the parameter goes to the middle of the values
//   showing it, or to the end of the range the text reaches;
// - a number in display units, optionally followed by the parameter's unit
//   (its label or the unit its display shows; any unit when it names none):
//   the normalised value whose display reads closest is searched, and
//   accepted when that display is within half a unit of its last decimal.
// Anything else is out of range or between the values the parameter shows.
SettingResult SetParameterText(host::AnyPlugin& plugin, const std::string& assignment);

}  // namespace tessaro::cli
