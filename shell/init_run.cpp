#include "shell/init_run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/version_record.h"
#include "image/container.h"
#include "image/heaplib.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/port_map.h"
#include "shell/callbacks.h"
#include "shell/error_report.h"
#include "shell/port_discovery.h"
#include "shell/events.h"
#include "shell/tool_log.h"

namespace shell {
namespace {

// Owns the payload copy. Buffer and length change together, and a failed allocation leaves both as
// they were.
std::unique_ptr<std::uint8_t[]> g_heapBuffer;
std::size_t g_heapLength = 0;

void SetProgress(float percent) { Wizard().progressPercent.store(percent); }

// `MallocHeap`: a copy of the payload becomes the heap buffer.
bool MallocHeap(const image::DecryptedImage& payload) {
  // An empty payload still gets one byte, so the pointer is non-null while the recorded length
  // stays 0.
  std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[payload.size == 0 ? 1 : payload.size]);
  if (!copy) {
    std::printf("\nCould not allocate %lu Bytes for XBI-File", static_cast<unsigned long>(payload.size));
    std::fflush(stdout);
    return false;
  }
  if (payload.size != 0) std::memcpy(copy.get(), payload.data.get(), payload.size);
  g_heapBuffer = std::move(copy);
  g_heapLength = payload.size;
  return true;
}

// A registry text as far as it fits in its buffer.
std::string Fitted(const std::string& text, std::size_t bufferSize) { return text.substr(0, bufferSize - 1); }

// The failure's ending: texts, image release, report, log line.
void Fail(const RunReportSink& report, InitFailure failure, int headingText, bool releaseImage, const char* logLine) {
  if (headingText != 0) Wizard().headingText.Set(LanguageText(headingText));
  Wizard().detailText.Clear();
  if (releaseImage) image::ReleaseImage();
  report({RunReportKind::kInitialisationFailed, failure});
  AppendLogText(logLine);
}

void LogLibraryVersions() {
  static constexpr const char* kLines[] = {
      "Library Version (whole wrapper)\t%d.%d\r\n",
      "Library Version (serial DLL)\t%d.%d\r\n",
      "Library Version (BootStrapLoader-DLL)\t%d.%d\r\n",
      "Library Version (MobileSW-Part)\t%d.%d\r\n",
  };
  brl::VersionRecord record{};
  record.size = brl::kVersionRecordSize;
  SetProgress(14.0f);
  for (std::int32_t component = 0; component < 4; ++component) {
    // The component number also picks the line, so the order of kLines must match the library's
    // numbering. A component whose query does not return 1 is left out of the log.
    if (brl::GetLibraryVersion(&record, component) == 1) {
      AppendLog(kLines[component], static_cast<int>(record.major), static_cast<int>(record.minor));
    }
  }
}

void LogSoftwareIdentity(const image::SoftwareIdentity& identity) {
  AppendLogText("\r\nInformation About Software:\r\n");
  AppendLog("Projekt Name %s\r\n", identity.projectName);
  AppendLog("Product Type %s\r\n", identity.productType);
  AppendLog("Product Version %s\r\n", identity.productSvn);
  AppendLog("Compile Date / Time:  %s / %s\r\n", identity.compileDate, identity.compileTime);
}

// The walk of the machine's serial-port map: at most 50 entries, until 12 ports are counted.
void FindSerialPorts() {
  WizardData& wizard = Wizard();
  const std::vector<platform::SerialCommEntry> entries = platform::SerialCommEntries();
  for (int index = 0; index < kRegistryEntryLimit && wizard.foundPortCount.load() < kPortCount &&
                      static_cast<std::size_t>(index) < entries.size();
       ++index) {
    // One place of the buffer size is kept free for a terminator: a size of 10 would let 9
    // characters through.
    const std::string name = Fitted(entries[static_cast<std::size_t>(index)].name, kRegistryNameSize);
    const std::string data = Fitted(entries[static_cast<std::size_t>(index)].data, kRegistryDataSize);
    AppendLog("%d.RegName: %s  Value:%s\r\n", index + 1, name.c_str(), data.c_str());
    // Only entries that PortTest accepts count towards the port limit, so five logged entries may
    // yield a count of two.
    if (PortTest(name, data)) wizard.foundPortCount.fetch_add(1);
  }
}

}  // namespace

// The pointer stays owned here and is valid until the next successful MallocHeap or
// FreeHeapBufferForTesting.
const std::uint8_t* HeapBuffer() { return g_heapBuffer.get(); }
std::size_t HeapBufferLength() { return g_heapLength; }

void FreeHeapBufferForTesting() {
  g_heapBuffer.reset();
  g_heapLength = 0;
}

void InitialisationRun(const RunReportSink& report) {
  WizardData& wizard = Wizard();
  SetProgress(0.0f);
  wizard.foundPortCount.store(0);
  for (auto& flag : wizard.portPresent) flag.store(0);
  AppendLogText("\r\nBegin Initialisation.\r\n");

  if (brl::InitLibrary(brl::kInterfaceMajor, brl::kInterfaceMinor) == 0) {
    Fail(report, kInitLibraryRefused, 41, false, "Error Initialisation (Init Library).\r\n");
    return;
  }
  SetProgress(10.0f);
  brl::SetLibraryMode(1);
  SetProgress(12.0f);
  LogLibraryVersions();

  SetProgress(20.0f);
  image::DecryptedImage payload;
  image::ContainerReaderHooks hooks;
  std::string lastReaderLine;  // on failure, the reader's reason
  // The reader names the path in UTF-8; the log takes it in the machine's code page.
  const std::string path = wizard.programPath.Get();
  const std::string logPath = platform::PathAsAnsiText(path);
  hooks.log = [&](std::string_view text) {
    lastReaderLine = text;
    if (logPath == path || path.empty()) {
      AppendLogText(text);
      return;
    }
    std::string line(text);
    for (std::size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + logPath.size())) {
      line.replace(at, path.size(), logPath);
    }
    AppendLogText(line);
  };
  hooks.progress = [](float percent) { SetProgress(percent); };
  if (!image::ReadUpdateContainer(path, payload, hooks)) {
    while (!lastReaderLine.empty() && (lastReaderLine.back() == '\n' || lastReaderLine.back() == '\r')) {
      lastReaderLine.pop_back();
    }
    PublishShellEvent(ContainerErrorEvent{path, lastReaderLine});
    Fail(report, kInitContainerNotRead, 46, false, "Error Initialisation (Decoding Update File).\r\n");
    return;
  }

  SetProgress(65.0f);
  if (!MallocHeap(payload)) {
    payload = {};
    Fail(report, kInitMallocHeap, 42, false, "Error Initialisation (MallocHeap).\r\n");
    return;
  }
  SetProgress(70.0f);
  payload = {};  // the heap buffer holds the copy
  if (image::ReadFileFromHeap(&wizard.softwareIdentity, g_heapBuffer.get(), g_heapLength) != 1) {
    ReportLibraryError(0);
    Fail(report, kInitReadFileFromHeap, 0, true, "Error Initialisation (ReadFileFromHeap).\r\n");
    return;
  }

  SetProgress(75.0f);
  LogSoftwareIdentity(wizard.softwareIdentity);
  SetProgress(80.0f);
  wizard.softwareInformation.store(1);
  brl::RegisterServiceCallbacks(OnServiceStep, OnTestStep);
  SetProgress(85.0f);
  brl::RegisterInfoCallback(OnSoftwareInfo, 0);
  AppendLogText("\r\nLooking for COM-Ports\r\n");

  // The walk's buffers are strings here; the 59-byte allocation of failure 4 cannot fail.
  SetProgress(90.0f);
  FindSerialPorts();
  SetProgress(95.0f);
  AppendLog("Found %d COM-Port(s).\r\n", wizard.foundPortCount.load());
  if (wizard.foundPortCount.load() == 0) {
    Fail(report, kInitNoPort, 44, true, "Error Initialisation (No Com-Port in Registry).\r\n");
    return;
  }

  SetWizardState(kStateLanguageChoice);
  SetProgress(100.0f);
  platform::CurrentClock().SleepMs(kInitReportDelayMs);
  report({RunReportKind::kInitialised, 0});
  AppendLogText("End Initialisation.\r\n");
}

}  // namespace shell
