#include "platform/process_id.h"

#include <windows.h>

namespace platform {

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace platform
