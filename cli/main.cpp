// tessaro: command-line host for VST 2.4, CLAP and VST3 plug-ins. Dispatches to one
// subcommand per file; add a new one to kCommands.
#include <fmt/core.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/MasterCommand.h"
#include "cli/RenderCommand.h"

namespace {

using tessaro::cli::Command;

#ifdef _WIN32
// Windows builds route edit and snapshot here. It ignores its arguments and returns the usage
// code.
int RunLinuxOnly(std::span<const std::string>) {
  fmt::print(stderr, "tessaro: this command needs X11 and ALSA and exists only in the Linux build\n");
  return tessaro::cli::kExitUsage;
}
#endif

// Its order is the order of the help listing. main runs the first entry whose name equals the
// first argument exactly, case included. Windows builds still list edit and snapshot so the help
// shows them.
constexpr Command kCommands[] = {
    {"info", "[options] PLUGIN.so|PLUGIN.clap|PLUGIN.vst3",
     "describe a VST 2.4, CLAP or VST3 plug-in: identity, I/O, latency, parameters, programs",
     &tessaro::cli::RunInfo},
    {"render", "[options] IN OUT",
     "run an audio file through a VST 2.4, CLAP or VST3 effect, latency compensated, and report its loudness",
     &tessaro::cli::RunRender},
    {"master", "--target-lufs L [options] IN OUT",
     "master an audio file through Tessaro to a loudness target under a true-peak ceiling",
     &tessaro::cli::RunMaster},
    {"demo", "[options] [OUT]",
     "render the built-in demo programme through Tessaro (\"Loud/Punch\", Amount 9, ISP Protect on)",
     &tessaro::cli::RunDemo},
    {"presets", "[FILE]",
     "list the presets of a Tessaro preset library (the default one without FILE; before Tessaro first "
     "starts, the factory programs it is made from)",
     &tessaro::cli::RunPresets},
#ifdef _WIN32
    {"edit", "", "(Linux only: needs X11 and ALSA)", &RunLinuxOnly},
    {"snapshot", "", "(Linux only: needs an X display)", &RunLinuxOnly},
#else
    {"edit", "[options] [IN]",
     "open a plug-in's editor in a window and play IN through the plug-in in a loop, in real time",
     &tessaro::cli::RunEdit},
    {"snapshot", "[--scale S] [--program N|NAME] [--plugin PATH] OUT.png",
     "open a plug-in's editor on an X display (Xvfb when there is none) and write its picture as a PNG",
     &tessaro::cli::RunSnapshot},
#endif
};

// Prints each command's name, synopsis and summary in table order. The caller picks the stream:
// stdout when help was asked for, stderr on a mistake.
void PrintUsage(std::FILE* out) {
  fmt::print(out, "usage: tessaro <command> [arguments]\n\ncommands:\n");
  for (const Command& command : kCommands) {
    fmt::print(out, "  {} {}\n      {}\n", command.name, command.synopsis, command.summary);
  }
  fmt::print(out, "\nRun 'tessaro <command> --help' for the options of one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is skipped when present, so args holds only the user's words. With argc 0 the range is
  // empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    PrintUsage(stderr);
    return tessaro::cli::kExitUsage;
  }
  const std::string& name = args.front();
  // "help" counts only as the first word. A --help after a command name goes to that command.
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return tessaro::cli::kExitOk;
  }
  for (const Command& command : kCommands) {
    if (command.name == name) {
      // A misbehaving plug-in can make anything throw (a huge channel count,
      // say); end with a message and the failure code, not a core dump.
      try {
        // subspan(1) drops the command name, so each command parses only its own arguments.
        return command.run(std::span<const std::string>(args).subspan(1));
      } catch (const std::exception& e) {
        // Only exceptions derived from std::exception are caught here.
        fmt::print(stderr, "tessaro {}: {}\n", name, e.what());
        return tessaro::cli::kExitFailure;
      }
    }
  }
  // No entry matched the name, so the whole command list is printed to stderr with the usage code.
  fmt::print(stderr, "tessaro: unknown command '{}'\n\n", name);
  PrintUsage(stderr);
  return tessaro::cli::kExitUsage;
}
