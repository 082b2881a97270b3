// The viewer's command line: tessarine [MODEL] [--ani FILE.ani ...] [--help] [--version].
#pragma once

#include <string>
#include <vector>

namespace tess {

struct CommandLine {
  std::string model;                    // as given; "" opens the bundled model
  std::vector<std::string> animations;  // as given, in order
  bool help = false;
  bool version = false;
  std::string error;  // set when the arguments make no sense; the program then says so
};

// "--" ends the options, so a file whose name starts with "-" can be named.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help: usage, options, mouse and keys.
std::string UsageText();
std::string VersionText();

}  // namespace tess
