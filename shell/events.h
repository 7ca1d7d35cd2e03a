// Events of the shell that a front end may want beside the tool log: the flash code, a consistency
// question, a library error, a port in use and the container reader's reason. The callbacks, the runs
// and ReportLibraryError publish them; the headless front end prints them as JSON and names the cause
// of a failure with them. Without an observer nothing happens.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace shell {

struct FlashCodeEvent {
  std::uint16_t code = 0;
  std::string text;
};

struct ConsistencyEvent {
  std::uint16_t kind = 0;
  std::string question;  // the log line, without its line end
  int result = 0;        // nonzero: the update goes on
};

struct LibraryErrorEvent {
  std::uint32_t code = 0;           // low 16 bits of the entry's code
  std::uint32_t userLevelCode = 0;  // 0 when the row has none or the shell's table lacks the code
  std::string message;              // the expanded message (or the unknown-error text)
  bool known = false;               // the shell's table has the code
};

// A port that another program holds (another copy of the tool for its update, or any program that has
// it open: the system refused the open as in use); the run does not use it.
struct PortInUseEvent {
  std::int32_t port = 0;  // index 0..11
};

// The reason why the update container could not be read: the container reader's last message,
// without its line end.
struct ContainerErrorEvent {
  std::string path;
  std::string reason;
};

// The phone that answered the AT probe: its model ("Q83", "Q84", "Q83C") and IMEI as it answered them.
struct PhoneFoundEvent {
  std::string model;
  std::string imei;
};

// The software on the phone and in the update file, each as "product type, SVN, compile date".
struct SoftwareInfoEvent {
  std::string phone;
  std::string file;
};

// The cable's USB-serial adapter holds the phone's answers back (its latency timer): found from the
// first blocks of the transfer, or, before the update, from the timer the system's settings give it.
struct SlowAdapterEvent {
  enum class Source : std::uint8_t { Transfer, Setting };
  Source source = Source::Transfer;
  std::int32_t port = 0;           // index 0..11
  std::string device;              // the port's device
  std::uint32_t turnaroundUs = 0;  // Transfer: a block's typical time from its write to its answer
  std::uint32_t lineUs = 0;        // Transfer: the time the line needs for the block and its answer
  std::uint32_t transferSeconds = 0;  // Transfer: the whole transfer at this pace, and at the line's
  std::uint32_t lineSeconds = 0;
  std::optional<std::uint32_t> timerMs;  // the adapter's timer, where the system shows it
  std::string advice;                    // how to make the adapter fast on this system
};

using ShellEvent = std::variant<FlashCodeEvent, ConsistencyEvent, LibraryErrorEvent, PortInUseEvent,
                                ContainerErrorEvent, SlowAdapterEvent, PhoneFoundEvent, SoftwareInfoEvent>;
using ShellEventObserver = std::function<void(const ShellEvent&)>;

// Installs the observer (an empty one removes it). Set it before the runs start.
void SetShellEventObserver(ShellEventObserver observer);
// Calls the observer, if any, on the caller's thread.
void PublishShellEvent(const ShellEvent& event);

}  // namespace shell
