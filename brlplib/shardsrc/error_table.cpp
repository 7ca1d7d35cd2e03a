#include "brlplib/shardsrc/error_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace brl {
namespace {

// The error table, the one place its rows are written. Messages are the system's own texts, character
// by character (their spelling included).
// clang-format off
constexpr std::array<ErrorTableRow, kErrorTableRows> kRows{{
    // 0x1xx: serial port (10 rows)
    {0x100, 0xF00, "ComPort is alrady open"},
    {0x101, 0xF00, "ComOpen : error on CreateFile"},
    {0x102, 0xF01, "Error on Changing Com-State"},
    {0x103, 0xF00, "ComPort is not open"},
    {0x104, 0xF00, "Error on Changing Timeout"},
    {0x105, 0xF00, "Error on getting baudrate"},
    {0x106, 0xF00, "Error on configuring, false baudrate"},
    {0x107, 0xF00, "Error on WriteFile"},
    {0x108, 0xF00, "Error on ReadFile"},
    {0x109, 0xF00, "Invalid Handle for Com-Port"},
    // 0x2xx: block protocol (14 rows)
    {0x200, 0, "No version number of Serial Low-DLL available"},
    {0x201, 0xF01, "Error in HandleDefaultCmdBlocks"},
    {0x202, 0xF01, "Error on waiting for CMD-Block"},
    {0x203, 0xF01, "Maximum Bin-length reached"},
    {0x204, 0xF01, "Unknown Byte %02X received"},
    {0x205, 0xF01, "Receive-Timeout, nothing received"},
    {0x206, 0xF01, "Unknown character received, now flushing inbuf"},
    {0x207, 0xF01, "Unknown retval %d from ReceiveValue Value received = %02Xh"},
    {0x208, 0xF01, "Aborting due to transmission-error"},
    {0x209, 0xF01, "Check sum error"},
    {0x20A, 0xF01, "Unexpected Cmd-Block received"},
    {0x20B, 0xF01, "Error on serial interface"},
    {0x20C, 0xF01, "Error on read CMD-Block"},
    {0x20D, 0xF01, "Timeout on waiting for FF"},
    // 0x3xx: erase and signature (10 rows)
    {0x300, 0xF01, "Error on waiting for FlashBlock-EraseReady"},
    {0x301, 0xF01, "Error on sending Erase-Flash-Block-CMD"},
    {0x302, 0xF02, "Wrong Erase-Address, not possible from %lXh to %lXh"},
    {0x303, 0, "No memory on malloc for Flash-Areas"},
    {0x304, 0xF01, "Unknown Answer from Mobile on request for Erase-Area"},
    {0x305, 0xF01, "Timeout-Error waiting for Test-Area-ACK"},
    {0x306, 0, "Mobile requested signature, but software doesn't support it"},
    {0x307, 0, "Mobile requested signature, but signature data are not available"},
    {0x308, 0, "Software signature was rejected"},
    {0x309, 0, "Software signature negotiation failure (%02X)"},
    // 0x4xx: errors reported by the phone (13 rows)
    {0x400, 0xF05, "Error on RAM-Test with FF"},
    {0x401, 0xF05, "Error on RAM-Test with pattern"},
    {0x402, 0xF05, "Error on RAM-Test with 00"},
    {0x403, 0xF05, "Unknown Error on RAM-Test"},
    {0x404, 0, "Erase-Error Block %d : Vpp voltage range"},
    {0x405, 0, "Erase-Error Block %d : Error in the command sequence"},
    {0x406, 0, "Erase-Error Block %d : Erase not possible"},
    {0x407, 0, "Erase-Error Block %d : Block does not exist"},
    {0x408, 0, "Byte-Program-Error Nr:  %d on adress %02X%02X%02X"},
    {0x409, 0, "Check-sum-error final test"},
    {0x40A, 0, "Unknown flash"},
    {0x40B, 0, "Function not supported until now in Mobile"},
    {0x40C, 0, "Unknown Mobile-Error: %02X"},
    // 0x5xx: service mode (9 rows)
    {0x500, 0, "No CallBackFunctions for BFB-Lib installed"},
    {0x501, 0, "Could not open Comport for BFB-Lib, maybe Comport is in use"},
    {0x502, 0, "Could not switch on Mobile"},
    {0x503, 0xF00, "Could not Ping Mobile"},
    {0x504, 0, "This file can't be updated with new concept"},
    {0x505, 0, "No answer from Mobile, maybe not with new Update-Concept ?"},
    {0x506, 0, "BFB : ready and false"},
    {0x507, 0, "Error on requesting customer reboot"},
    {0x508, 0, "Error on requesting put count"},
    // 0x6xx: update sequence (31 rows)
    {0x600, 0xF02, "No Date/Time-Info available, impossible to DIFF-Swup"},
    {0x601, 0xF02, "Wrong Date/Time for DIFF-SWUP ! XDI must fit exactly to SW in Mobile"},
    {0x602, 0xF01, "No Request for Update-SW after Bootstraploader"},
    {0x603, 0, "Error on requesting update-sw"},
    {0x604, 0xF01, "Opening Comport %d with Speed %d Baud not possible"},
    {0x605, 0xF01, "Error on waiting for Flash-Code"},
    {0x606, 0, "Unknown Flashcode %02X%02X"},
    {0x607, 0xF01, "Error on Requesting Flash-Size"},
    {0x608, 0xF02, "Error : you are trying to update a SW for %ld Bytes into a Mobile with only space for %ld Bytes !"},
    {0x60A, 0xF02, "Error : Update of %s SW not possible into a %s !"},
    {0x60B, 0xF02, "Error : SW-Date and Version are incompatible, Mobile : %s  Date : %s  <=>  File : %s  Date : %s !"},
    {0x60C, 0xF02, "Error : SW-Version is incompatible, Mobile: %s <=> File: %s !"},
    {0x60D, 0, "Error on waiting for Split-ID-Answer"},
    {0x60E, 0, "Wrong Split-ID, SW and LanguageGroup dont fit together"},
    {0x60F, 0, "Malloc error"},
    {0x610, 0, "Error on enabling flash block"},
    {0x611, 0, "Error on waiting for Compression-Answer"},
    {0x612, 0, "Error on waiting for LanguageGroup-Answer"},
    {0x613, 0, "Error on waiting for Splitinfo answer"},
    {0x614, 0, "Error on waiting for Stat-Data"},
    {0x615, 0, "No Update-SW found for Project : %s SVN %2X %s Station"},
    {0x616, 0xF00, "Cant connect to Mobile with BootstrapLoader on Com %d"},
    {0x617, 0, "Library and Executable have different Interface-Versions !"},
    {0x618, 0, "Error opening Mutex. Update Nr: %d"},
    {0x619, 0, "Error : Compression/ Algorithm not supported"},
    {0x61A, 0xF01, "Error on Transmission"},
    {0x61B, 0xF01, "Error on waiting for Ack EOT"},
    {0x61C, 0, "Unable to write BGJ"},
    {0x61D, 0xF01, "Error on waiting for SW-Version"},
    {0x61E, 0, "No Bootcore detected"},
    {0x61F, 0, "Bootcore does't support selected baudrate"},
    // 0x7xx: package (3 rows)
    {0x700, 0, "Error on ScanDirectoryForAvailableProjects"},
    {0x701, 0xF02, "DLL is out of date, get a new package !"},
    {0x702, 0, "Load failed : %s"},
    // 0x8xx: reading the update image (16 rows)
    {0x800, 0, "Library and Executable have different Interface-Versions, Executable must be compiled new !"},
    {0x801, 0xF06, "Alread a file read ! Please release first !"},
    {0x802, 0xF06, "Error occured Initialization for READ : %d"},
    {0x803, 0xF06, "ChecksummError in HEADER of XBI-File"},
    {0x804, 0xF06, "HeapLib not initialized !"},
    {0x805, 0xF06, "Data len in heap zero, HeapLib initialized ?"},
    {0x806, 0xF06, "Strange Error :-)) Number %d !"},
    {0x807, 0xF06, "Currently only EGOLD-Projects supported !"},
    {0x808, 0xF06, "No Update-SW found !"},
    {0x809, 0xF06, "Some Error : %d occured on reading XBI-Data"},
    {0x80A, 0xF06, "Your version of LOADER/LIBRARY is outdated ! Software-Update not possible ! Get a new version !"},
    {0x80B, 0xF06, "Can't open file %s"},
    {0x80C, 0xF06, "XBI-Length 0 !"},
    {0x80D, 0xF03, "Not a Tavonel-Mobile-Phones-File"},
    {0x80E, 0xF06, "Error occured during FileSize-Detection : %d"},
    {0x80F, 0xF07, "Could not allocate %lu Bytes for XBI-File"},
    // 0x9xx: image records (HeapLib) (18 rows)
    {0x900, 0xF06, "Can't add element for erase info!"},
    {0x901, 0xF06, "Could not copy element to list!"},
    {0x902, 0xF06, "Can't malloc heap for add. map info!"},
    {0x903, 0xF06, "More map info in xbi header than expected!"},
    {0x904, 0xF07, "Error mallocing heap for locater entry!"},
    {0x905, 0xF07, "SplitElementInsert returns error!"},
    {0x906, 0xF06, "Heap data corrupt at location %d"},
    {0x907, 0xF06, "Heapchk: no memory allocated!"},
    {0x908, 0xF06, "Heapchk: detected inconsistency!"},
    {0x909, 0xF06, "Error on data access"},
    {0x90A, 0xF06, "Read error in file %s!"},
    {0x90B, 0xF06, "Data file destroyed at %lu"},
    {0x90C, 0xF06, "Error on file access"},
    {0x90D, 0xF06, "ReadKennung returned: %d"},
    {0x90E, 0xF06, "Error: CountXbiHeaderBytes returnes %d"},
    {0x90F, 0xF06, "No read access to file %s"},
    {0x910, 0xF06, "Can't find file %s"},
    {0x911, 0xF06, "Error on data access"},
    // 0xAxx: boot-loader connection (20 rows)
    {0xA00, 0xF00, "Opening Comport %d with Speed %d Baud not possible"},
    {0xA01, 0xF01, "Nothing received after BOT-Block1"},
    {0xA02, 0xF01, "Wrong Char %02X received after BOT-Block1"},
    {0xA03, 0xF01, "Nothing received after BOT-Block2"},
    {0xA04, 0xF01, "Wrong Char %02X received after BOT-Block2"},
    {0xA05, 0xF01, "Nothing received after BOT-Block3"},
    {0xA06, 0xF01, "Wrong Char %02X received after BOT-Block3"},
    {0xA07, 0xF01, "Nothing received after BOT-Block4"},
    {0xA08, 0xF01, "Wrong Char %02X received after BOT-Block4"},
    {0xA09, 0xF01, "Nothing received after Baud-BOT-Block"},
    {0xA0A, 0xF01, "Wrong Char %02X received after Baud-BOT-Block"},
    {0xA0B, 0xF01, "Changing Speed on Comport %d to %d Baud not possible, possible errors: wrong Baudrate / not installed driver/ wrong serialcard ?"},
    {0xA0C, 0xF01, "Nothing received after Baud-Ping"},
    {0xA0D, 0xF01, "Wrong char %02X received after Baud-Ping"},
    {0xA0E, 0xF01, "Nothing received after fallback to 57kBaud"},
    {0xA0F, 0xF01, "Wrong char %02X after fallback to 57kBaud"},
    {0xA10, 0xF01, "Nothing received after synch-byte"},
    {0xA11, 0xF01, "Wrong char %02X after synch-byte"},
    {0xA12, 0xF01, "Nothing received after BOT-Block 5k"},
    {0xA13, 0xF01, "Wrong char %02X after BOT-Block 5k"},
    // 0xFxx: user-level codes (9 rows)
    {0xF00, 0, "Cant connect mobile !\nCheck if attached correctly or switch baudrate or comport"},
    {0xF01, 0, "Cant connect mobile !\nCheck if attached correctly"},
    {0xF02, 0, "Update not possible !\nWrong SW-version"},
    {0xF03, 0, "Update not possible !\nWrong mobile"},
    {0xF04, 0, "Update not possible !\nSW defect"},
    {0xF05, 0, "Mobile defect"},
    {0xF06, 0, "Error on reading new Mobile-SW"},
    {0xF07, 0, "Error on reading new Mobile-SW, not enough memory"},
    {0xFFF, 0, "Overflow on error list"},
}};
// clang-format on

// The six rows the shell's copy lacks.
constexpr std::array<std::uint32_t, 6> kShellOmitted{0x306, 0x307, 0x308, 0x309, 0x61E, 0x61F};

// Compares neighbours with >=, so a repeated code fails just as a descending one does. Gaps are
// fine: 0x608 followed by 0x60A passes.
constexpr bool RowsAscending() {
  for (std::size_t i = 1; i < kRows.size(); ++i) {
    if (kRows[i - 1].code >= kRows[i].code) return false;
  }
  return true;
}

// A plain scan, constexpr so that the same test serves the compile-time count below and the
// lookups at run time.
constexpr bool Omitted(std::uint32_t code) {
  for (std::uint32_t omitted : kShellOmitted) {
    if (omitted == code) return true;
  }
  return false;
}

// Counts the rows left after the omissions: 153 - 6 = 147. An omitted code with no row in the
// table would hide nothing and give 148, so the count also checks the omission list.
constexpr std::size_t ShellRowCount() {
  std::size_t count = 0;
  for (const ErrorTableRow& row : kRows) count += Omitted(row.code) ? 0 : 1;
  return count;
}

// The binary search in FindRow relies on this order. The check also catches a row deleted without
// lowering kErrorTableRows: the array would then end in a zero-filled row, whose code 0 is below
// 0xFFF.
static_assert(RowsAscending(), "error table rows must be in ascending code order without repeats");
static_assert(ShellRowCount() == kShellErrorTableRows, "the shell's copy has 147 rows");

// Finds the first row whose code is not below the wanted one, then checks for equality, because a
// gap lands on the next row: 0x609 stops at 0x60A and gives nullptr. The end test must come first,
// since a code above 0xFFF yields the end iterator. The returned pointer refers to static storage
// and stays valid.
const ErrorTableRow* FindRow(std::uint32_t code) {
  const auto* it = std::lower_bound(kRows.begin(), kRows.end(), code,
                                    [](const ErrorTableRow& row, std::uint32_t value) { return row.code < value; });
  return it != kRows.end() && it->code == code ? &*it : nullptr;
}

// Output with snprintf semantics: counts every character, stores what fits.
class Writer {
 public:
  // Keeps the caller's pointer without owning it; `out` must have room for `size` characters and
  // is not written through when `size` is 0.
  Writer(char* out, std::size_t size) : out_(out), size_(size) {}
  void Put(const char* text, std::size_t length) {
    // Written as an addition because size_ - 1 would wrap round for size 0. One character is held
    // back for the terminator: with size 8 and length 5 there is room for 2, so a four-character
    // text stores 2 and moves the length to 9.
    if (length_ + 1 < size_) {
      const std::size_t room = size_ - 1 - length_;
      std::memcpy(out_ + length_, text, length < room ? length : room);
    }
    // Grows by the full length even when the text was cut, so the final result tells the caller
    // how large a buffer is needed.
    length_ += length;
  }
  // Formats one value at the current end (a single conversion built by this file).
  template <typename T>
  void Format(const char* directive, T value) {
    // With the buffer full, a null target and room 0 make snprintf count without storing.
    // Otherwise the room includes the terminator, unlike in Put, because snprintf writes its own.
    char* at = nullptr;
    std::size_t room = 0;
    if (length_ + 1 < size_) {
      at = out_ + length_;
      room = size_ - length_;
    }
    const int n = std::snprintf(at, room, directive, value);
    // A negative result reports a failed conversion and must not be added, as the cast would turn
    // it into a huge length.
    if (n > 0) length_ += static_cast<std::size_t>(n);
  }
  std::size_t Finish() {
    // Put leaves the text without a terminator, so this call has to come last. The zero goes at
    // the end of the text, or into the last slot when the text was cut.
    if (size_ > 0) out_[length_ < size_ ? length_ : size_ - 1] = '\0';
    return length_;
  }

 private:
  char* out_;
  std::size_t size_;
  std::size_t length_ = 0;
};

// Decides how the stored 32 bits are read: 0xFFFFFFFF is -1 under a signed letter and 4294967295
// under the others.
bool IsSignedLetter(char letter) { return letter == 'D' || letter == 'I' || letter == 'd' || letter == 'i'; }

// A numeric value printed by its letter (at a conversion of the other kind).
void FormatByLetter(Writer& writer, char letter, std::uint32_t value) {
  // The message's own flags, width and precision play no part here. The value 0xAB prints as "AB"
  // for X, "ab" for x and "171" for d or u.
  if (IsSignedLetter(letter)) {
    writer.Format("%d", static_cast<int>(static_cast<std::int32_t>(value)));
  } else if (letter == 'O' || letter == 'o') {
    writer.Format("%o", static_cast<unsigned>(value));
  } else if (letter == 'X') {
    writer.Format("%X", static_cast<unsigned>(value));
  } else if (letter == 'x') {
    writer.Format("%x", static_cast<unsigned>(value));
  } else {
    writer.Format("%u", static_cast<unsigned>(value));
  }
}

}  // namespace

// The span refers to the static array itself, so nothing is copied and it may be kept.
std::span<const ErrorTableRow> ErrorTableRows() { return kRows; }

// Gives the ForEach template in the header access to the test, which is local to this source file.
bool IsOmittedFromShellTable(std::uint32_t code) { return Omitted(code); }

const ErrorTableRow* ErrorTableView::Find(std::uint32_t code) const {
  // The omission is tested before the shared search, so 0x306 gives nullptr in the shell's view
  // and its row in the library's.
  if (shellCopy_ && Omitted(code)) return nullptr;
  return FindRow(code);
}

// Zero has two meanings here: 0x200 has a row without a user-level code, and 0x609 has no row. A
// caller that must tell them apart uses Find or Contains.
std::uint32_t ErrorTableView::UserLevelCode(std::uint32_t code) const {
  const ErrorTableRow* row = Find(code);
  return row != nullptr ? row->userLevelCode : 0;
}

const char* ErrorTableView::Message(std::uint32_t code) const {
  const ErrorTableRow* row = Find(code);
  return row != nullptr ? row->message : nullptr;
}

// Returns the constants without counting; the assertions and the array's type tie them to the
// rows, so a change to the table must change them too.
std::size_t ErrorTableView::Size() const { return shellCopy_ ? kShellErrorTableRows : kErrorTableRows; }

// The view's constructor is private, so these two functions are how a view is obtained. A view
// holds just the flag and is cheap to pass by value.
ErrorTableView LibraryErrorTable() { return ErrorTableView(false); }
ErrorTableView ShellErrorTable() { return ErrorTableView(true); }

const ErrorTableRow* FindErrorRow(std::uint32_t code) { return FindRow(code); }
std::uint32_t UserLevelCodeOf(std::uint32_t code) { return LibraryErrorTable().UserLevelCode(code); }
const char* ErrorMessageOf(std::uint32_t code) { return LibraryErrorTable().Message(code); }

std::size_t FormatErrorMessage(const char* message, const ErrorEntry& entry, char* out, std::size_t size) {
  Writer writer(out, size);
  if (message == nullptr) return writer.Finish();

  // The letters AddError stored: the parameter-type text, at most ten letters.
  const std::size_t letters = strnlen(entry.paramTypes, kMaxParamLetters);
  std::size_t letterIndex = 0;
  std::size_t numericIndex = 0;
  std::size_t textIndex = 0;

  const auto putText = [&writer](const char* run, std::size_t length) { writer.Put(run, length); };
  WalkMessageTemplate(message, putText, [&](const char* p) -> const char* {
    if (p[1] == '%') {
      writer.Put("%", 1);
      return p + 2;
    }

    // One conversion: % flags width .precision length conversion.
    const char* start = p++;
    bool supported = true;
    const char* flags = p;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    const std::size_t flagLength = static_cast<std::size_t>(p - flags);
    const char* width = p;
    if (*p == '*') {
      supported = false;
      ++p;
    }
    while (*p >= '0' && *p <= '9') ++p;
    std::size_t widthLength = static_cast<std::size_t>(p - width);
    const char* precision = p;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        supported = false;
        ++p;
      }
      while (*p >= '0' && *p <= '9') ++p;
    }
    std::size_t precisionLength = static_cast<std::size_t>(p - precision);
    const char* length = p;
    while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) ++p;
    const std::string_view lengthText(length, static_cast<std::size_t>(p - length));
    const char conversion = *p;
    if (conversion == '\0') {  // a "%" at the end of the message: copied as written
      writer.Put(start, static_cast<std::size_t>(p - start));
      return nullptr;
    }
    ++p;
    const std::size_t directiveLength = static_cast<std::size_t>(p - start);

    // The conversion's parameter, by the n-th letter.
    const char letter = letterIndex < letters ? entry.paramTypes[letterIndex] : '\0';
    if (letterIndex < letters) ++letterIndex;
    const bool isText = letter == 'S' || letter == 's';
    bool present = false;
    std::uint32_t number = 0;
    const char* text = nullptr;
    if (letter != '\0') {
      if (isText) {
        if (textIndex < kTextParamCount) {
          text = entry.texts[textIndex++];
          present = true;
        }
      } else if (numericIndex < kNumericParamCount) {
        number = entry.numbers[numericIndex++];
        present = true;
      }
    }
    const bool known = std::strchr("diouxXcseEfFgGaA", conversion) != nullptr;
    if (!present || !supported || !known || widthLength > 4 || precisionLength > 5) {
      writer.Put(start, directiveLength);
      return p;
    }

    // A printf directive built by this file: "%" flags width precision, then the printf type.
    char directive[32];
    std::size_t at = 0;
    auto add = [&](const char* from, std::size_t n) {
      std::memcpy(directive + at, from, n);
      at += n;
    };
    add("%", 1);
    add(flags, flagLength < 5 ? flagLength : 5);
    add(width, widthLength);

    const bool numericConversion = conversion != 's' && conversion != 'c';
    if (isText) {
      if (conversion == 's') {
        add(precision, precisionLength);
        add("s", 2);
        writer.Format(directive, text);
      } else {
        writer.Format("%s", text);
      }
      return p;
    }
    if (!numericConversion) {
      if (conversion == 'c') {
        add("c", 2);
        writer.Format(directive, static_cast<int>(static_cast<unsigned char>(number)));
      } else {
        FormatByLetter(writer, letter, number);
      }
      return p;
    }
    add(precision, precisionLength);
    if (std::strchr("di", conversion) != nullptr) {
      long long value = static_cast<std::int32_t>(number);
      if (lengthText == "hh") value = static_cast<signed char>(number);
      else if (lengthText == "h") value = static_cast<short>(number);
      add("ll", 2);
      add(&conversion, 1);
      add("", 1);
      writer.Format(directive, value);
    } else if (std::strchr("ouxX", conversion) != nullptr) {
      unsigned long long value = number;
      if (lengthText == "hh") value = static_cast<unsigned char>(number);
      else if (lengthText == "h") value = static_cast<unsigned short>(number);
      add("ll", 2);
      add(&conversion, 1);
      add("", 1);
      writer.Format(directive, value);
    } else {  // floating conversions: the number's value by its letter
      const double value = IsSignedLetter(letter) ? static_cast<double>(static_cast<std::int32_t>(number))
                                                  : static_cast<double>(number);
      add(&conversion, 1);
      add("", 1);
      writer.Format(directive, value);
    }
    return p;
  });
  return writer.Finish();
}

std::string FormatErrorMessage(const char* message, const ErrorEntry& entry) {
  char small[512];
  const std::size_t length = FormatErrorMessage(message, entry, small, sizeof small);
  // The length leaves out the terminator, so 511 characters fit the local buffer and 512 do not.
  if (length < sizeof small) return std::string(small, length);
  // The second pass needs one extra character for the terminator, which the resize then removes.
  // It yields the same length because message and entry are unchanged.
  std::string result(length + 1, '\0');
  FormatErrorMessage(message, entry, result.data(), result.size());
  result.resize(length);
  return result;
}

std::string FormatEntryMessage(const ErrorEntry& entry, const ErrorTableView& table, bool* found) {
  const char* message = table.Message(entry.code);
  // Set before the early return, so the caller can tell a missing row from a message that is
  // itself empty. An entry with code 0x306 gives an empty text and false with the shell's view.
  if (found != nullptr) *found = message != nullptr;
  if (message == nullptr) return std::string();
  return FormatErrorMessage(message, entry);
}

}  // namespace brl
