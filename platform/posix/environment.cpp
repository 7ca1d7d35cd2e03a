/*
 * Gives access to the process environment; an unset variable reads as nullopt, one set to nothing
 * as an empty string.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

void SetEnvironmentVariable(const char* name, const char* value) { (void)::setenv(name, value, 1); }

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
