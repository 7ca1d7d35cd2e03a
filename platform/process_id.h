// The number the system knows the running process by.
#pragma once

#include <cstdint>

namespace platform {

// The running process's id: unique among the processes running at the same time.
std::uint32_t CurrentProcessId();

}  // namespace platform
