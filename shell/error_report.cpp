#include "shell/error_report.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "brlplib/shardsrc/error_table.h"
#include "platform/format.h"
#include "shell/events.h"
#include "shell/tool_log.h"
#include "shell/wizard_data.h"

namespace shell {
namespace {

// The shell-wide message buffer: the last expanded message. Written by the run that reports an error,
// read by whoever shows it.
std::mutex g_messageMutex;
char g_messageBuffer[kMessageBufferSize] = {};

// Appends to a fixed buffer, keeping room for the terminating zero; longer output is cut.
class BoundedWriter {
 public:
  BoundedWriter(char* out, std::size_t size) : out_(out), size_(size) { out_[0] = '\0'; }

  void Put(const char* text, std::size_t length) {
    const std::size_t room = Room();
    const std::size_t n = length < room ? length : room;
    std::memcpy(out_ + length_, text, n);
    length_ += n;
    out_[length_] = '\0';
  }
  // Where the next output goes and how many bytes (with the terminating zero) fit there.
  char* Cursor() { return out_ + length_; }
  std::size_t Capacity() const { return size_ - length_; }
  // Accounts for what a formatter wrote at Cursor(); `length` is what it wanted to write.
  void Advance(std::size_t length) {
    length_ += length < Room() ? length : Room();
    out_[length_] = '\0';
  }
  std::size_t Length() const { return length_; }

 private:
  std::size_t Room() const { return size_ - 1 - length_; }

  char* out_;
  std::size_t size_;
  std::size_t length_ = 0;
};

bool IsConversionLetter(char c) {
  const int upper = std::toupper(static_cast<unsigned char>(c));
  return upper != 0 && std::strchr("DIOXUCSF", upper) != nullptr;
}

bool IsScanStop(char c) {
  const int upper = std::toupper(static_cast<unsigned char>(c));
  return upper != 0 && std::strchr("EGPN", upper) != nullptr;
}

// The heading text for a row's user-level code (nonzero).
std::string HeadingOfUserLevelCode(std::uint32_t userLevelCode) {
  if (userLevelCode >= 0xF00 && userLevelCode <= 0xF07) {
    return LanguageText(47 + static_cast<int>(userLevelCode - 0xF00));
  }
  if (userLevelCode == brl::kOverflowCode) return LanguageText(55);
  return platform::Format("Unknown Alternate Error Number %d occured", static_cast<int>(userLevelCode));
}

void StoreMessage(const char* text) {
  std::lock_guard lock(g_messageMutex);
  const std::size_t length = strnlen(text, kMessageBufferSize - 1);
  std::memcpy(g_messageBuffer, text, length);
  g_messageBuffer[length] = '\0';
}

}  // namespace

std::size_t FormatErrorMessage(char* out, std::size_t size, const char* messageTemplate, const brl::ErrorEntry& entry) {
  if (out == nullptr || size == 0) return 0;
  BoundedWriter writer(out, size);
  if (messageTemplate == nullptr) return 0;

  const std::size_t letters = strnlen(entry.paramTypes, brl::kParamTypeSize);
  std::size_t letterIndex = 0;
  std::size_t numericIndex = 0;
  std::size_t textIndex = 0;
  // Each conversion is handed to the library's formatter on its own, with an entry that holds only the
  // parameter it takes: a conversion that formatter does not accept (%n, %p, %*d ...) comes out as
  // written and never reaches printf with an argument of the wrong kind.
  auto single = std::make_unique<brl::ErrorEntry>();
  std::string conversion;

  const auto putText = [&writer](const char* run, std::size_t length) { writer.Put(run, length); };
  brl::WalkMessageTemplate(messageTemplate, putText, [&](const char* p) -> const char* {
    // Collect the conversion: up to and including a conversion letter, or up to a stop letter or a
    // second percent sign.
    const char* start = p++;
    char last = '\0';
    while (*p != '\0') {
      const char c = *p++;
      if (c == '%' || IsConversionLetter(c) || IsScanStop(c)) {
        last = c;
        break;
      }
    }
    if (last == '\0') {  // the template ended inside the conversion: copied as written
      writer.Put(start, static_cast<std::size_t>(p - start));
      return nullptr;
    }
    if (last == '%') {
      writer.Put("%%", 2);
      return p;
    }
    conversion.assign(start, static_cast<std::size_t>(p - start));

    // The next parameter-type letter decides the kind of parameter; text and numeric parameters are
    // counted separately. A missing letter counts as numeric.
    const char letter = letterIndex < letters ? entry.paramTypes[letterIndex++] : '\0';
    single->paramTypes[0] = '\0';
    single->paramTypes[1] = '\0';
    if (letter == 's' || letter == 'S') {
      if (textIndex < brl::kTextParamCount) {
        const char* text = entry.texts[textIndex++];
        const std::size_t length = strnlen(text, brl::kTextParamSize - 1);
        std::memcpy(single->texts[0], text, length);
        single->texts[0][length] = '\0';
        single->paramTypes[0] = letter;
      }
    } else if (numericIndex < brl::kNumericParamCount) {
      single->numbers[0] = entry.numbers[numericIndex++];
      single->paramTypes[0] = letter != '\0' ? letter : 'd';
    }
    // Without a parameter left the library's formatter copies the conversion as written.
    writer.Advance(brl::FormatErrorMessage(conversion.c_str(), *single, writer.Cursor(), writer.Capacity()));
    return p;
  });
  return writer.Length();
}

std::string FormatErrorMessage(const char* messageTemplate, const brl::ErrorEntry& entry) {
  // Cut as the message buffer would cut it.
  auto buffer = std::make_unique<char[]>(kMessageBufferSize);
  const std::size_t length = FormatErrorMessage(buffer.get(), kMessageBufferSize, messageTemplate, entry);
  return std::string(buffer.get(), length);
}

void ReportLibraryError(std::uint16_t instance) {
  const brl::ErrorEntry& entry = brl::GetLastErrorEntry(instance);
  const std::uint32_t code = entry.code & 0xFFFFu;

  LibraryErrorEvent event;
  event.code = code;
  const brl::ErrorTableRow* row = brl::ShellErrorTable().Find(code);
  if (row == nullptr) {
    // Unknown to the shell: the heading keeps its text and nothing is logged.
    event.message = platform::Format("Unknown Error Number %d occured", static_cast<int>(code));
    StoreMessage(event.message.c_str());
    PublishShellEvent(event);
    return;
  }

  auto buffer = std::make_unique<char[]>(kMessageBufferSize);
  const std::size_t length = FormatErrorMessage(buffer.get(), kMessageBufferSize, row->message, entry);
  StoreMessage(buffer.get());
  event.message.assign(buffer.get(), length);
  event.userLevelCode = row->userLevelCode;
  event.known = true;

  AppendLog("Lib Error %x: %s\r\n", static_cast<unsigned>(code), buffer.get());
  if (row->userLevelCode != 0) {
    Wizard().headingText.Set(HeadingOfUserLevelCode(row->userLevelCode));
  } else {
    Wizard().headingText.Set(platform::Format("%x %s", static_cast<unsigned>(code), buffer.get()));
  }
  PublishShellEvent(event);
}

std::string LastExpandedMessage() {
  std::lock_guard lock(g_messageMutex);
  return std::string(g_messageBuffer);
}

}  // namespace shell
