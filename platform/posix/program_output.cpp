#include "platform/program_output.h"

#include <cstdio>

namespace platform {

bool WriteProgramText(OutputStream stream, std::string_view utf8) {
  std::FILE* file = stream == OutputStream::kStandardOutput ? stdout : stderr;
  std::fwrite(utf8.data(), 1, utf8.size(), file);
  std::fflush(file);
  return true;
}

void PassStandardOutputUnchanged() { std::fflush(stdout); }

}  // namespace platform
