#include "brlplib/shardsrc/error_list.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "brlplib/shardsrc/error_table.h"
#include "brlplib/shardsrc/trace.h"
#include "tests/brlplib/fresh_diagnostics.h"
#include "tests/brlplib/trace_capture.h"

namespace {

using brltest::CapturedStream;
using brltest::LocalTimePoint;
using brltest::ScopedManualClock;

class ErrorListTest : public brltest::FreshDiagnosticsTest {};

// A caller that passes its own arguments on.
void ForwardError(std::uint16_t instance, std::uint32_t code, const char* types, ...) {
  // types must stay the last named parameter, since va_start begins reading right behind it. After
  // AddErrorV has read args, va_end is all that may follow.
  std::va_list args;
  va_start(args, types);
  brl::AddErrorV(instance, code, types, args);
  va_end(args);
}

// A failure site as the Parts write it.
void FailOnSlot(std::int32_t slot, std::uint32_t code, std::int32_t errorNumber) {
  // The error number goes first because SetErrorNumber clears infoFlag; in the opposite order the
  // text would stay but its flag would read 0. The list entry holds slot + 1, so slot 4 is stored
  // as 5.
  brl::SetErrorNumber(slot, errorNumber, "wseril1", 123);
  brl::SetAdditionalErrorInfo(slot, "failure %d on slot %d", errorNumber, slot);
  brl::AddError(brl::InstanceOfSlot(slot), code, "d", slot + 1);
}

TEST_F(ErrorListTest, EmptyListYieldsCodeZeroWithoutTableRow) {
  for (std::uint16_t instance = 0; instance < 4; ++instance) {
    // Reading an empty list still gives a valid reference. Its code 0 has no table row, so it
    // cannot be mistaken for a recorded error.
    const brl::ErrorEntry& entry = brl::GetLastErrorEntry(instance);
    EXPECT_EQ(entry.code, 0u);
    EXPECT_STREQ(entry.paramTypes, "");
    EXPECT_EQ(brl::ErrorCount(instance), 0);
  }
  EXPECT_EQ(brl::FindErrorRow(0), nullptr);
}

TEST_F(ErrorListTest, SlotBinding) {
  // All rows start with slot 0: slot 0 is instance 0's, every other slot falls back to instance 0.
  EXPECT_EQ(brl::InstanceOfSlot(0), 0);
  EXPECT_EQ(brl::InstanceOfSlot(5), 0);
  brl::BindSlot(5, 2);
  EXPECT_EQ(brl::InstanceOfSlot(5), 2);
  brl::BindSlot(5, 1);  // the first row in order 0 to 3 wins
  EXPECT_EQ(brl::InstanceOfSlot(5), 1);
  // After this call the rows read 7, 5, 5, 0. Slot 0 is therefore first found in row 3, and its
  // instance changes although slot 0 itself was not rebound.
  brl::BindSlot(7, 0);
  EXPECT_EQ(brl::InstanceOfSlot(0), 3);  // rows 2 and 3 still hold slot 0
  brl::BindSlot(9, 4);                    // no instance 4: ignored
  brl::BindSlot(9, 0xFFFF);
  EXPECT_EQ(brl::InstanceOfSlot(9), 0);
}

TEST_F(ErrorListTest, FailureOnBoundSlotGoesToItsInstanceOnly) {
  brl::BindSlot(4, 2);
  FailOnSlot(4, 0x604, 17);
  const brl::LastErrorRecord& record = brl::GetLastErrorRecord(4);
  EXPECT_EQ(record.errorNumber, 17);
  EXPECT_STREQ(record.sourceFile, "wseril1");
  EXPECT_EQ(record.sourceLine, 123);
  EXPECT_STREQ(record.additionalInfo, "failure 17 on slot 4");
  EXPECT_EQ(record.infoFlag, 1u);
  EXPECT_EQ(brl::GetErrorNumber(4), 17);
  EXPECT_EQ(brl::ErrorCount(2), 1);
  EXPECT_EQ(brl::GetLastErrorEntry(2).code, 0x604u);
  EXPECT_EQ(brl::GetLastErrorEntry(2).numbers[0], 5u);
  for (std::uint16_t other : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{3}}) {
    EXPECT_EQ(brl::ErrorCount(other), 0) << other;
  }
  for (std::int32_t slot = 0; slot < 12; ++slot) {
    if (slot != 4) {
      EXPECT_EQ(brl::GetErrorNumber(slot), 0) << slot;
    }
  }
}

TEST_F(ErrorListTest, FailureOnUnboundSlotGoesToInstanceZero) {
  brl::BindSlot(4, 2);
  FailOnSlot(6, 0x103, 3);
  EXPECT_EQ(brl::ErrorCount(0), 1);
  EXPECT_EQ(brl::GetLastErrorEntry(0).code, 0x103u);
  EXPECT_EQ(brl::ErrorCount(2), 0);
}

TEST_F(ErrorListTest, SetErrorNumberClearsTheInfoFlag) {
  brl::SetAdditionalErrorInfo(1, "text");
  EXPECT_EQ(brl::GetLastErrorRecord(1).infoFlag, 1u);
  // The old text survives the new error number, so a reader has to check infoFlag before taking
  // additionalInfo as part of the current failure.
  brl::SetErrorNumber(1, 2, "wseril1", 10);
  EXPECT_EQ(brl::GetLastErrorRecord(1).infoFlag, 0u);
  EXPECT_STREQ(brl::GetLastErrorRecord(1).additionalInfo, "text");  // the text stays
}

TEST_F(ErrorListTest, TraceLinesOfTheRecords) {
  ScopedManualClock clock(LocalTimePoint(11, 22, 33, 444));
  CapturedStream instance2;
  CapturedStream instance0;
  brl::SetTraceFile(2, instance2.get());
  brl::SetTraceFile(0, instance0.get());
  brl::SetFileTrace({true, 2, 0x0001});
  brl::BindSlot(4, 2);
  brl::SetErrorNumber(4, 400, "wmob_err", 1);
  brl::SetAdditionalErrorInfo(4, "unknown Mobile-Error: %02X", 0x42u);
  // The trace follows the same binding as the error list: slot 4 belongs to instance 2, so both
  // lines go there. The extra text is traced already formatted, with 0x42 printed as 42.
  EXPECT_EQ(instance2.Text(),
            "11:22:33:444 : Setting Error Number 400\n"
            "11:22:33:444 : Setting Additional Error Info unknown Mobile-Error: 42\n");
  EXPECT_EQ(instance0.Text(), "");
  // Level 2, category 1: a limit of 1 or a mask without bit 0 drops them.
  brl::SetFileTrace({true, 1, 0xFFFF});
  brl::SetErrorNumber(4, 1, "wseril1", 1);
  brl::SetFileTrace({true, 3, 0xFFFE});
  brl::SetErrorNumber(4, 1, "wseril1", 1);
  EXPECT_EQ(instance2.Text(),
            "11:22:33:444 : Setting Error Number 400\n"
            "11:22:33:444 : Setting Additional Error Info unknown Mobile-Error: 42\n");
}

TEST_F(ErrorListTest, ParametersFollowTheLetters) {
  brl::AddError(1, 0x60B, "ssss", "C35", "01.02.03", "Q83", "04.05.06");
  const brl::ErrorEntry& texts = brl::GetLastErrorEntry(1);
  EXPECT_STREQ(texts.paramTypes, "ssss");
  EXPECT_STREQ(texts.texts[0], "C35");
  EXPECT_STREQ(texts.texts[1], "01.02.03");
  EXPECT_STREQ(texts.texts[2], "Q83");
  EXPECT_STREQ(texts.texts[3], "04.05.06");
  EXPECT_STREQ(texts.texts[4], "");

  brl::AddError(1, 0x408, "dXXX", 2, 0x12u, 0x34u, 0x56u);
  const brl::ErrorEntry& numbers = brl::GetLastErrorEntry(1);
  EXPECT_EQ(numbers.code, 0x408u);
  EXPECT_EQ(numbers.numbers[0], 2u);
  EXPECT_EQ(numbers.numbers[1], 0x12u);
  EXPECT_EQ(numbers.numbers[2], 0x34u);
  EXPECT_EQ(numbers.numbers[3], 0x56u);
  EXPECT_EQ(numbers.numbers[4], 0u);

  // Numbers are kept as 32 unsigned bits, so -5 becomes 0x100000000 - 5 = 0xFFFFFFFB. The letter d
  // records that the value was signed.
  brl::AddError(1, 0x806, "d", -5);
  EXPECT_EQ(brl::GetLastErrorEntry(1).numbers[0], 0xFFFFFFFBu);

  // Mixed kinds fill their own arrays in order; other letters take no argument.
  brl::AddError(1, 0x60A, "dzsQuS", 7, "first", 8u, "second");
  const brl::ErrorEntry& mixed = brl::GetLastErrorEntry(1);
  // z and Q use up neither an argument nor a place, so u stores 8 as the second number and S
  // stores the second text. Both letters still appear in paramTypes.
  EXPECT_EQ(mixed.numbers[0], 7u);
  EXPECT_EQ(mixed.numbers[1], 8u);
  EXPECT_STREQ(mixed.texts[0], "first");
  EXPECT_STREQ(mixed.texts[1], "second");
  EXPECT_STREQ(mixed.paramTypes, "dzsQuS");

  // nullptr as a text is the empty text; nullptr as the type text is the empty type text.
  brl::AddError(1, 0x702, "s", static_cast<const char*>(nullptr));
  EXPECT_STREQ(brl::GetLastErrorEntry(1).texts[0], "");
  brl::AddError(1, 0x100, nullptr);
  EXPECT_STREQ(brl::GetLastErrorEntry(1).paramTypes, "");
  EXPECT_EQ(brl::ErrorCount(1), 6);
}

TEST_F(ErrorListTest, SixthParameterOfAKindIsSkippedWithoutTakingAnArgument) {
  // Five numbers fit. If the sixth d read an argument, it would consume the pointer meant for S
  // and shift everything behind it.
  brl::AddError(0, 0x100, "ddddddS", 1, 2, 3, 4, 5, "text");
  const brl::ErrorEntry& entry = brl::GetLastErrorEntry(0);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(entry.numbers[i], i + 1);
  EXPECT_STREQ(entry.texts[0], "text");

  brl::AddError(0, 0x100, "ssssssd", "a", "b", "c", "d", "e", 9);
  // The limit is counted per kind: after five texts and a skipped sixth s, the d still finds a
  // free number place and takes 9.
  const brl::ErrorEntry& texts = brl::GetLastErrorEntry(0);
  EXPECT_STREQ(texts.texts[4], "e");
  EXPECT_EQ(texts.numbers[0], 9u);
}

TEST_F(ErrorListTest, AtMostTenLettersAreWalkedAndElevenKept) {
  // Ten letters taking nothing, then an 11th that would take the argument.
  brl::AddError(0, 0x100, "zzzzzzzzzzd", 42);
  // The d is kept in the type text but lies beyond the tenth letter, so 42 is not read and
  // numbers[0] remains 0.
  const brl::ErrorEntry& entry = brl::GetLastErrorEntry(0);
  EXPECT_STREQ(entry.paramTypes, "zzzzzzzzzzd");
  EXPECT_EQ(entry.numbers[0], 0u);
  // A longer type text is cut to 11 letters.
  brl::AddError(0, 0x100, "abcdefghijklmnop");
  EXPECT_STREQ(brl::GetLastErrorEntry(0).paramTypes, "abcdefghijk");
}

TEST_F(ErrorListTest, LongTextsAreCutNotOverflowed) {
  const std::string longText(2500, 't');
  // A parameter text keeps 1999 characters plus its terminator; the extra text of a slot record is
  // cut sooner, at 999.
  brl::AddError(3, 0x702, "s", longText.c_str());
  const brl::ErrorEntry& entry = brl::GetLastErrorEntry(3);
  EXPECT_EQ(std::strlen(entry.texts[0]), 1999u);
  EXPECT_EQ(entry.texts[0][1998], 't');

  const std::string longInfo(1500, 'i');
  brl::SetAdditionalErrorInfo(11, "%s", longInfo.c_str());
  EXPECT_EQ(std::strlen(brl::GetLastErrorRecord(11).additionalInfo), 999u);
}

TEST_F(ErrorListTest, ArgumentListForm) {
  ForwardError(2, 0x604, "dd", 3, 115200);
  const brl::ErrorEntry& entry = brl::GetLastErrorEntry(2);
  EXPECT_EQ(entry.code, 0x604u);
  EXPECT_EQ(entry.numbers[0], 3u);
  EXPECT_EQ(entry.numbers[1], 115200u);
  EXPECT_EQ(brl::FormatEntryMessage(entry, brl::LibraryErrorTable()),
            "Opening Comport 3 with Speed 115200 Baud not possible");
}

TEST_F(ErrorListTest, FortyNineStoredThenOverflow) {
  // Codes run from 0x101 to 0x131 with the index as parameter, so a misplaced entry would show in
  // the loop below.
  for (std::uint32_t i = 1; i <= 49; ++i) brl::AddError(1, 0x100 + i, "u", i);
  EXPECT_EQ(brl::ErrorCount(1), 49);
  EXPECT_EQ(brl::GetLastErrorEntry(1).code, 0x100u + 49);
  EXPECT_EQ(brl::GetLastErrorEntry(1).numbers[0], 49u);
  EXPECT_EQ(brl::GetOverflowEntry(1).code, 0u);

  // From here on new errors are lost and the oldest 49 stay. Neither the count nor the last entry
  // shows the loss; a caller learns of it from GetOverflowEntry, whose code becomes 0xFFF.
  brl::AddError(1, 0x604, "dd", 1, 2);
  brl::AddError(1, 0x605, "");
  EXPECT_EQ(brl::ErrorCount(1), 49);
  EXPECT_EQ(brl::GetOverflowEntry(1).code, 0xFFFu);
  EXPECT_STREQ(brl::GetOverflowEntry(1).paramTypes, "");
  EXPECT_EQ(brl::GetLastErrorEntry(1).code, 0x100u + 49);  // the 49th stays the last entry
  for (std::uint32_t i = 1; i <= 49; ++i) {
    EXPECT_EQ(brl::GetErrorEntry(1, i).code, 0x100 + i);
    EXPECT_EQ(brl::GetErrorEntry(1, i).numbers[0], i);
  }
  EXPECT_STREQ(brl::LibraryErrorTable().Message(brl::GetOverflowEntry(1).code), "Overflow on error list");
  EXPECT_EQ(brl::ErrorCount(0), 0);
}

TEST_F(ErrorListTest, AddErrorToAllIsTheLastEntryOfAllFourLists) {
  brl::AddError(2, 0x103, "");
  brl::AddErrorToAll(0x806, "d", 12);
  for (std::uint16_t instance = 0; instance < 4; ++instance) {
    const brl::ErrorEntry& entry = brl::GetLastErrorEntry(instance);
    EXPECT_EQ(entry.code, 0x806u);
    EXPECT_EQ(entry.numbers[0], 12u);
  }
  EXPECT_EQ(brl::ErrorCount(2), 2);
  brl::AddErrorToAll(0x617, "");
  for (std::uint16_t instance = 0; instance < 4; ++instance) {
    EXPECT_EQ(brl::GetLastErrorEntry(instance).code, 0x617u);
  }
  // The text has to reach all four lists. A va_list that was read once cannot be read again
  // without a fresh copy, so a missing copy would show in the later lists.
  brl::AddErrorToAll(0x80B, "s", "image.xbi");
  for (std::uint16_t instance = 0; instance < 4; ++instance) {
    EXPECT_STREQ(brl::GetLastErrorEntry(instance).texts[0], "image.xbi");
  }
}

TEST_F(ErrorListTest, OutOfRangeIndexesAreHarmless) {
  brl::AddError(4, 0x100, "d", 1);
  brl::AddError(0xFFFF, 0x100, "s", "x");
  ForwardError(7, 0x100, "");
  for (std::uint16_t instance = 0; instance < 4; ++instance) EXPECT_EQ(brl::ErrorCount(instance), 0);
  EXPECT_EQ(brl::GetLastErrorEntry(4).code, 0u);
  EXPECT_EQ(brl::ErrorCount(4), 0);
  // Entry indexes start at 1, so 0 lies before the first place and 50 behind the last one.
  EXPECT_EQ(brl::GetErrorEntry(0, 0).code, 0u);
  EXPECT_EQ(brl::GetErrorEntry(0, 50).code, 0u);
  EXPECT_EQ(brl::GetOverflowEntry(9).code, 0u);

  // Slots run from 0 to 11. Writes outside are dropped and reads outside give an empty record; the
  // loop at the end checks that no valid slot was hit instead.
  brl::SetErrorNumber(12, 5, "wseril1", 1);
  brl::SetErrorNumber(-1, 5, "wseril1", 1);
  brl::SetAdditionalErrorInfo(12, "x");
  brl::SetAdditionalErrorInfo(-3, "x");
  EXPECT_EQ(brl::GetErrorNumber(12), 0);
  EXPECT_EQ(brl::GetErrorNumber(-1), 0);
  EXPECT_EQ(brl::GetLastErrorRecord(100).errorNumber, 0);
  EXPECT_STREQ(brl::GetLastErrorRecord(100).additionalInfo, "");
  for (std::int32_t slot = 0; slot < 12; ++slot) EXPECT_EQ(brl::GetErrorNumber(slot), 0);
}

// Four workers, one per instance and slot, record at the same time (run under ThreadSanitizer too).
TEST_F(ErrorListTest, WorkersOfDifferentInstancesRecordAtTheSameTime) {
  // Each worker has its own instance, slot and stream, so what they share is the recording code
  // and the binding rows. Slots 2 to 5 stay clear of slot 0, which unbound rows hold.
  CapturedStream traces[4];
  for (std::uint16_t instance = 0; instance < 4; ++instance) brl::SetTraceFile(instance, traces[instance].get());
  brl::SetFileTrace({true, 3, 0xFFFF});
  std::vector<std::thread> workers;
  for (std::uint16_t instance = 0; instance < 4; ++instance) {
    workers.emplace_back([instance] {
      const std::int32_t slot = 2 + instance;
      brl::BindSlot(slot, instance);
      for (int i = 0; i < 60; ++i) {
        brl::SetErrorNumber(slot, 100 * instance + i, "wseril2", i);
        brl::SetAdditionalErrorInfo(slot, "worker %u step %d", instance, i);
        brl::AddError(brl::InstanceOfSlot(slot), 0x200u + static_cast<std::uint32_t>(i % 14), "ds", i, "text");
        (void)brl::GetLastErrorEntry(instance);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (std::uint16_t instance = 0; instance < 4; ++instance) {
    const std::int32_t slot = 2 + instance;
    EXPECT_EQ(brl::InstanceOfSlot(slot), instance);
    EXPECT_EQ(brl::GetErrorNumber(slot), 100 * instance + 59);
    EXPECT_EQ(std::string(brl::GetLastErrorRecord(slot).additionalInfo),
              "worker " + std::to_string(instance) + " step 59");
    // Of the 60 errors, those with i from 0 to 48 fill the list and the other 11 go to the
    // overflow entry. The slot record simply keeps the latest value, for instance 3 the number
    // 359.
    EXPECT_EQ(brl::ErrorCount(instance), 49);
    EXPECT_EQ(brl::GetLastErrorEntry(instance).numbers[0], 48u);
    EXPECT_EQ(brl::GetOverflowEntry(instance).code, 0xFFFu);
    const std::string trace = traces[instance].Text();
    EXPECT_NE(trace.find("Setting Error Number " + std::to_string(100 * instance + 59) + "\n"), std::string::npos);
  }
}

}  // namespace
