// The file locks of the named mutexes and the port lock: flock, tried again when a signal interrupts
// it. Private to the Linux implementations.
#pragma once

#include <sys/file.h>

#include <cerrno>

namespace platform::posix {

inline int Flock(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace platform::posix
