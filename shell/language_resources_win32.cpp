// Finding the program's own resources by type and id (the Windows build: the resource section of the
// executable, from the resource script made of the list shell_resources).

#include <windows.h>
// The shell's own FindResource, not the system's macro of that name.
#undef FindResource

#include <string>

#include "shell/language.h"

namespace shell {

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view type, int id) {
  if (id <= 0 || id > 0xFFFF) return std::nullopt;
  const HMODULE module = ::GetModuleHandleA(nullptr);
  // "BITMAP" is the predefined type RT_BITMAP (2); any other type is a name, which the system compares
  // without regard to case.
  const std::string name(type);
  const char* resourceType = ::lstrcmpiA(name.c_str(), "BITMAP") == 0 ? MAKEINTRESOURCEA(2) : name.c_str();
  const HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(id), resourceType);
  if (found == nullptr) return std::nullopt;
  const HGLOBAL loaded = ::LoadResource(module, found);
  if (loaded == nullptr) return std::nullopt;
  const void* data = ::LockResource(loaded);
  if (data == nullptr) return std::nullopt;
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), ::SizeofResource(module, found));
}

}  // namespace shell
