// Feeds arbitrary files to the container reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "image/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The process id keeps fuzzing processes running side by side off each other's file, while
  // within one process each input overwrites the last.
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("updatetool-fuzz-container-" + std::to_string(::getpid()))).string();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  image::ContainerReaderHooks hooks;
  std::size_t logged = 0;
  // With a hook set, the reader formats its messages, so that code runs too.
  hooks.log = [&](std::string_view text) { logged += text.size(); };
  image::DecryptedImage decrypted;
  if (image::ReadUpdateContainer(path, decrypted, hooks) && decrypted.size > 0) {
    // Touching the last byte lets the sanitizers catch a size beyond the buffer.
    volatile std::uint8_t sink = decrypted.data[decrypted.size - 1];
    (void)sink;
  }
  return 0;
}
