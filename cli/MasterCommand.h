// tessaro master: renders an audio file through Tessaro driven exactly as
// hard as it takes to reach a loudness target under a true-peak ceiling.
#pragma once

#include <span>
#include <string>

namespace tessaro::cli {

int RunMaster(std::span<const std::string> args);

}  // namespace tessaro::cli
