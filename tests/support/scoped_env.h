// Sets an environment variable for the lifetime of the object and restores its earlier value (or its
// absence) afterwards; SetEnv and UnsetEnv do the same on POSIX and Windows.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

inline void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());  // an empty value would remove the variable: see UnsetEnv
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
    SetEnv(name_, value);
  }
  ~ScopedEnvironmentVariable() {
    if (previous_) {
      SetEnv(name_, *previous_);
    } else {
      UnsetEnv(name_);
    }
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace testsupport
