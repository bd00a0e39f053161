// The environment every service runs with, however it is started (by halvex-sc, by the
// settings applet, at boot, or a COM server by the bus): the variables of the environment
// file over a small fixed environment, never the environment of whoever started it.
//
// The file is $HALVEX_ENVIRONMENT when set and not empty (tests), else /etc/halvex/environment;
// a missing file adds nothing. It holds KEY=VALUE lines as systemd's EnvironmentFile= reads
// them: blank lines and lines beginning with "#" or ";" are comments, lines without "=" are
// ignored, leading and trailing blanks are dropped, a value may be quoted with '...' or "..."
// (double quotes take the backslash escapes of the shell), and a backslash at the end of a
// line continues it on the next.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace halvex::platform {

inline constexpr char kDefaultEnvironmentFile[] = "/etc/halvex/environment";
inline constexpr char kEnvironmentFileVariable[] = "HALVEX_ENVIRONMENT";

// A file that cannot be read or holds a line that is no assignment; what() names the file and
// the line.
class EnvironmentFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $HALVEX_ENVIRONMENT when set and not empty, else kDefaultEnvironmentFile.
std::string EnvironmentFilePath();

// The assignments of the file at `path`, in file order (a later one of the same name wins
// where they are applied). A missing file gives none. Throws EnvironmentFileError.
std::vector<std::pair<std::string, std::string>> ReadEnvironmentFile(const std::string& path);

// The fixed environment (PATH and LANG) with the assignments of EnvironmentFilePath() over it,
// as "KEY=VALUE" entries, one per name. Throws EnvironmentFileError.
std::vector<std::string> ServiceEnvironment();

// Replaces the environment of this process by ServiceEnvironment(): for a program that the bus
// started with whatever environment the bus has. Throws EnvironmentFileError (the environment
// is then unchanged).
// REQUIRES: no other thread runs (the environment is not thread-safe).
void UseServiceEnvironment();

}  // namespace halvex::platform
