#include "platform/program_path.h"

#include <filesystem>
#include <system_error>

namespace platform {

// The kernel's link to the running program: its file with every link resolved.
std::string ProgramPath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace platform
