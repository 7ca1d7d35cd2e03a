// The shell's side of the library's error recording: ReportLibraryError turns the last error entry of
// an update instance into the heading text the wizard shows and into a log line; FormatErrorMessage
// expands a message template with an entry's parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "brlplib/shardsrc/error_list.h"

namespace shell {

// The shell-wide message buffer's size.
inline constexpr std::size_t kMessageBufferSize = 2000;

// Expands `messageTemplate` with the entry's parameters into `out` (at most size - 1 characters and a
// terminating zero); returns the length written.
std::size_t FormatErrorMessage(char* out, std::size_t size, const char* messageTemplate, const brl::ErrorEntry& entry);
std::string FormatErrorMessage(const char* messageTemplate, const brl::ErrorEntry& entry);

// `ReportLibraryError` (instance). Also publishes a LibraryErrorEvent.
void ReportLibraryError(std::uint16_t instance);

// The message buffer's content: the last expanded message (or unknown-error text).
std::string LastExpandedMessage();

}  // namespace shell
