// Where the Linux port lock keeps its lock files. Not part of the shared interface: the port lock's
// contract is in platform/port_lock.h; this is the seam through which tests move the directories.
//
// The lock files are those of the system's lock directory for serial devices ("LCK..ttyUSB0", holding
// the holder's process id), which other serial programs honour too. Where that directory does not
// take a new file from this user (missing, read-only, not writable), the lock file goes into the
// fallback directory, which every user can write and every copy of the tool looks into as well.
#pragma once

#include <filesystem>

namespace platform::posix {

struct PortLockDirectories {
  std::filesystem::path primary = "/run/lock";
  std::filesystem::path fallback = "/tmp";
};

// For tests: the directories the next locks are taken in (the defaults above otherwise).
void SetPortLockDirectories(const PortLockDirectories& directories);
PortLockDirectories CurrentPortLockDirectories();

}  // namespace platform::posix
