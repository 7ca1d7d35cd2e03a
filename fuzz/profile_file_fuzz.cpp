// Feeds arbitrary profile files, sections, keys and defaults to the profile file reader, through both
// of its interfaces.
//
// Input: a size byte (the caller's buffer), then section, key and default, each ended by a zero byte,
// then the file's content. Missing parts are empty.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/profile_file.h"

namespace {

// Takes the text up to the next zero byte (or the end) off the front of the input.
std::string TakeField(std::string_view& input) {
  const std::size_t end = input.find('\0');
  const std::string field(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("updatetool-fuzz-profile-" + std::to_string(::getpid()) + ".ini"))
          .string();
  if (size < 1) return 0;
  const std::uint32_t bufferSize = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string section = TakeField(input);
  const std::string key = TakeField(input);
  const std::string defaultValue = TakeField(input);

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(input.data(), 1, input.size(), file);
  std::fclose(file);

  const std::string value = platform::ReadProfileString(section, key, defaultValue, path, bufferSize);
  if (value.size() + 1 > bufferSize && !(bufferSize == 0 && value.empty())) __builtin_trap();

  // The caller's buffer holds exactly its size, so that a write beyond it is caught.
  const std::unique_ptr<char[]> buffer(new char[bufferSize == 0 ? 1 : bufferSize]);
  const std::uint32_t written = platform::GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(),
                                                                   buffer.get(), bufferSize, path.c_str());
  if (bufferSize != 0) {
    // The same value as the other interface (a zero byte of the file included), then the terminator.
    if (written != value.size() || written >= bufferSize) __builtin_trap();
    if (std::memcmp(buffer.get(), value.data(), written) != 0 || buffer[written] != '\0') __builtin_trap();
  } else if (written != 0) {
    __builtin_trap();
  }
  return 0;
}
