// The library's entry points and the manual-update-mode connect operation, with the real serial driver
// over pseudo-terminals.

#include "brlplib/shardsrc/swupwork.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/manual_connect.h"
#include "brlplib/shardsrc/trace.h"
#include "brlupser/wseril1.h"
#include "platform/serial_port.h"
#include "tests/brlplib/trace_capture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::PtyPeer;

// Runs each test in its own temporary directory with driver, library, error and trace state reset
// on both sides. Tests that need an initialised library call InitLibrary themselves, because
// several of them check what holds before it.
class LibraryInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }

  static void ResetAll() {
    // The error lists and the trace are reset after the driver and the library, so anything those
    // two resets might record is gone as well when a test starts counting.
    brl::ComResetForTesting();
    brl::ResetLibraryForTesting();
    brl::ResetErrorRecordingForTesting();
    brl::ResetTraceForTesting();
  }

  // Sends the file trace of all instances to the captured stream.
  void CaptureTrace() {
    // All instances share one stream, so a test can search for a line without knowing which
    // instance wrote it.
    for (std::uint16_t instance = 0; instance < brl::kTraceInstanceCount; ++instance) {
      brl::SetTraceFile(instance, trace_.get());
    }
    brl::SetFileTrace({true, 3, 0xFFFF});
  }

  // Adds up the entries of all lists, so 0 means that no list received one. The error numbers kept
  // per slot are not included; a failure recorded only there leaves this total unchanged.
  static std::uint32_t TotalErrors() {
    std::uint32_t total = 0;
    for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) total += brl::ErrorCount(instance);
    return total;
  }

  static brl::VersionRecord FilledRecord(std::uint32_t size) {
    brl::VersionRecord record;
    // The filling makes any byte the library writes visible, also a zero. The size is set
    // afterwards because memset would overwrite it; 140 is the size the library accepts.
    std::memset(&record, 0x5C, sizeof record);
    record.size = size;
    return record;
  }

  // The order of these members matters: cwd_ is built from dir_, and as members are destroyed in
  // reverse, cwd_ goes before the directory it refers to.
  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_{dir_.Path()};
  brltest::CapturedStream trace_;
};

TEST_F(LibraryInterfaceTest, RefusedInterfaceVersionRefusesTheVersionQuery) {
  EXPECT_EQ(brl::InitLibrary(1, 30), 0);
  EXPECT_FALSE(brl::IsLibraryInitialised());

  brl::VersionRecord record = FilledRecord(140);
  const brl::VersionRecord before = record;
  EXPECT_EQ(brl::GetLibraryVersion(&record, 0), 0);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  // The refusal is not tied to one instance, so code 0x617 appears once in each list and error
  // number 600 in each slot. The record of the caller stays byte for byte as it was.
  for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) {
    EXPECT_EQ(brl::GetLastErrorEntry(instance).code, 0x617u);
    EXPECT_STREQ(brl::GetLastErrorEntry(instance).paramTypes, "");
    EXPECT_EQ(brl::ErrorCount(instance), 1);
  }
  for (std::int32_t slot = 0; slot < brl::kSlotCount; ++slot) {
    EXPECT_EQ(brl::GetErrorNumber(slot), 600) << slot;
    EXPECT_STREQ(brl::GetLastErrorRecord(slot).sourceFile, "swupwork");
  }
}

TEST_F(LibraryInterfaceTest, LaterRefusedInitialisationRefusesAgain) {
  ASSERT_EQ(brl::InitLibrary(1, 29), 1);
  brl::VersionRecord record = FilledRecord(140);
  EXPECT_EQ(brl::GetLibraryVersion(&record, 0), 1);
  // Only 1.29 is accepted here: a different major number fails with the right minor one, and 1.28
  // fails although it is older. A refused call also withdraws an earlier acceptance, so the
  // version query stops working.
  for (const auto& [major, minor] : {std::pair{0, 29}, std::pair{2, 29}, std::pair{1, 28}}) {
    EXPECT_EQ(brl::InitLibrary(static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor)), 0);
    EXPECT_EQ(brl::GetLibraryVersion(&record, 0), 0);
    EXPECT_EQ(brl::GetLastErrorEntry(3).code, 0x617u);
  }
}

TEST_F(LibraryInterfaceTest, AcceptedInitialisationResetsTheUpdateState) {
  // The modes are set to 3 first, since a reset to 0 could not be seen on instances that already
  // have 0. The connect operation is null until an initialisation is accepted.
  for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) brl::SetInstanceMode(instance, 3);
  EXPECT_EQ(brl::GetConnectOperation(), nullptr);

  EXPECT_EQ(brl::InitLibrary(1, 29), 1);
  EXPECT_TRUE(brl::IsLibraryInitialised());
  EXPECT_EQ(brl::GetConnectOperation(), &brl::OpenManualUpdatePort);
  for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) {
    EXPECT_EQ(brl::GetInstanceMode(instance), 0);
  }
  EXPECT_EQ(brl::SetLibraryMode(1), 1);
  EXPECT_EQ(brl::GetLibraryMode(), 1);
  EXPECT_EQ(TotalErrors(), 0u);
}

TEST_F(LibraryInterfaceTest, InitLibrarySwitchesOnTheTraceTheEnvironmentAsksFor) {
  const std::filesystem::path file = dir_ / "trace.txt";
  ::setenv(brl::kTraceEnvironmentVariable, file.c_str(), 1);
  // The variable belongs to the whole process, so it is set just for this call and removed before
  // any check. Otherwise later tests that call InitLibrary would switch on the file trace too.
  const int result = brl::InitLibrary(1, 29);
  ::unsetenv(brl::kTraceEnvironmentVariable);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(brl::FileTrace().on);
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(LibraryInterfaceTest, VersionOfTheLibrary) {
  ASSERT_EQ(brl::InitLibrary(1, 29), 1);
  brl::VersionRecord record = FilledRecord(140);
  ASSERT_EQ(brl::GetLibraryVersion(&record, 0), 1);
  EXPECT_EQ(record.size, 140u);
  EXPECT_STREQ(record.name, "Main-DLL for SW-Update");
  EXPECT_EQ(record.major, 2u);
  EXPECT_EQ(record.minor, 30u);
  // The date text starts at offset 2, and the two bytes before it are not written. A caller that
  // reads buildDate from its start sees its own old bytes there.
  EXPECT_EQ(record.buildDate[0], 0x5C);  // the first two bytes stay as the caller left them
  EXPECT_EQ(record.buildDate[1], 0x5C);
  EXPECT_STREQ(record.buildDate + 2, "Nov 18 2002");
  EXPECT_NE(std::memchr(record.author, '\0', sizeof record.author), nullptr);
  EXPECT_NE(record.author[0], '\0');
  EXPECT_EQ(TotalErrors(), 0u);

  // A record of the wrong size is left untouched and nothing is recorded.
  for (const std::uint32_t size : {139u, 141u}) {
    // 139 and 141 lie on either side of the accepted 140, so the size has to match exactly; a
    // larger record is refused as well.
    brl::VersionRecord wrong = FilledRecord(size);
    const brl::VersionRecord before = wrong;
    EXPECT_EQ(brl::GetLibraryVersion(&wrong, 0), 0);
    EXPECT_EQ(std::memcmp(&wrong, &before, sizeof wrong), 0);
  }
  EXPECT_EQ(brl::GetLibraryVersion(nullptr, 0), 0);
  EXPECT_EQ(TotalErrors(), 0u);
}

TEST_F(LibraryInterfaceTest, VersionOfTheSerialLayerAndAbsentComponents) {
  ASSERT_EQ(brl::InitLibrary(1, 29), 1);
  brl::VersionRecord record = FilledRecord(140);
  ASSERT_EQ(brl::GetLibraryVersion(&record, 1), 1);
  EXPECT_STREQ(record.name, "Serial Low-DLL");
  EXPECT_EQ(record.major, 1u);
  EXPECT_EQ(record.minor, 35u);
  EXPECT_STREQ(record.buildDate + 2, "Nov 18 2002");

  // An absent component is an ordinary answer and not an error: the result is 0, the record stays
  // untouched and no list gains an entry.
  for (const std::int32_t component : {2, 3, 4, -1}) {
    brl::VersionRecord other = FilledRecord(140);
    const brl::VersionRecord before = other;
    EXPECT_EQ(brl::GetLibraryVersion(&other, component), 0) << component;
    EXPECT_EQ(std::memcmp(&other, &before, sizeof other), 0) << component;
  }
  EXPECT_EQ(TotalErrors(), 0u);

  // The same wrong size that component 0 refuses silently is recorded for component 1, with code
  // 0x200 in the lists of all instances.
  brl::VersionRecord wrong = FilledRecord(139);
  EXPECT_EQ(brl::GetLibraryVersion(&wrong, 1), 0);
  for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) {
    EXPECT_EQ(brl::GetLastErrorEntry(instance).code, 0x200u);
  }
}

// Ten distinct functions, so that a slot mix-up shows.
void ConnectProgress(std::uint16_t, std::uint16_t, std::uint16_t) {}
void LoaderStart(std::uint16_t) {}
void LoaderProgress(std::uint16_t, std::uint32_t) {}
void FlashCode(std::uint16_t, std::uint16_t, const char*) {}
void EraseProgress(std::uint16_t, std::uint16_t, std::uint16_t) {}
void TransferSize(std::uint16_t, std::uint32_t) {}
void TransferProgress(std::uint16_t, std::uint32_t) {}
void UpdateDone(std::uint16_t) {}
void UpdateError(std::uint16_t) {}
int ConsistencyQuery(std::uint16_t, const image::SoftwareIdentity*, const image::SoftwareIdentity*, std::uint16_t) {
  return 1;
}
int SoftwareInfo(std::uint16_t, const image::SoftwareIdentity*, const image::SoftwareIdentity*) { return 1; }
int ServiceStep(std::uint16_t instance, std::uint16_t, std::uint16_t) { return instance; }
void TestStep(std::uint16_t, std::uint16_t, std::uint16_t) {}

TEST_F(LibraryInterfaceTest, RegistrationsKeepTheirFunctionsInSlotOrder) {
  EXPECT_FALSE(brl::UpdateCallbacksRegistered());
  // Several of these functions share a signature, for example LoaderProgress, TransferSize and
  // TransferProgress. The compiler would accept them in swapped order, so each pointer is compared
  // on its own.
  brl::RegisterUpdateCallbacks(&ConnectProgress, &LoaderStart, &LoaderProgress, &FlashCode, &EraseProgress,
                               &TransferSize, &TransferProgress, &UpdateDone, &UpdateError, &ConsistencyQuery);
  EXPECT_TRUE(brl::UpdateCallbacksRegistered());
  const brl::UpdateCallbacks callbacks = brl::GetUpdateCallbacks();
  EXPECT_EQ(callbacks.onConnectProgress, &ConnectProgress);
  EXPECT_EQ(callbacks.onLoaderStart, &LoaderStart);
  EXPECT_EQ(callbacks.onLoaderProgress, &LoaderProgress);
  EXPECT_EQ(callbacks.onFlashCode, &FlashCode);
  EXPECT_EQ(callbacks.onEraseProgress, &EraseProgress);
  EXPECT_EQ(callbacks.onTransferSize, &TransferSize);
  EXPECT_EQ(callbacks.onTransferProgress, &TransferProgress);
  EXPECT_EQ(callbacks.onUpdateDone, &UpdateDone);
  EXPECT_EQ(callbacks.onUpdateError, &UpdateError);
  EXPECT_EQ(callbacks.onConsistencyQuery, &ConsistencyQuery);

  // The second argument is kept as the check point value. Registering the same function again with
  // 7 replaces the 0.
  brl::RegisterInfoCallback(&SoftwareInfo, 0);
  EXPECT_EQ(brl::GetSoftwareInfoCallback(), &SoftwareInfo);
  EXPECT_EQ(brl::GetCheckPointValue(), 0);
  brl::RegisterInfoCallback(&SoftwareInfo, 7);
  EXPECT_EQ(brl::GetCheckPointValue(), 7);
  brl::RegisterServiceCallbacks(&ServiceStep, &TestStep);
  EXPECT_EQ(brl::GetServiceStepCallback(), &ServiceStep);
  EXPECT_EQ(brl::GetTestStepCallback(), &TestStep);

  // Stored without any test: a registration of nothing is kept as such.
  brl::RegisterUpdateCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
  // The flag tells that a registration took place, not that the pointers can be called. Code that
  // uses the callbacks has to test each one for null.
  EXPECT_TRUE(brl::UpdateCallbacksRegistered());
  EXPECT_EQ(brl::GetUpdateCallbacks().onUpdateDone, nullptr);
}

TEST_F(LibraryInterfaceTest, UpdateSoftwareLookupNeedsLibraryModeOne) {
  // The refused modes come first because a successful lookup installs the connect operation, and
  // the null check would fail from then on. A refusal gives 0 without recording an error.
  for (const std::int32_t mode : {0, 2, -1}) {
    brl::SetLibraryMode(mode);
    EXPECT_EQ(brl::LookUpUpdateSoftware("Q83", 0x1A), 0) << mode;
    EXPECT_EQ(brl::GetConnectOperation(), nullptr) << mode;
  }
  brl::SetLibraryMode(1);
  EXPECT_EQ(brl::LookUpUpdateSoftware("Q83", 0x1A), 1);
  EXPECT_EQ(brl::GetConnectOperation(), &brl::OpenManualUpdatePort);
  EXPECT_EQ(TotalErrors(), 0u);
}

TEST_F(LibraryInterfaceTest, LibraryVersionLimit) {
  struct Case {
    std::uint32_t required;
    int expected;
  };
  // The limit fits version 2.30 counted as 2 * 100 + 30 = 230: a requirement up to 230 is met and
  // 231 is not. The largest 32-bit value checks that the comparison is unsigned, as -1 would pass.
  for (const Case& c : {Case{0, 1}, Case{229, 1}, Case{230, 1}, Case{231, 0}, Case{9999, 0}, Case{0xFFFFFFFF, 0}}) {
    EXPECT_EQ(brl::CheckLibraryVersionLimit(c.required), c.expected) << c.required;
  }
  EXPECT_EQ(TotalErrors(), 0u);
}

TEST_F(LibraryInterfaceTest, TestComPortOpensAndClosesAFreePort) {
  PtyPeer peer("COM3");
  // Slots count from 0 and port names from 1, so slot 2 stands for COM3.
  EXPECT_EQ(brl::TestComPort(2, 115200), 1);
  EXPECT_FALSE(brl::ComIsOpen(2));
  EXPECT_EQ(TotalErrors(), 0u);
  // Closed for real: an exclusive holder can take the device.
  platform::SerialPort other;
  EXPECT_EQ(other.OpenDevice(peer.SlavePath(), platform::ShareMode::Exclusive), platform::SerialError::Ok);
}

TEST_F(LibraryInterfaceTest, TestComPortLeavesAPortTheDriverHoldsOpen) {
  PtyPeer peer("COM3");
  ASSERT_EQ(brl::ComOpen(2, 115200, 0), 1);
  // An unchanged handle shows that the port was not closed and reopened behind the holder's back,
  // and the byte written below shows that the connection still carries data. The 0x100 lands in
  // list 0 because slot 2 is not bound.
  const int handle = brl::ComNativeHandle(2);
  EXPECT_EQ(brl::TestComPort(2, 115200), 0);
  EXPECT_TRUE(brl::ComIsOpen(2));
  EXPECT_EQ(brl::ComNativeHandle(2), handle);
  EXPECT_EQ(brl::GetLastErrorEntry(0).code, 0x100u);
  EXPECT_EQ(brl::ComWriteByte(2, 0x61), 1);
  EXPECT_TRUE(peer.Expect(testsupport::Bytes{0x61}));
}

TEST_F(LibraryInterfaceTest, TestComPortFailsForAPortThatCannotBeOpened) {
  PtyPeer peer("COM3");
  EXPECT_EQ(brl::TestComPort(5, 115200), 0);
  EXPECT_FALSE(brl::ComIsOpen(5));
  // The failed open, then the closing of the slot that is not open.
  ASSERT_EQ(brl::ErrorCount(0), 2);
  EXPECT_EQ(brl::GetErrorEntry(0, 1).code, 0x109u);
  EXPECT_EQ(brl::GetErrorEntry(0, 2).code, 0x103u);

  // A port refused at its line settings is closed as well.
  EXPECT_EQ(brl::ComOpen(2, 115200, 1), 0);
  EXPECT_FALSE(brl::ComIsOpen(2));
  EXPECT_EQ(brl::TestComPort(2, 115200), 1);
}

TEST_F(LibraryInterfaceTest, ManualConnectRefusedOutsideManualUpdateMode) {
  PtyPeer peer("COM3");
  ASSERT_EQ(brl::InitLibrary(1, 29), 1);
  const brl::ConnectOperation connect = brl::GetConnectOperation();
  ASSERT_NE(connect, nullptr);
  for (const std::int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    brl::SetInstanceMode(0, mode);
    // -7 is a value the call is not expected to produce, so finding it again proves that a refused
    // precheck leaves outcome alone. The refusal is noted in the slot record and not in an error
    // list, so a caller that looks only at ErrorCount would miss it.
    std::int32_t outcome = -7;
    EXPECT_EQ(connect(&outcome, 0, 2, 115200, &ConnectProgress), 0);
    EXPECT_EQ(outcome, -7);
    EXPECT_EQ(brl::GetErrorNumber(2), 1);
    EXPECT_STREQ(brl::GetLastErrorRecord(2).sourceFile, "swupwork");
    EXPECT_STREQ(brl::GetLastErrorRecord(2).additionalInfo,
                 "Cannot init manual update mode, precheck condition failed");
    EXPECT_EQ(TotalErrors(), 0u);
    EXPECT_FALSE(brl::ComIsOpen(2));
  }
}

TEST_F(LibraryInterfaceTest, ManualConnectOpensAt115200WhateverSpeedIsHandedIn) {
  PtyPeer peer("COM3");
  CaptureTrace();
  ASSERT_EQ(brl::InitLibrary(1, 29), 1);
  // The mode has to be set after InitLibrary, because an accepted initialisation puts all modes
  // back to 0 and the connect would then be refused.
  brl::SetInstanceMode(0, 3);
  std::int32_t outcome = 0;
  ASSERT_EQ(brl::GetConnectOperation()(&outcome, 0, 2, 57600, nullptr), 1);
  EXPECT_EQ(outcome, 3);
  EXPECT_TRUE(brl::ComIsOpen(2));
  EXPECT_EQ(brl::ComLineSettingsOf(2).baudRate, 115200u);
  // A second, shared handle asks the device itself for its speed, so the check does not rest on
  // what the driver remembers of its settings. The 57600 handed in must not show up in either
  // place.
  platform::SerialPort probe;
  ASSERT_EQ(probe.OpenDevice(peer.SlavePath(), platform::ShareMode::Shared), platform::SerialError::Ok);
  std::uint32_t speed = 0;
  ASSERT_EQ(probe.Speed(speed), platform::SerialError::Ok);
  EXPECT_EQ(speed, 115200u);
  EXPECT_NE(trace_.Text().find("Opening Comport 3 with Speed 115200\n"), std::string::npos) << trace_.Text();
  EXPECT_EQ(TotalErrors(), 0u);
}

TEST_F(LibraryInterfaceTest, ManualConnectOnAPortAlreadyOpenFailsWith0xA00) {
  PtyPeer peer("COM3");
  CaptureTrace();
  ASSERT_EQ(brl::InitLibrary(1, 29), 1);
  // With slot 2 bound to instance 1, the driver's error and the one of the connect operation both
  // go to list 1, and list 0 stays empty. The mode belongs to the instance, so it is set for 1 as
  // well.
  brl::BindSlot(2, 1);
  brl::SetInstanceMode(1, 3);
  ASSERT_EQ(brl::ComOpen(2, 115200, 0), 1);

  std::int32_t outcome = 0;
  EXPECT_EQ(brl::OpenManualUpdatePort(&outcome, 1, 2, 57600, nullptr), 0);
  // outcome is written although the call failed, with the same 3 as after a successful connect.
  // Only the return value tells the two apart.
  EXPECT_EQ(outcome, 3);
  ASSERT_EQ(brl::ErrorCount(1), 2);
  // The driver's cause comes first as 0x100, then the connect operation adds 0xA00. Its parameters
  // are the port number, slot 2 + 1 = 3, and the speed really used, 115200 instead of the 57600
  // passed in.
  EXPECT_EQ(brl::GetErrorEntry(1, 1).code, 0x100u);
  const brl::ErrorEntry& entry = brl::GetLastErrorEntry(1);
  EXPECT_EQ(entry.code, 0xA00u);
  EXPECT_STREQ(entry.paramTypes, "dd");
  EXPECT_EQ(entry.numbers[0], 3u);
  EXPECT_EQ(entry.numbers[1], 115200u);
  EXPECT_EQ(brl::ErrorCount(0), 0);
  EXPECT_EQ(brl::GetErrorNumber(2), 1);
  EXPECT_STREQ(brl::GetLastErrorRecord(2).additionalInfo, "Opening Comport 3 with Speed 115200 Baud not possible");
  EXPECT_NE(trace_.Text().find("Not possible to open Comport\n"), std::string::npos);
  EXPECT_TRUE(brl::ComIsOpen(2));  // the holder keeps its port
}

}  // namespace
