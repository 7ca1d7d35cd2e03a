// The error table: 153 rows of code, user-level code and message, kept as one array of rows
// in error_table.cpp. The shell's 147-row copy is a view of the same rows that leaves out the six codes
// 0x306, 0x307, 0x308, 0x309, 0x61E and 0x61F.
//
// Also the pairing rule as a formatter: an entry's message is formatted by walking the message's "%"
// conversions, the n-th taking the n-th letter of the entry's parameter-type text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "brlplib/shardsrc/error_list.h"

namespace brl {

struct ErrorTableRow {
  std::uint32_t code;
  std::uint32_t userLevelCode;  // 0xF00 to 0xF07; 0 = none
  const char* message;          // the system's own text, exactly
};

inline constexpr std::size_t kErrorTableRows = 153;
inline constexpr std::size_t kShellErrorTableRows = 147;

// All rows, in ascending code order.
std::span<const ErrorTableRow> ErrorTableRows();

// True for the six codes the shell's copy lacks.
bool IsOmittedFromShellTable(std::uint32_t code);

// A lookup view of the table: the library's full table or the shell's copy. Codes are compared in full
// (32 bits); a reader that wants the shell's reading masks the code with 0xFFFF first.
class ErrorTableView {
 public:
  // The row of a code; nullptr when the view has none.
  const ErrorTableRow* Find(std::uint32_t code) const;
  bool Contains(std::uint32_t code) const { return Find(code) != nullptr; }
  // The row's user-level code; 0 when it has none or the view has no row.
  std::uint32_t UserLevelCode(std::uint32_t code) const;
  // The row's message; nullptr when the view has no row.
  const char* Message(std::uint32_t code) const;
  std::size_t Size() const;
  // Calls f(const ErrorTableRow&) for each row of the view, in code order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const ErrorTableRow& row : ErrorTableRows()) {
      if (!shellCopy_ || !IsOmittedFromShellTable(row.code)) f(row);
    }
  }

 private:
  friend ErrorTableView LibraryErrorTable();
  friend ErrorTableView ShellErrorTable();
  explicit constexpr ErrorTableView(bool shellCopy) : shellCopy_(shellCopy) {}
  bool shellCopy_;
};

// The library's table (153 rows) and the shell's copy (147 rows).
ErrorTableView LibraryErrorTable();
ErrorTableView ShellErrorTable();

// Lookups in the library's table.
const ErrorTableRow* FindErrorRow(std::uint32_t code);
std::uint32_t UserLevelCodeOf(std::uint32_t code);  // 0 for none or an unknown code
const char* ErrorMessageOf(std::uint32_t code);      // nullptr for an unknown code

// Walks a message template as both of the system's formatters read one: each run of text up to the
// next "%" goes to `text(run, length)`; at each "%", `directive(at)` reads the directive by its own rule
// and returns where the text goes on, or nullptr to end the walk.
template <class Text, class Directive>
void WalkMessageTemplate(const char* message, Text&& text, Directive&& directive) {
  const char* p = message;
  while (p != nullptr && *p != '\0') {
    if (*p != '%') {
      const std::size_t run = std::strcspn(p, "%");
      text(p, run);
      p += run;
      continue;
    }
    p = directive(p);
  }
}

// The pairing rule. Formats `message` with the entry's parameters: the n-th conversion takes the n-th
// letter of the parameter-type text (of its first ten letters, the ones AddError stores); S or s takes
// the next text parameter, any other letter the next numeric parameter. "%%" is a percent sign.
//  - A conversion without a parameter (no letter left, or the kind's five parameters used up) and a
//    conversion this formatter does not take (with "*", "%n", "%p", or unknown) is copied as written.
//  - Length modifiers are honoured on the stored 32-bit value: "%ld" sign-extends a d-value, "%lX" shows
//    the unsigned value, "%hhd" / "%hd" narrow as printf would.
//  - "%c" takes a numeric parameter as the character of its low byte. A text letter at a numeric
//    conversion or at "%c" prints the text as "%s"; a numeric letter at "%s" prints the number by its
//    letter ("%d" for D I d i, "%o" for O o, "%X" for X, "%x" for x, "%u" for U u and any other letter).
// Writes at most size - 1 characters and a terminating zero into `out` (nothing when size is 0);
// returns the length of the whole result, as snprintf does. Allocates nothing.
std::size_t FormatErrorMessage(const char* message, const ErrorEntry& entry, char* out, std::size_t size);
std::string FormatErrorMessage(const char* message, const ErrorEntry& entry);

// The entry's message from a view of the table, formatted; the empty text when the view has no row for
// the entry's code (as for code 0, the first entry of an empty list). `found` tells which.
std::string FormatEntryMessage(const ErrorEntry& entry, const ErrorTableView& table, bool* found = nullptr);

}  // namespace brl
