// The process environment.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Sets (or replaces) one variable of this process's environment; name and value are UTF-8.
void SetEnvironmentVariable(const char* name, const char* value);

// The value of one variable of this process's environment as UTF-8 (on Windows read from the UTF-16
// environment: a path in it may hold characters outside the ANSI code page); nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace platform
