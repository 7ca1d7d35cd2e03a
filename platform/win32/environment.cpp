#include "platform/environment.h"

#include <windows.h>
// The system's header names SetEnvironmentVariableA or ...W by this name: this file defines the
// platform's own.
#undef SetEnvironmentVariable

#include <cstdlib>

#include "platform/win32/wide_text.h"

namespace platform {

// The C runtime's copies of the environment (getenv's and _wgetenv's), and with them the process's own.
void SetEnvironmentVariable(const char* name, const char* value) {
  (void)::_wputenv_s(win32::Widen(name).c_str(), win32::Widen(value).c_str());
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const std::wstring wideName = win32::Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::Narrow(value);
    }
    value.resize(length);  // the size needed, with the terminating zero
  }
}

}  // namespace platform
