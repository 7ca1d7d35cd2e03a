// Module wbfbstat: the service-mode preparation of an update and the test of the new software, over
// the phone's service link (bfb/).
//
// PrepareUpdateConcept asks the phone's running software to restart into its update loader: it makes
// sure the phone answers in BFB mode, reads its supply voltage and identity, shows the shell both
// identities, writes the update concept record into the phone's EEPROM emulation and asks for the
// customer reboot at the speed of the coming update. It leaves its outcome in the instance's
// `instance mode` (1 started or failed early, 2 the phone restarts into its loader, 3 manual update
// mode). TestNewMobileSw checks after an update that the new software answers and switches it off.
//
// Results: 1 for success, 0 for failure. A failure is recorded before the call returns: error number
// on the port slot (source "wbfbstat"), then the code in the instance's error list.
//
// Threads: both entry points run on the caller's thread and call the service callbacks and
// OnSoftwareInfo there. They keep no state of their own.
#pragma once

#include <cstdint>

#include "bfb/bfb_service.h"
#include "bfb/wcom.h"
#include "brlplib/shardsrc/swupwork.h"
#include "image/software_identity.h"
#include "image/xbi.h"

namespace brl {

// The speed at which both entry points open the service link.
inline constexpr std::uint32_t kServiceLinkSpeed = 57600;

// Pauses: before the voltage is read, and between the steps of the new-software test.
inline constexpr std::uint32_t kBeforeVoltageMs = 1500;
inline constexpr std::uint32_t kTestStepPauseMs = 300;

// Step totals of the service callbacks.
inline constexpr std::uint16_t kServiceStepTotal = 7;
inline constexpr std::uint16_t kTestStepTotal = 5;

// Service information requests: a frame of type 0x0E whose first payload byte is the request number;
// the answer repeats the number in its first payload byte.
inline constexpr std::uint8_t kRequestVoltage = 0x02;
inline constexpr std::uint8_t kRequestSvn = 0x03;
inline constexpr std::uint8_t kRequestProductType = 0x07;
inline constexpr std::uint8_t kRequestCompileDate = 0x08;
inline constexpr std::uint8_t kRequestCustomerReboot = 0x20;

// SW types that can be updated by the phone's own restart: 0 "MobSw" and 3 "Code Only".
inline constexpr std::uint8_t kSwTypeMobSw = 0;
inline constexpr std::uint8_t kSwTypeCodeOnly = 3;

// Error numbers of the slot's last-error record.
inline constexpr std::int32_t kErrNumNoServiceCallbacks = 100;
inline constexpr std::int32_t kErrNumServiceOpen = 101;
inline constexpr std::int32_t kErrNumNoPing = 102;
inline constexpr std::int32_t kErrNumNewConcept = 104;
inline constexpr std::int32_t kErrNumSwType = 105;

// Codes of the error list.
inline constexpr std::uint32_t kErrNoServiceCallbacks = 0x500;  // "No CallBackFunctions for BFB-Lib installed"
inline constexpr std::uint32_t kErrServiceOpen = 0x501;         // "Could not open Comport for BFB-Lib, ..."
inline constexpr std::uint32_t kErrNoPing = 0x503;              // "Could not Ping Mobile"
inline constexpr std::uint32_t kErrSwType = 0x504;              // "This file can't be updated with new concept"
inline constexpr std::uint32_t kErrNewConcept = 0x505;          // "No answer from Mobile, maybe not with ..."
inline constexpr std::uint32_t kErrCustomerReboot = 0x507;      // "Error on requesting customer reboot"

// The record the caller hands to PrepareUpdateConcept. Its first field is the phone's supply voltage in
// millivolts: 0 until the voltage has been read.
struct ServiceStatusRecord {
  std::uint16_t voltageMv = 0;
};

// --- Entry points ------------------------------------------------------------------------------------

// Prepares the phone on port slot `slot` for an update at `speed` (see above). 1 = the phone is
// restarting into its loader; 0 = failure (instance mode 1, or 3 when the phone answered neither ping;
// unchanged when OnServiceStep is not registered).
int PrepareUpdateConcept(std::uint16_t instance, std::int32_t slot, ServiceStatusRecord& status, std::uint32_t speed);

// 1 = the new software answered a ping (after SetBfbMode if need be) and was told to switch off.
int TestNewMobileSw(std::uint16_t instance, std::int32_t slot);

// --- Steps of PrepareUpdateConcept, on an open service port ------------------------------------------

// The supply voltage in millivolts; 0 when the phone does not answer.
std::uint16_t GetMobileVoltage(bfb::WComHandle handle);

// Reads SVN, product type and compile date of the phone into a zeroed identity, fills the image's
// identity from the image and hands both to OnSoftwareInfo (when registered). 0 when the callback
// returned 0, else 1. Records no error of its own.
int EarlyConsistenceCheck(bfb::WComHandle handle, std::uint16_t instance);

// Reads the phone's update concept record. 0 when it holds a valid record and the EES status is not 0;
// otherwise writes the new record (BuildUpdateConceptRecord) and returns the write's result.
int StartUpdateConcept(bfb::WComHandle handle);

// Sends the customer reboot (0x20, 0x00, the speed as 32 bits little-endian) and waits for its answer.
// 0 after adding 0x507 to the instance's list when the write fails or no answer comes.
int RequestCustomerReboot(bfb::WComHandle handle, std::uint16_t instance, std::uint32_t speed);

// The new update concept record for the image `header`:
//   0      0xFF (also the block attribute)      1      marker 0xA7
//   2-7    tag 19's hour, minute, second, year, month, day, each two-digit field as a number
//   8      the SVN's low byte                   9-10   tag 27's bits 15-8, then bits 7-0
//   11-12  the library version 2, 30           13-21  bytes 2-10 of `previous`, or 0xFF without one
//   22-62  0xFF                                 63     XOR of bytes 0 to 62
// `previous` is the record the phone held; nullptr when it held no valid one.
bfb::UpdateConceptRecord BuildUpdateConceptRecord(const image::XbiHeader& header,
                                                  const bfb::UpdateConceptRecord* previous);

}  // namespace brl
