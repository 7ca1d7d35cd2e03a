#include "platform/environment.h"

#include <cstdlib>

namespace platform {

// The C runtime's copy of the environment, which getenv reads, and with it the process's own.
void SetEnvironmentVariable(const char* name, const char* value) { (void)::_putenv_s(name, value); }

}  // namespace platform
