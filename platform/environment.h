// The process environment.
#pragma once

namespace platform {

// Sets (or replaces) one variable of this process's environment.
void SetEnvironmentVariable(const char* name, const char* value);

}  // namespace platform
