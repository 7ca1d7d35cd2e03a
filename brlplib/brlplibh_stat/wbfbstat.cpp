/*
 * Drives a phone over its service link, once to get it ready for an update and once to test it
 * afterwards. Both entry points fetch their step callback first and give up without one, then open
 * the port, ping, switch the phone to BFB mode if the first ping fails, and close the port on
 * every path that opened it. Preparation then runs strictly in order: voltage, optional identity
 * check, update concept record, reboot request. Short queries share one request helper that strips
 * the repeated request number. Failures go both to the slot's last-error record and to the
 * instance's error list.
 */
#include "brlplib/brlplibh_stat/wbfbstat.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bfb/bfb_frame.h"
#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/trace.h"
#include "platform/clock.h"

namespace brl {
namespace {

// The last-error record keeps this pointer rather than a copy of the text, so the array must live
// as long as the process.
constexpr char kModule[] = "wbfbstat";
constexpr char kBannerRule[] = "********************************************************\n";

// The data bytes of a service answer: the payload after the repeated request number.
using AnswerData = std::uint8_t[bfb::kBfbMaxPayload - 1];

// The text goes through "%s", so a percent sign in it would be printed and not taken as a
// conversion.
void Step(std::uint16_t instance, const char* text) {
  TraceOut(instance, kTraceLevelStep, kTraceCatService, "%s", text);
}

void WriteBanner(std::uint16_t instance) {
  const std::tm now = platform::LocalTime(platform::CurrentClock().Now());
  TraceOut(instance, kTraceLevelAnswer, kTraceCatService, "%s", kBannerRule);
  TraceOut(instance, kTraceLevelAnswer, kTraceCatService, "Starting new Update \n");
  // tm_mon counts from 0 and tm_year from 1900, so a tm_mon of 0 prints as 01 and a tm_year of 100
  // as 2000.
  TraceOut(instance, kTraceLevelAnswer, kTraceCatService, "on : %02d.%02d.%04d , %02d:%02d:%02d\n", now.tm_mday,
           now.tm_mon + 1, now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec);
  TraceOut(instance, kTraceLevelAnswer, kTraceCatService, "%s", kBannerRule);
}

// Feeds two stores with different keys: the record belongs to the port slot, the list to the
// update instance. The caller passes its own __LINE__, so the record names the place that failed
// and not this helper.
void RecordFailure(std::uint16_t instance, std::int32_t slot, std::int32_t errorNumber, std::uint32_t code,
                   std::int32_t line) {
  SetErrorNumber(slot, errorNumber, kModule, line);
  AddError(instance, code, "");
}

// Sends service request `number` and waits for its answer. Returns how many data bytes followed the
// repeated number (0: no answer, or an answer without data). `data` is zeroed first, so bytes that the
// answer did not bring read as 0 rather than as what an earlier answer left.
std::size_t ServiceRequest(bfb::WComHandle handle, std::uint8_t number, AnswerData& data) {
  std::memset(data, 0, sizeof data);
  if (bfb::WComWrite(handle, bfb::kBfbTypeService, 1, &number) != 1) return 0;
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t payload[bfb::kBfbMaxPayload] = {};
  // The length test also protects the subtraction below: an empty payload would wrap the unsigned
  // count to a huge value.
  if (bfb::BfbWaitFrame(handle, bfb::kBfbTypeService, number, &type, &length, payload) != 1 || length < 1) return 0;
  const std::size_t count = static_cast<std::size_t>(length) - 1;
  // Skips the repeated request number. A payload of 3 bytes gives 2 data bytes, and a full payload
  // fills the data array exactly, since that is one byte shorter.
  std::memcpy(data, payload + 1, count);
  return count;
}

// Copies at most `count` characters (and at most fieldSize - 1, stopping at a zero byte) into a text
// field and ends the text there.
void CopyText(char* field, std::size_t fieldSize, const std::uint8_t* characters, std::size_t count) {
  // The field must hold at least one byte, because the terminator is written even when nothing is
  // copied. Testing length + 1 keeps room for it: a field of 9 takes at most 8 characters.
  std::size_t length = 0;
  while (length < count && length + 1 < fieldSize && characters[length] != 0) ++length;
  std::memcpy(field, characters, length);
  field[length] = '\0';
}

// The two-digit field at `at` of a "hh:mm:ss" or "dd.mm.yy" text as a number: its leading decimal
// digits (0 when the text has none there).
std::uint8_t TwoDigitField(const char* text, std::size_t textSize, std::size_t at) {
  // The text may fill its field without a zero byte, so the search for its end is bounded by the
  // field size.
  const std::size_t length = strnlen(text, textSize);
  unsigned value = 0;
  // For "09:45:07" and position 3 the loop takes '4' and '5' and returns 45. A non-digit ends it
  // early, so "7:" at position 0 gives 7. Two digits reach at most 99, which fits the byte.
  for (std::size_t i = at; i < at + 2 && i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return static_cast<std::uint8_t>(value);
}

// Steps 5 to 12 of the preparation on the open port; false after a failure (recorded).
bool PrepareOnPort(bfb::WComHandle handle, std::uint16_t instance, std::int32_t slot, ServiceStatusRecord& status,
                   std::uint32_t speed, ServiceStepCallback onServiceStep) {
  // Reported step numbers have gaps: 1, 5 and 7 come on a full run, 2 only after a failed first
  // ping and 6 only when the identity check runs.
  onServiceStep(instance, kServiceStepTotal, 1);

  Step(instance, "BFB : pinging mobile\n");
  if (bfb::BfbPing(handle) != 1) {
    Step(instance, "BFB : setting BFB-Mode\n");
    // The result is not looked at; the second ping decides whether the phone can be reached.
    bfb::SetBfbMode(handle);
    Step(instance, "BFB : next ping \n");
    onServiceStep(instance, kServiceStepTotal, 2);
    if (bfb::BfbPing(handle) != 1) {
      SetInstanceMode(instance, kInstanceModeManual);
      RecordFailure(instance, slot, kErrNumNoPing, kErrNoPing, __LINE__);
      return false;
    }
  }

  platform::CurrentClock().SleepMs(kBeforeVoltageMs);
  Step(instance, "BFB : getting voltage\n");
  onServiceStep(instance, kServiceStepTotal, 5);
  // A reading of 0 does not stop the preparation; it only stays in the status record for the
  // caller.
  status.voltageMv = GetMobileVoltage(handle);

  // The check runs before anything is written to the phone, so a refusal leaves the phone's update
  // concept record as it was.
  if (GetSoftwareInfoCallback() != nullptr && GetCheckPointValue() == 0) {
    Step(instance, "BFB : early consistence check\n");
    onServiceStep(instance, kServiceStepTotal, 6);
    // A refusal is the shell's decision: no error entry of its own.
    if (EarlyConsistenceCheck(handle, instance) == 0) return false;
  }

  Step(instance, "BFB : starting new Update-Concept\n");
  if (StartUpdateConcept(handle) == 0) {
    RecordFailure(instance, slot, kErrNumNewConcept, kErrNewConcept, __LINE__);
    return false;
  }
  // On failure the list gets two entries: the request itself adds kErrCustomerReboot, then
  // kErrNewConcept follows and becomes the most recent one.
  if (RequestCustomerReboot(handle, instance, speed) == 0) {
    RecordFailure(instance, slot, kErrNumNewConcept, kErrNewConcept, __LINE__);
    return false;
  }

  // Set only once the phone has answered the reboot request; the failures after a successful ping
  // leave the mode at started.
  SetInstanceMode(instance, kInstanceModeLoaderRestart);
  onServiceStep(instance, kServiceStepTotal, 7);
  return true;
}

}  // namespace

int PrepareUpdateConcept(std::uint16_t instance, std::int32_t slot, ServiceStatusRecord& status, std::uint32_t speed) {
  // Cleared before any check, so a caller never sees a voltage left from an earlier run, whichever
  // step fails.
  status.voltageMv = 0;
  const ServiceStepCallback onServiceStep = GetServiceStepCallback();
  if (onServiceStep == nullptr) {
    RecordFailure(instance, slot, kErrNumNoServiceCallbacks, kErrNoServiceCallbacks, __LINE__);
    return 0;
  }
  SetInstanceMode(instance, kInstanceModeStarted);
  WriteBanner(instance);

  // Checked before the port is opened, so an image of another type causes no traffic to the phone.
  const std::uint8_t swType = image::GetXbiHeader().swType;
  if (swType != kSwTypeMobSw && swType != kSwTypeCodeOnly) {
    RecordFailure(instance, slot, kErrNumSwType, kErrSwType, __LINE__);
    return 0;
  }

  Step(instance, "BFB : opening comport\n");
  bool succeeded = false;
  // The slot serves directly as the port index. WComOpen accepts 0 to 8, so slots 9 to 11 end in
  // the open error.
  const bfb::WComHandle handle = bfb::WComOpen(slot, kServiceLinkSpeed);
  if (handle == bfb::kWComInvalidHandle) {
    RecordFailure(instance, slot, kErrNumServiceOpen, kErrServiceOpen, __LINE__);
  } else {
    // The steps return a bool instead of leaving this function, so the one WComClose below covers
    // their success and all their failures.
    succeeded = PrepareOnPort(handle, instance, slot, status, speed, onServiceStep);
    Step(instance, "BFB : Closing comport\n");
    bfb::WComClose(handle);
  }

  if (succeeded) {
    Step(instance, "BFB : ready and true\n");
    return 1;
  }
  Step(instance, "BFB : ready and false\n");
  return 0;
}

int TestNewMobileSw(std::uint16_t instance, std::int32_t slot) {
  const TestStepCallback onTestStep = GetTestStepCallback();
  if (onTestStep == nullptr) {
    RecordFailure(instance, slot, kErrNumNoServiceCallbacks, kErrNoServiceCallbacks, __LINE__);
    return 0;
  }

  bool succeeded = false;
  platform::Clock& clock = platform::CurrentClock();
  const bfb::WComHandle handle = bfb::WComOpen(slot, kServiceLinkSpeed);
  if (handle == bfb::kWComInvalidHandle) {
    RecordFailure(instance, slot, kErrNumServiceOpen, kErrServiceOpen, __LINE__);
  } else {
    onTestStep(instance, kTestStepTotal, 1);
    clock.SleepMs(kTestStepPauseMs);
    onTestStep(instance, kTestStepTotal, 2);
    bool answered = bfb::BfbPing(handle) == 1;
    if (!answered) {
      bfb::SetBfbMode(handle);
      clock.SleepMs(kTestStepPauseMs);
      // Step 3 is reported only when the first ping failed; a phone that answers at once goes from
      // 2 to 4.
      onTestStep(instance, kTestStepTotal, 3);
      answered = bfb::BfbPing(handle) == 1;
      if (!answered) RecordFailure(instance, slot, kErrNumNoPing, kErrNoPing, __LINE__);
    }
    if (answered) {
      clock.SleepMs(kTestStepPauseMs);
      onTestStep(instance, kTestStepTotal, 4);
      // The result is ignored, so success rests on the answered ping alone.
      bfb::BfbSwitchOff(handle);  // the phone may go off before it confirms
      succeeded = true;
    }
  }

  // Sent on success and failure alike, even when the port did not open, so the shell sees the last
  // step whenever its callback is registered. The port is still open at this point if it was
  // opened.
  onTestStep(instance, kTestStepTotal, 5);
  if (handle != bfb::kWComInvalidHandle) bfb::WComClose(handle);
  return succeeded ? 1 : 0;
}

std::uint16_t GetMobileVoltage(bfb::WComHandle handle) {
  AnswerData data;
  if (ServiceRequest(handle, kRequestVoltage, data) == 0) return 0;
  // Low byte first: data bytes 0x10 and 0x0E give 0x0E10, which is 3600 mV. If only one byte came,
  // the high byte reads as 0 because the request helper zeroes the array.
  return static_cast<std::uint16_t>(data[0] | (data[1] << 8));
}

int EarlyConsistenceCheck(bfb::WComHandle handle, std::uint16_t instance) {
  SoftwareIdentity imageIdentity{};
  image::FillSoftwareIdentity(imageIdentity);
  SoftwareIdentity phoneIdentity{};
  AnswerData data;

  Step(instance, "BFB : getting SVN\n");
  ServiceRequest(handle, kRequestSvn, data);  // no answer leaves the SVN 0
  std::snprintf(phoneIdentity.productSvn, sizeof phoneIdentity.productSvn, "SVN: %02X", unsigned{data[0]});

  Step(instance, "BFB : getting product type\n");
  std::size_t count = ServiceRequest(handle, kRequestProductType, data);
  // Takes at most 16 characters, fewer if the answer was shorter. No answer gives a count of 0 and
  // so an empty text, and the check carries on with the next request.
  CopyText(phoneIdentity.productType, sizeof phoneIdentity.productType, data, count < 16 ? count : 16);

  Step(instance, "BFB : getting compile date\n");
  count = ServiceRequest(handle, kRequestCompileDate, data);
  CopyText(phoneIdentity.compileDate, sizeof phoneIdentity.compileDate, data, count < 8 ? count : 8);

  const SoftwareInfoCallback onSoftwareInfo = GetSoftwareInfoCallback();
  // Only a registered callback that returns 0 refuses; without a callback the result is 1.
  if (onSoftwareInfo != nullptr && onSoftwareInfo(instance, &phoneIdentity, &imageIdentity) == 0) return 0;
  return 1;
}

int StartUpdateConcept(bfb::WComHandle handle) {
  bfb::UpdateConceptRecord previous{};
  const bool valid = bfb::ReadUpdateConceptRecord(handle, previous) == 1;
  // The status counts only when a valid record was read. With an invalid record a nonzero status
  // does not block, and a fresh record is written without the old data.
  if (valid && bfb::WEesGetStatus() != 0) return 0;
  bfb::UpdateConceptRecord record = BuildUpdateConceptRecord(image::GetXbiHeader(), valid ? &previous : nullptr);
  return bfb::WriteUpdateConceptRecord(handle, record) == 1 ? 1 : 0;
}

int RequestCustomerReboot(bfb::WComHandle handle, std::uint16_t instance, std::uint32_t speed) {
  // The speed travels low byte first: 115200 is 0x0001C200 and is sent as 00 C2 01 00.
  const std::uint8_t request[6] = {kRequestCustomerReboot,
                                   0x00,
                                   static_cast<std::uint8_t>(speed & 0xFF),
                                   static_cast<std::uint8_t>((speed >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((speed >> 16) & 0xFF),
                                   static_cast<std::uint8_t>((speed >> 24) & 0xFF)};
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t payload[bfb::kBfbMaxPayload] = {};
  // The wait starts only if the write succeeded; either failure adds the same code.
  if (bfb::WComWrite(handle, bfb::kBfbTypeService, sizeof request, request) != 1 ||
      bfb::BfbWaitFrame(handle, bfb::kBfbTypeService, kRequestCustomerReboot, &type, &length, payload) != 1) {
    AddError(instance, kErrCustomerReboot, "");
    return 0;
  }
  return 1;
}

bfb::UpdateConceptRecord BuildUpdateConceptRecord(const image::XbiHeader& header,
                                                  const bfb::UpdateConceptRecord* previous) {
  bfb::UpdateConceptRecord record;
  // Presets every byte, so positions not assigned below, such as 22 to 62, hold 0xFF and enter the
  // check byte with that value.
  record.fill(0xFF);
  record[1] = bfb::kUpdateConceptMarker;
  const std::size_t timeSize = sizeof header.secondTime;
  const std::size_t dateSize = sizeof header.secondDate;
  record[2] = TwoDigitField(header.secondTime, timeSize, 0);  // hour
  record[3] = TwoDigitField(header.secondTime, timeSize, 3);  // minute
  record[4] = TwoDigitField(header.secondTime, timeSize, 6);  // second
  // The date text is "dd.mm.yy" but the record wants the year first, so the offsets run backwards:
  // 6, 3, 0.
  record[5] = TwoDigitField(header.secondDate, dateSize, 6);  // year
  record[6] = TwoDigitField(header.secondDate, dateSize, 3);  // month
  record[7] = TwoDigitField(header.secondDate, dateSize, 0);  // day
  record[8] = static_cast<std::uint8_t>(header.svn & 0xFF);
  // High byte first, unlike the speed in the reboot request: a value27 of 0x1234 is stored as
  // 0x12, 0x34.
  record[9] = static_cast<std::uint8_t>((header.value27 >> 8) & 0xFF);
  record[10] = static_cast<std::uint8_t>(header.value27 & 0xFF);
  record[11] = static_cast<std::uint8_t>(kLibraryMajor);
  record[12] = static_cast<std::uint8_t>(kLibraryMinor);
  // Bytes 13 to 21 repeat bytes 2 to 10 of the record the phone held. Without a valid one they stay
  // 0xFF: what a failed or refused read left in its buffer is not the phone's data.
  if (previous != nullptr) {
    // Only one generation is kept: the old record's own bytes 13 to 21 are not carried over.
    for (std::size_t i = 0; i < 9; ++i) record[13 + i] = (*previous)[2 + i];
  }
  std::uint8_t check = 0;
  // Must run after all other bytes are set, as a later change would make the check byte wrong. XOR
  // over all 64 bytes of the finished record gives 0.
  for (std::size_t i = 0; i < 63; ++i) check = static_cast<std::uint8_t>(check ^ record[i]);
  record[63] = check;
  return record;
}

}  // namespace brl
