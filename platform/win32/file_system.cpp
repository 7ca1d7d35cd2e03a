#include "platform/file_system.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (ok()) ::CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Writes all of `text`; stops at a failed write.
void WriteAll(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    // WriteFile takes a 32-bit length, so longer text goes out in pieces of at most 1 GiB.
    const DWORD chunk = text.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (::WriteFile(file, text.data(), chunk, &written, nullptr) == 0 || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

FileStatus QueryFileStatus(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(win32::Widen(path).c_str(), GetFileExInfoStandard, &data) == 0) return {};
  const bool regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  const auto size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                              data.nFileSizeLow);
  return {true, regular, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, size};
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return ::_wfopen(win32::Widen(path).c_str(), win32::Widen(mode).c_str());
}

std::string PathAsAnsiText(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  if (wide.empty()) return {};
  // No "best fit" stand-ins: a character the code page lacks is the default character, '?'. UTF-8 as
  // the system's code page takes no flags.
  const DWORD flags = ::GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int length = static_cast<int>(wide.size());
  const int needed = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, text.data(), needed, nullptr, nullptr);
  return text;
}

bool AppendToFile(const std::string& path, std::string_view text, bool create) {
  FileHandle file(::CreateFileW(win32::Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return false;
  WriteAll(file.get(), text);
  return true;
}

bool RewriteExistingFile(const std::string& path, std::string_view text) {
  FileHandle file(::CreateFileW(win32::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return false;
  if (::SetEndOfFile(file.get()) != 0) WriteAll(file.get(), text);
  return true;
}

}  // namespace platform
