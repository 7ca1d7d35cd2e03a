// The initialisation run: starts the update library, reads and verifies the update container of the
// program's own file, has the library parse the image, registers the shell's service and information
// callbacks and finds the serial ports. It ends with one report: kInitialised, or kInitialisationFailed
// with the failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/run_report.h"
#include "shell/wizard_data.h"

namespace shell {

// Failures of the run, the outcome of its RunReportKind::kInitialisationFailed.
enum InitFailure : std::int32_t {
  kInitLibraryRefused = 1,
  kInitContainerNotRead = 2,
  kInitMallocHeap = 3,
  kInitBufferAllocation = 4,
  kInitNoPort = 5,
  kInitReadFileFromHeap = 6,
};

inline constexpr std::uint32_t kInitReportDelayMs = 750;
inline constexpr int kRegistryEntryLimit = 50;
inline constexpr std::size_t kRegistryNameSize = 20;  // 19 characters and the terminator
inline constexpr std::size_t kRegistryDataSize = 15;  // 14 characters and the terminator

// The run's body, on the caller's thread (front ends start it on a thread of its own). Reads the
// container of the program path in the shared data.
void InitialisationRun(const RunReportSink& report);

// The `heap buffer`: the decrypted image that the library reads from; it stays allocated for the
// rest of the program.
const std::uint8_t* HeapBuffer();
std::size_t HeapBufferLength();

// Frees the heap buffer (after ReleaseImage). For tests.
void FreeHeapBufferForTesting();

}  // namespace shell
