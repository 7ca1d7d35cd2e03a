// The path of the program's own file, where its update container is appended.
#pragma once

#include <string>

namespace platform {

// The full path of the running program's file, in UTF-8; empty if it cannot be found.
std::string ProgramPath();

}  // namespace platform
