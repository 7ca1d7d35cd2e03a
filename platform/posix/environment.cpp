/*
 * Sets a process environment variable through setenv, replacing an existing value.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

void SetEnvironmentVariable(const char* name, const char* value) { (void)::setenv(name, value, 1); }

}  // namespace platform
