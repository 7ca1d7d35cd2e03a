/*
 * Keeps one error code per thread, zero until that thread sets it.
 */
#include "platform/last_error.h"

namespace platform {
namespace {
thread_local std::uint32_t t_lastError = 0;
}

void SetLastError(std::uint32_t code) { t_lastError = code; }
std::uint32_t GetLastError() { return t_lastError; }

}  // namespace platform
