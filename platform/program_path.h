// The path of the program's own file, where its update container is appended.
#pragma once

#include <string>

namespace platform {

// The running program's file (resolved from /proc/self/exe); empty if it cannot be found.
std::string ProgramPath();

}  // namespace platform
