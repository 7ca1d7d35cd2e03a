// The thread's last-error value, as the crypto primitives report their failure codes.
#pragma once

#include <cstdint>

namespace platform {

void SetLastError(std::uint32_t code);
std::uint32_t GetLastError();

}  // namespace platform
