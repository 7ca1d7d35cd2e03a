/*
 * Gives each SerialError a short fixed text; the stream operator goes through the same function,
 * so both show the same wording.
 */
#include "platform/serial_error.h"

#include <ostream>

namespace platform {

const char* ToString(SerialError error) {
  switch (error) {
    case SerialError::Ok: return "ok";
    case SerialError::NotFound: return "not found";
    case SerialError::AccessDenied: return "access denied";
    case SerialError::Busy: return "busy";
    case SerialError::AlreadyOpen: return "already open";
    case SerialError::NotOpen: return "not open";
    case SerialError::SettingsRejected: return "settings rejected";
    case SerialError::TimedOut: return "timed out";
    case SerialError::Gone: return "gone";
    case SerialError::IoError: return "i/o error";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "unknown";
}

std::ostream& operator<<(std::ostream& out, SerialError error) { return out << ToString(error); }

}  // namespace platform
