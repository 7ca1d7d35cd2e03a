#include "brlplib/shardsrc/wmob_err.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/error_table.h"
#include "brlplib/shardsrc/trace.h"
#include "tests/brlplib/fresh_diagnostics.h"
#include "tests/brlplib/trace_capture.h"

namespace {

class MobileErrorTest : public brltest::FreshDiagnosticsTest {
 protected:
  // Hands the report to the handler from a heap block of exactly its size (so that ASan sees any read
  // past the payload).
  static int Report(std::int32_t slot, std::vector<std::uint8_t> bytes) {
    auto payload = std::make_unique<std::uint8_t[]>(bytes.size() == 0 ? 1 : bytes.size());
    std::copy(bytes.begin(), bytes.end(), payload.get());
    return brl::HandleMobileError(slot, 0x18, static_cast<std::uint8_t>(bytes.size()), payload.get());
  }
};

struct SimpleCase {
  std::uint8_t kind;
  std::uint32_t code;
  const char* info;
};

TEST_F(MobileErrorTest, KindsWithoutParameters) {
  const SimpleCase cases[] = {
      {0x11, 0x400, "Error on RAM-Test with FF "},  {0x12, 0x401, "Error on RAM-Test with pattern"},
      {0x13, 0x402, "Error on RAM-Test with 00"},   {0x14, 0x403, "Unknown Error on RAM-Test"},
      {0x86, 0x409, "check-sum-error final test"},  {0x87, 0x40A, "unknown flash"},
      {0xFF, 0x40B, "uuups, function until now not supported"},
  };
  for (const SimpleCase& c : cases) {
    // The two extra bytes must be ignored for these kinds: the entry has an empty parameter list
    // whatever follows the kind.
    EXPECT_EQ(Report(3, {c.kind, 0x99, 0x98}), 0);
    const brl::LastErrorRecord& record = brl::GetLastErrorRecord(3);
    EXPECT_EQ(record.errorNumber, 400);
    EXPECT_STREQ(record.sourceFile, "wmob_err");
    EXPECT_STREQ(record.additionalInfo, c.info);
    EXPECT_EQ(record.infoFlag, 1u);
    const brl::ErrorEntry& entry = brl::GetLastErrorEntry(0);
    EXPECT_EQ(entry.code, c.code);
    EXPECT_STREQ(entry.paramTypes, "");
  }
  EXPECT_EQ(brl::ErrorCount(0), 7);
}

TEST_F(MobileErrorTest, EraseErrors) {
  const SimpleCase cases[] = {
      {0x01, 0x404, "Erase-Error Block 17 : Vpp voltage range "},
      {0x02, 0x405, "Erase-Error Block 17 : Error in the command sequence"},
      {0x03, 0x406, "Erase-Error Block 17 : Erase not possible"},
      {0x10, 0x407, "Erase-Error Block 17 : Block does not exist"},
  };
  for (const SimpleCase& c : cases) {
    // The second byte selects the reason and the third is the block number, shown in decimal:
    // 0x60, 0x10, 17 gives code 0x407 and "Block 17".
    Report(0, {0x60, c.kind, 17});
    EXPECT_STREQ(brl::GetLastErrorRecord(0).additionalInfo, c.info);
    const brl::ErrorEntry& entry = brl::GetLastErrorEntry(0);
    EXPECT_EQ(entry.code, c.code);
    EXPECT_STREQ(entry.paramTypes, "d");
    EXPECT_EQ(entry.numbers[0], 17u);
  }
  EXPECT_EQ(brl::FormatEntryMessage(brl::GetLastErrorEntry(0), brl::ShellErrorTable()),
            "Erase-Error Block 17 : Block does not exist");
}

TEST_F(MobileErrorTest, UnknownEraseSubKindOnlySetsTheErrorNumber) {
  brl::SetAdditionalErrorInfo(2, "before");
  Report(2, {0x60, 0x05, 3});
  // The error number changes even though no entry is added to a list. The old text stays in the
  // record, but its flag is 0, which tells a reader that the text does not belong to this error.
  EXPECT_EQ(brl::GetErrorNumber(2), 400);
  EXPECT_EQ(brl::GetLastErrorRecord(2).infoFlag, 0u);
  EXPECT_STREQ(brl::GetLastErrorRecord(2).additionalInfo, "before");
  for (std::uint16_t instance = 0; instance < 4; ++instance) EXPECT_EQ(brl::ErrorCount(instance), 0);
}

TEST_F(MobileErrorTest, ByteProgramError) {
  // Slot 5 now reports into list 3, while its record is still found under 5.
  brl::BindSlot(5, 3);
  EXPECT_EQ(Report(5, {0x70, 2, 0x12, 0x34, 0x56}), 0);
  EXPECT_EQ(brl::ErrorCount(0), 0);
  const brl::ErrorEntry& entry = brl::GetLastErrorEntry(3);
  EXPECT_EQ(entry.code, 0x408u);
  EXPECT_STREQ(entry.paramTypes, "dXXX");
  EXPECT_EQ(entry.numbers[0], 2u);
  EXPECT_EQ(entry.numbers[1], 0x12u);
  EXPECT_EQ(entry.numbers[2], 0x34u);
  EXPECT_EQ(entry.numbers[3], 0x56u);
  // The address bytes stay three separate hex parameters, printed one after another: 0x12, 0x34,
  // 0x56 give 123456. The text in the record also ends in a newline, which the formatted entry
  // lacks.
  EXPECT_EQ(brl::FormatEntryMessage(entry, brl::ShellErrorTable()), "Byte-Program-Error Nr:  2 on adress 123456");
  EXPECT_STREQ(brl::GetLastErrorRecord(5).additionalInfo, "Byte-Program-Error Nr:  2 on adress 123456\n");
}

TEST_F(MobileErrorTest, UnknownKind) {
  Report(1, {0x42});
  const brl::ErrorEntry& entry = brl::GetLastErrorEntry(0);
  EXPECT_EQ(entry.code, 0x40Cu);
  EXPECT_STREQ(entry.paramTypes, "X");
  EXPECT_EQ(entry.numbers[0], 0x42u);
  EXPECT_STREQ(brl::GetLastErrorRecord(1).additionalInfo, "unknown Mobile-Error: 42");
  EXPECT_EQ(brl::FormatEntryMessage(entry, brl::LibraryErrorTable()), "Unknown Mobile-Error: 42");
}

TEST_F(MobileErrorTest, ShortPayloadReadsMissingBytesAsZero) {
  Report(0, {0x70, 9});
  const brl::ErrorEntry& program = brl::GetLastErrorEntry(0);
  EXPECT_EQ(program.code, 0x408u);
  EXPECT_EQ(program.numbers[0], 9u);
  EXPECT_EQ(program.numbers[1], 0u);
  EXPECT_EQ(program.numbers[3], 0u);
  Report(0, {0x60});
  EXPECT_EQ(brl::ErrorCount(0), 1);  // sub-kind 0: nothing recorded
  // Without a kind byte the kind reads as 0, which is unknown and is recorded as 0x40C. The null
  // payload below adds an entry too, although its size says 5. That makes 3 in total: one for
  // 0x70, none for 0x60 and two from here on.
  Report(0, {});
  EXPECT_EQ(brl::GetLastErrorEntry(0).code, 0x40Cu);
  EXPECT_EQ(brl::GetLastErrorEntry(0).numbers[0], 0u);
  EXPECT_EQ(brl::HandleMobileError(0, 0x18, 5, nullptr), 0);
  EXPECT_EQ(brl::ErrorCount(0), 3);
}

TEST_F(MobileErrorTest, TraceLines) {
  brltest::ScopedManualClock clock(brltest::LocalTimePoint(7, 8, 9, 10));
  brltest::CapturedStream out;
  brl::SetTraceFile(1, out.get());
  brl::SetFileTrace({true, 3, 0xFFFF});
  brl::BindSlot(8, 1);
  // Slot 8 is bound to instance 1, so the lines go to file 1, the error number first and then the
  // text.
  Report(8, {0x87});
  EXPECT_EQ(out.Text(),
            "07:08:09:010 : Setting Error Number 400\n"
            "07:08:09:010 : Setting Additional Error Info unknown flash\n");
}

TEST_F(MobileErrorTest, SlotOutsideTheTableIsHarmless) {
  EXPECT_EQ(Report(12, {0x70, 1, 2, 3, 4}), 0);
  EXPECT_EQ(Report(-1, {0x11}), 0);
  // Nothing indexes a record; the errors still reach the (fallback) instance 0.
  EXPECT_EQ(brl::GetErrorNumber(12), 0);
  EXPECT_EQ(brl::ErrorCount(0), 2);
}

}  // namespace
