/*
 * Checks the fixed table of error rows and the formatter that turns a stored entry into readable
 * text. Each row joins a code to a message and an optional user-level code; the shell's table is a
 * view of the same rows with six left out. Formatting looks up the message by the entry's code,
 * then pairs its conversions in order with the entry's parameter letters, which select the next
 * number or text. Most formatter cases build their entries by hand, so they do not depend on the
 * recording calls or on shared state.
 */
#include "brlplib/shardsrc/error_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "brlplib/shardsrc/error_list.h"

namespace {

brl::ErrorEntry Entry(std::uint32_t code, const char* types) {
  // Sets only the code and the letters; a test fills in the numbers or texts that its letters
  // refer to. snprintf cuts the letters to the array and terminates them.
  brl::ErrorEntry entry;
  entry.code = code;
  std::snprintf(entry.paramTypes, sizeof entry.paramTypes, "%s", types);
  return entry;
}

TEST(ErrorTableTest, HasAll153RowsInCodeOrder) {
  const auto rows = brl::ErrorTableRows();
  ASSERT_EQ(rows.size(), 153u);
  EXPECT_EQ(brl::LibraryErrorTable().Size(), 153u);
  // Strictly ascending order also rules out a code that appears twice, which would make the result
  // of a lookup ambiguous.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].code, rows[i].code);
  // Rows per group of codes.
  std::map<std::uint32_t, int> groups;
  for (const auto& row : rows) ++groups[row.code >> 8];
  const std::map<std::uint32_t, int> expected{{0x1, 10}, {0x2, 14}, {0x3, 10}, {0x4, 13}, {0x5, 9}, {0x6, 31},
                                              {0x7, 3},  {0x8, 16}, {0x9, 18}, {0xA, 20}, {0xF, 9}};
  EXPECT_EQ(groups, expected);
}

// FNV-1a over "CODE:USERLEVEL:message\n" of every row (hex without leading zeros), computed from the
// system's table: any changed character of any row changes it.
TEST(ErrorTableTest, RowsAreExactlyTheSystemsRows) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const auto& row : brl::ErrorTableRows()) {
    char head[32];
    std::snprintf(head, sizeof head, "%X:%X:", row.code, row.userLevelCode);
    const std::string text = std::string(head) + row.message + "\n";
    // The first row is hashed as "100:F00:ComPort is alrady open" and a newline. The bytes must be
    // unsigned, because a negative char would be sign-extended and flip the upper bits of the
    // hash. FNV-1a needs the XOR before the multiplication. Rows are chained, so their order
    // counts, and the messages are pinned letter by letter, spelling included.
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 0x100000001b3ull;
    }
  }
  EXPECT_EQ(hash, 0xd105a376d19c6120ull);
}

TEST(ErrorTableTest, SampleRows) {
  const auto table = brl::LibraryErrorTable();
  EXPECT_STREQ(table.Message(0x100), "ComPort is alrady open");
  EXPECT_EQ(table.UserLevelCode(0x100), 0xF00u);
  EXPECT_STREQ(table.Message(0x408), "Byte-Program-Error Nr:  %d on adress %02X%02X%02X");
  EXPECT_STREQ(table.Message(0x60B),
               "Error : SW-Date and Version are incompatible, Mobile : %s  Date : %s  <=>  File : %s  Date : %s !");
  EXPECT_STREQ(table.Message(0x61E), "No Bootcore detected");
  EXPECT_STREQ(table.Message(0x61F), "Bootcore does't support selected baudrate");
  EXPECT_STREQ(table.Message(0xF00), "Cant connect mobile !\nCheck if attached correctly or switch baudrate or comport");
  EXPECT_STREQ(table.Message(0xFFF), "Overflow on error list");
  EXPECT_EQ(table.UserLevelCode(0x200), 0u);
  EXPECT_EQ(table.UserLevelCode(0x80D), 0xF03u);
  EXPECT_EQ(table.UserLevelCode(0x80F), 0xF07u);
  EXPECT_EQ(table.UserLevelCode(0x400), 0xF05u);
  EXPECT_EQ(brl::UserLevelCodeOf(0x616), 0xF00u);
  EXPECT_STREQ(brl::ErrorMessageOf(0x617), "Library and Executable have different Interface-Versions !");
  ASSERT_NE(brl::FindErrorRow(0x909), nullptr);
  EXPECT_EQ(brl::FindErrorRow(0x909)->code, 0x909u);
}

TEST(ErrorTableTest, UserLevelCodes) {
  for (const auto& row : brl::ErrorTableRows()) {
    // A user-level code is itself a row, and such rows point nowhere further. Following the link
    // therefore takes one step at most: 0x100 leads to 0xF00, and 0xF00 has 0, meaning no link.
    if ((row.code >= 0xF00 && row.code <= 0xF07) || row.code == 0xFFF) {
      EXPECT_EQ(row.userLevelCode, 0u) << std::hex << row.code;
    } else {
      EXPECT_TRUE(row.userLevelCode == 0 || (row.userLevelCode >= 0xF00 && row.userLevelCode <= 0xF07))
          << std::hex << row.code;
    }
  }
}

TEST(ErrorTableTest, UnknownCodes) {
  // 0x10100 equals the known code 0x100 in its low 16 bits, so it shows that the lookup compares
  // the whole value.
  for (std::uint32_t code : {0x0u, 0x609u, 0x10Au, 0xF08u, 0x10100u}) {
    EXPECT_EQ(brl::FindErrorRow(code), nullptr) << std::hex << code;
    EXPECT_EQ(brl::ErrorMessageOf(code), nullptr);
    // 0 is also what a known row without a user-level code gives, for example 0x200. Telling the
    // two apart needs Contains or FindErrorRow.
    EXPECT_EQ(brl::UserLevelCodeOf(code), 0u);
    EXPECT_FALSE(brl::LibraryErrorTable().Contains(code));
  }
}

TEST(ErrorTableTest, ShellCopyLacksExactlySixRows) {
  const auto shell = brl::ShellErrorTable();
  EXPECT_EQ(shell.Size(), 147u);
  std::size_t counted = 0;
  shell.ForEach([&](const brl::ErrorTableRow& row) {
    ++counted;
    // Comparing addresses shows that ForEach and Find hand out the same row object, not merely
    // equal contents.
    EXPECT_EQ(shell.Find(row.code), &row);
  });
  EXPECT_EQ(counted, 147u);
  for (std::uint32_t code : {0x306u, 0x307u, 0x308u, 0x309u, 0x61Eu, 0x61Fu}) {
    EXPECT_TRUE(brl::IsOmittedFromShellTable(code));
    EXPECT_FALSE(shell.Contains(code)) << std::hex << code;
    EXPECT_EQ(shell.Message(code), nullptr);
    EXPECT_TRUE(brl::LibraryErrorTable().Contains(code));
  }
  for (const auto& row : brl::ErrorTableRows()) {
    if (brl::IsOmittedFromShellTable(row.code)) continue;
    EXPECT_EQ(shell.Find(row.code), &row);  // the same rows, not a second copy
  }
  // The shell shows its unknown-code text for 0x61E.
  bool found = true;
  // An unknown code gives an empty text and sets found to false. found starts out as the opposite
  // of the expected value, so a formatter that left it alone would fail here.
  EXPECT_EQ(brl::FormatEntryMessage(Entry(0x61E, ""), shell, &found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(brl::FormatEntryMessage(Entry(0x61E, ""), brl::LibraryErrorTable(), &found), "No Bootcore detected");
  EXPECT_TRUE(found);
}

TEST(ErrorTableTest, PairingRuleExample) {
  brl::ErrorEntry entry = Entry(0x604, "dd");
  entry.numbers[0] = 3;
  entry.numbers[1] = 115200;
  EXPECT_EQ(brl::FormatEntryMessage(entry, brl::LibraryErrorTable()),
            "Opening Comport 3 with Speed 115200 Baud not possible");
}

TEST(ErrorTableTest, PairingRuleWithHexAndTexts) {
  brl::ErrorEntry program = Entry(0x408, "dXXX");
  program.numbers[0] = 2;
  program.numbers[1] = 0x12;
  program.numbers[2] = 0x34;
  program.numbers[3] = 0x56;
  EXPECT_EQ(brl::FormatEntryMessage(program, brl::LibraryErrorTable()), "Byte-Program-Error Nr:  2 on adress 123456");

  brl::ErrorEntry texts = Entry(0x60B, "ssss");
  std::strcpy(texts.texts[0], "Q83");
  std::strcpy(texts.texts[1], "01.02.03");
  std::strcpy(texts.texts[2], "Q84");
  std::strcpy(texts.texts[3], "04.05.06");
  EXPECT_EQ(brl::FormatEntryMessage(texts, brl::LibraryErrorTable()),
            "Error : SW-Date and Version are incompatible, Mobile : Q83  Date : 01.02.03  <=>  File : Q84  "
            "Date : 04.05.06 !");

  // Numbers and texts are counted separately: the third letter is the second s, so it takes
  // texts[1] although one number came in between.
  brl::ErrorEntry mixed = Entry(0x615, "sXs");
  std::strcpy(mixed.texts[0], "C35");
  mixed.numbers[0] = 0xA;
  std::strcpy(mixed.texts[1], "Berlin");
  EXPECT_EQ(brl::FormatEntryMessage(mixed, brl::LibraryErrorTable()), "No Update-SW found for Project : C35 SVN  A Berlin Station");
}

TEST(ErrorTableTest, LengthModifiersOnStoredValues) {
  brl::ErrorEntry sizes = Entry(0x608, "dd");
  sizes.numbers[0] = 4194304;
  // A stored 0xFFFFFFFF has to print as -1 under d. Widening it to 64 bits without its sign would
  // print 4294967295 instead.
  sizes.numbers[1] = static_cast<std::uint32_t>(-1);
  EXPECT_EQ(brl::FormatErrorMessage(brl::ErrorMessageOf(0x608), sizes),
            "Error : you are trying to update a SW for 4194304 Bytes into a Mobile with only space for -1 Bytes !");
  brl::ErrorEntry range = Entry(0x302, "XX");
  range.numbers[0] = 0xFFFFFFFF;
  range.numbers[1] = 0x1A0000;
  EXPECT_EQ(brl::FormatErrorMessage(brl::ErrorMessageOf(0x302), range),
            "Wrong Erase-Address, not possible from FFFFFFFFh to 1A0000h");
  brl::ErrorEntry bytes = Entry(0x80F, "u");
  bytes.numbers[0] = 3000000000u;
  EXPECT_EQ(brl::FormatErrorMessage(brl::ErrorMessageOf(0x80F), bytes), "Could not allocate 3000000000 Bytes for XBI-File");
  brl::ErrorEntry narrow = Entry(0, "dd");
  // The modifiers narrow the stored value: 0x1FF keeps the byte 0xFF, which is -1, and 0x18000
  // keeps 0x8000, which is -32768 in 16 bits.
  narrow.numbers[0] = 0x1FF;
  narrow.numbers[1] = 0x18000;
  EXPECT_EQ(brl::FormatErrorMessage("%hhd %hd", narrow), "-1 -32768");
}

TEST(ErrorTableTest, ConversionsWithoutParameterStayAsWritten) {
  EXPECT_EQ(brl::FormatEntryMessage(Entry(0x604, ""), brl::LibraryErrorTable()),
            "Opening Comport %d with Speed %d Baud not possible");
  brl::ErrorEntry one = Entry(0x604, "d");
  one.numbers[0] = 4;
  EXPECT_EQ(brl::FormatEntryMessage(one, brl::LibraryErrorTable()), "Opening Comport 4 with Speed %d Baud not possible");
  // A sixth numeric letter has no parameter.
  brl::ErrorEntry six = Entry(0, "dddddd");
  for (std::uint32_t i = 0; i < 5; ++i) six.numbers[i] = i;
  EXPECT_EQ(brl::FormatErrorMessage("%d%d%d%d%d %d", six), "01234 %d");
  // Only the first ten letters count, as AddError walks them.
  brl::ErrorEntry eleven = Entry(0, "ssssssssssd");
  const char* letters[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) std::strcpy(eleven.texts[i], letters[i]);
  // The first five s letters use up the texts and the next five find none, so their conversions
  // stay as written. The d is the eleventh letter, so this 9 must not appear either.
  eleven.numbers[0] = 9;
  EXPECT_EQ(brl::FormatErrorMessage("%s%s%s%s%s|%s%s%s%s%s|%d", eleven), "abcde|%s%s%s%s%s|%d");
}

TEST(ErrorTableTest, PercentSignsAndUnsupportedConversions) {
  brl::ErrorEntry entry = Entry(0, "ddd");
  entry.numbers[0] = 1;
  entry.numbers[1] = 2;
  entry.numbers[2] = 3;
  EXPECT_EQ(brl::FormatErrorMessage("100%% %d", entry), "100% 1");
  // An unsupported conversion is copied as text but still uses up its letter. %*d and %n take the
  // first two, which leaves numbers[2] = 3 for the last %d. %% takes no letter at all.
  EXPECT_EQ(brl::FormatErrorMessage("%*d %n %d", entry), "%*d %n 3");
  EXPECT_EQ(brl::FormatErrorMessage("end %", entry), "end %");
  EXPECT_EQ(brl::FormatErrorMessage("%5d|%-4d|%03d", entry), "    1|2   |003");
}

TEST(ErrorTableTest, KindMismatchesPrintByTheLetter) {
  brl::ErrorEntry entry = Entry(0, "sXdu");
  std::strcpy(entry.texts[0], "text");
  entry.numbers[0] = 0xAB;
  entry.numbers[1] = static_cast<std::uint32_t>(-2);
  entry.numbers[2] = 7;
  // The letter, not the conversion, decides how a value is read, so a text under %d is not taken
  // for a number and a number under %s is not taken for a pointer.
  EXPECT_EQ(brl::FormatErrorMessage("[%d] [%s] [%s] [%s]", entry), "[text] [AB] [-2] [7]");
  brl::ErrorEntry characters = Entry(0, "us");
  characters.numbers[0] = 0x141;  // the low byte
  std::strcpy(characters.texts[0], "xy");
  EXPECT_EQ(brl::FormatErrorMessage("[%c] [%c]", characters), "[A] [xy]");
  // Any other letter takes the next numeric parameter.
  brl::ErrorEntry other = Entry(0, "zd");
  other.numbers[0] = 5;
  other.numbers[1] = 6;
  EXPECT_EQ(brl::FormatErrorMessage("%d %d", other), "5 6");
}

TEST(ErrorTableTest, FormatterRespectsTheBufferSize) {
  brl::ErrorEntry entry = Entry(0x604, "dd");
  entry.numbers[0] = 3;
  entry.numbers[1] = 115200;
  const char* message = brl::ErrorMessageOf(0x604);
  const std::string full = "Opening Comport 3 with Speed 115200 Baud not possible";
  // The full text has 53 characters, so 53 loses the last one and 54 just fits it with the
  // terminator. Sizes 16 and 17 end right before the 3, while 34 and 35 cut inside 115200, leaving
  // 1152 and 11520. Size 1 has room for the terminator alone.
  for (std::size_t size : {1u, 5u, 16u, 17u, 30u, 34u, 35u, 53u, 54u, 100u}) {
    char out[128];
    std::memset(out, '#', sizeof out);
    const std::size_t length = brl::FormatErrorMessage(message, entry, out, size);
    EXPECT_EQ(length, full.size());
    const std::size_t kept = std::min(size - 1, full.size());
    EXPECT_EQ(std::string(out, kept), full.substr(0, kept)) << size;
    EXPECT_EQ(out[kept], '\0') << size;
    EXPECT_EQ(out[size], '#') << size;  // nothing written past the buffer
  }
  char untouched = '#';
  // With size 0 not even a terminator is written, yet the full length is returned, so a caller can
  // measure first and allocate afterwards.
  EXPECT_EQ(brl::FormatErrorMessage(message, entry, &untouched, 0), full.size());
  EXPECT_EQ(untouched, '#');
  const std::string longText(3000, 'y');
  brl::ErrorEntry big = Entry(0x702, "s");
  // memcpy brings no terminator along, so the expected text depends on the byte behind the 1999
  // letters already being zero in a fresh entry.
  std::memcpy(big.texts[0], longText.data(), 1999);
  EXPECT_EQ(brl::FormatEntryMessage(big, brl::LibraryErrorTable()), "Load failed : " + longText.substr(0, 1999));
}

}  // namespace
