/*
 * Reads the running executable's path from the /proc/self/exe link; failure gives an empty string.
 */
#include "platform/program_path.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string ProgramPath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace platform
