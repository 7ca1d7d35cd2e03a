#include "brlplib/shardsrc/error_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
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

// The system's error table, row by row as its documentation gives it: code, user-level code, message. A
// row that differs names itself; a row that is missing or added shows in the count above.
struct ExpectedRow {
  std::uint32_t code;
  std::uint32_t userLevelCode;
  const char* message;
};
constexpr ExpectedRow kExpectedRows[] = {
    {0x100, 0xF00, "ComPort is alrady open"},
    {0x101, 0xF00, "ComOpen : error on CreateFile"},
    {0x102, 0xF01, "Error on Changing Com-State"},
    {0x103, 0xF00, "ComPort is not open"},
    {0x104, 0xF00, "Error on Changing Timeout"},
    {0x105, 0xF00, "Error on getting baudrate"},
    {0x106, 0xF00, "Error on configuring, false baudrate"},
    {0x107, 0xF00, "Error on WriteFile"},
    {0x108, 0xF00, "Error on ReadFile"},
    {0x109, 0xF00, "Invalid Handle for Com-Port"},
    {0x200, 0, "No version number of Serial Low-DLL available"},
    {0x201, 0xF01, "Error in HandleDefaultCmdBlocks"},
    {0x202, 0xF01, "Error on waiting for CMD-Block"},
    {0x203, 0xF01, "Maximum Bin-length reached"},
    {0x204, 0xF01, "Unknown Byte %02X received"},
    {0x205, 0xF01, "Receive-Timeout, nothing received"},
    {0x206, 0xF01, "Unknown character received, now flushing inbuf"},
    {0x207, 0xF01, "Unknown retval %d from ReceiveValue Value received = %02Xh"},
    {0x208, 0xF01, "Aborting due to transmission-error"},
    {0x209, 0xF01, "Check sum error"},
    {0x20A, 0xF01, "Unexpected Cmd-Block received"},
    {0x20B, 0xF01, "Error on serial interface"},
    {0x20C, 0xF01, "Error on read CMD-Block"},
    {0x20D, 0xF01, "Timeout on waiting for FF"},
    {0x300, 0xF01, "Error on waiting for FlashBlock-EraseReady"},
    {0x301, 0xF01, "Error on sending Erase-Flash-Block-CMD"},
    {0x302, 0xF02, "Wrong Erase-Address, not possible from %lXh to %lXh"},
    {0x303, 0, "No memory on malloc for Flash-Areas"},
    {0x304, 0xF01, "Unknown Answer from Mobile on request for Erase-Area"},
    {0x305, 0xF01, "Timeout-Error waiting for Test-Area-ACK"},
    {0x306, 0, "Mobile requested signature, but software doesn't support it"},
    {0x307, 0, "Mobile requested signature, but signature data are not available"},
    {0x308, 0, "Software signature was rejected"},
    {0x309, 0, "Software signature negotiation failure (%02X)"},
    {0x400, 0xF05, "Error on RAM-Test with FF"},
    {0x401, 0xF05, "Error on RAM-Test with pattern"},
    {0x402, 0xF05, "Error on RAM-Test with 00"},
    {0x403, 0xF05, "Unknown Error on RAM-Test"},
    {0x404, 0, "Erase-Error Block %d : Vpp voltage range"},
    {0x405, 0, "Erase-Error Block %d : Error in the command sequence"},
    {0x406, 0, "Erase-Error Block %d : Erase not possible"},
    {0x407, 0, "Erase-Error Block %d : Block does not exist"},
    {0x408, 0, "Byte-Program-Error Nr:  %d on adress %02X%02X%02X"},
    {0x409, 0, "Check-sum-error final test"},
    {0x40A, 0, "Unknown flash"},
    {0x40B, 0, "Function not supported until now in Mobile"},
    {0x40C, 0, "Unknown Mobile-Error: %02X"},
    {0x500, 0, "No CallBackFunctions for BFB-Lib installed"},
    {0x501, 0, "Could not open Comport for BFB-Lib, maybe Comport is in use"},
    {0x502, 0, "Could not switch on Mobile"},
    {0x503, 0xF00, "Could not Ping Mobile"},
    {0x504, 0, "This file can't be updated with new concept"},
    {0x505, 0, "No answer from Mobile, maybe not with new Update-Concept ?"},
    {0x506, 0, "BFB : ready and false"},
    {0x507, 0, "Error on requesting customer reboot"},
    {0x508, 0, "Error on requesting put count"},
    {0x600, 0xF02, "No Date/Time-Info available, impossible to DIFF-Swup"},
    {0x601, 0xF02, "Wrong Date/Time for DIFF-SWUP ! XDI must fit exactly to SW in Mobile"},
    {0x602, 0xF01, "No Request for Update-SW after Bootstraploader"},
    {0x603, 0, "Error on requesting update-sw"},
    {0x604, 0xF01, "Opening Comport %d with Speed %d Baud not possible"},
    {0x605, 0xF01, "Error on waiting for Flash-Code"},
    {0x606, 0, "Unknown Flashcode %02X%02X"},
    {0x607, 0xF01, "Error on Requesting Flash-Size"},
    {0x608, 0xF02, "Error : you are trying to update a SW for %ld Bytes into a Mobile with only space for %ld "
                   "Bytes !"},
    {0x60A, 0xF02, "Error : Update of %s SW not possible into a %s !"},
    {0x60B, 0xF02, "Error : SW-Date and Version are incompatible, Mobile : %s  Date : %s  <=>  File : %s  Date : "
                   "%s !"},
    {0x60C, 0xF02, "Error : SW-Version is incompatible, Mobile: %s <=> File: %s !"},
    {0x60D, 0, "Error on waiting for Split-ID-Answer"},
    {0x60E, 0, "Wrong Split-ID, SW and LanguageGroup dont fit together"},
    {0x60F, 0, "Malloc error"},
    {0x610, 0, "Error on enabling flash block"},
    {0x611, 0, "Error on waiting for Compression-Answer"},
    {0x612, 0, "Error on waiting for LanguageGroup-Answer"},
    {0x613, 0, "Error on waiting for Splitinfo answer"},
    {0x614, 0, "Error on waiting for Stat-Data"},
    {0x615, 0, "No Update-SW found for Project : %s SVN %2X %s Station"},
    {0x616, 0xF00, "Cant connect to Mobile with BootstrapLoader on Com %d"},
    {0x617, 0, "Library and Executable have different Interface-Versions !"},
    {0x618, 0, "Error opening Mutex. Update Nr: %d"},
    {0x619, 0, "Error : Compression/ Algorithm not supported"},
    {0x61A, 0xF01, "Error on Transmission"},
    {0x61B, 0xF01, "Error on waiting for Ack EOT"},
    {0x61C, 0, "Unable to write BGJ"},
    {0x61D, 0xF01, "Error on waiting for SW-Version"},
    {0x61E, 0, "No Bootcore detected"},
    {0x61F, 0, "Bootcore does't support selected baudrate"},
    {0x700, 0, "Error on ScanDirectoryForAvailableProjects"},
    {0x701, 0xF02, "DLL is out of date, get a new package !"},
    {0x702, 0, "Load failed : %s"},
    {0x800, 0, "Library and Executable have different Interface-Versions, Executable must be compiled new !"},
    {0x801, 0xF06, "Alread a file read ! Please release first !"},
    {0x802, 0xF06, "Error occured Initialization for READ : %d"},
    {0x803, 0xF06, "ChecksummError in HEADER of XBI-File"},
    {0x804, 0xF06, "HeapLib not initialized !"},
    {0x805, 0xF06, "Data len in heap zero, HeapLib initialized ?"},
    {0x806, 0xF06, "Strange Error :-)) Number %d !"},
    {0x807, 0xF06, "Currently only EGOLD-Projects supported !"},
    {0x808, 0xF06, "No Update-SW found !"},
    {0x809, 0xF06, "Some Error : %d occured on reading XBI-Data"},
    {0x80A, 0xF06, "Your version of LOADER/LIBRARY is outdated ! Software-Update not possible ! Get a new version !"},
    {0x80B, 0xF06, "Can't open file %s"},
    {0x80C, 0xF06, "XBI-Length 0 !"},
    {0x80D, 0xF03, "Not a Tavonel-Mobile-Phones-File"},
    {0x80E, 0xF06, "Error occured during FileSize-Detection : %d"},
    {0x80F, 0xF07, "Could not allocate %lu Bytes for XBI-File"},
    {0x900, 0xF06, "Can't add element for erase info!"},
    {0x901, 0xF06, "Could not copy element to list!"},
    {0x902, 0xF06, "Can't malloc heap for add. map info!"},
    {0x903, 0xF06, "More map info in xbi header than expected!"},
    {0x904, 0xF07, "Error mallocing heap for locater entry!"},
    {0x905, 0xF07, "SplitElementInsert returns error!"},
    {0x906, 0xF06, "Heap data corrupt at location %d"},
    {0x907, 0xF06, "Heapchk: no memory allocated!"},
    {0x908, 0xF06, "Heapchk: detected inconsistency!"},
    {0x909, 0xF06, "Error on data access"},
    {0x90A, 0xF06, "Read error in file %s!"},
    {0x90B, 0xF06, "Data file destroyed at %lu"},
    {0x90C, 0xF06, "Error on file access"},
    {0x90D, 0xF06, "ReadKennung returned: %d"},
    {0x90E, 0xF06, "Error: CountXbiHeaderBytes returnes %d"},
    {0x90F, 0xF06, "No read access to file %s"},
    {0x910, 0xF06, "Can't find file %s"},
    {0x911, 0xF06, "Error on data access"},
    {0xA00, 0xF00, "Opening Comport %d with Speed %d Baud not possible"},
    {0xA01, 0xF01, "Nothing received after BOT-Block1"},
    {0xA02, 0xF01, "Wrong Char %02X received after BOT-Block1"},
    {0xA03, 0xF01, "Nothing received after BOT-Block2"},
    {0xA04, 0xF01, "Wrong Char %02X received after BOT-Block2"},
    {0xA05, 0xF01, "Nothing received after BOT-Block3"},
    {0xA06, 0xF01, "Wrong Char %02X received after BOT-Block3"},
    {0xA07, 0xF01, "Nothing received after BOT-Block4"},
    {0xA08, 0xF01, "Wrong Char %02X received after BOT-Block4"},
    {0xA09, 0xF01, "Nothing received after Baud-BOT-Block"},
    {0xA0A, 0xF01, "Wrong Char %02X received after Baud-BOT-Block"},
    {0xA0B, 0xF01, "Changing Speed on Comport %d to %d Baud not possible, possible errors: wrong Baudrate / not "
                   "installed driver/ wrong serialcard ?"},
    {0xA0C, 0xF01, "Nothing received after Baud-Ping"},
    {0xA0D, 0xF01, "Wrong char %02X received after Baud-Ping"},
    {0xA0E, 0xF01, "Nothing received after fallback to 57kBaud"},
    {0xA0F, 0xF01, "Wrong char %02X after fallback to 57kBaud"},
    {0xA10, 0xF01, "Nothing received after synch-byte"},
    {0xA11, 0xF01, "Wrong char %02X after synch-byte"},
    {0xA12, 0xF01, "Nothing received after BOT-Block 5k"},
    {0xA13, 0xF01, "Wrong char %02X after BOT-Block 5k"},
    {0xF00, 0, "Cant connect mobile !\nCheck if attached correctly or switch baudrate or comport"},
    {0xF01, 0, "Cant connect mobile !\nCheck if attached correctly"},
    {0xF02, 0, "Update not possible !\nWrong SW-version"},
    {0xF03, 0, "Update not possible !\nWrong mobile"},
    {0xF04, 0, "Update not possible !\nSW defect"},
    {0xF05, 0, "Mobile defect"},
    {0xF06, 0, "Error on reading new Mobile-SW"},
    {0xF07, 0, "Error on reading new Mobile-SW, not enough memory"},
    {0xFFF, 0, "Overflow on error list"},
};

TEST(ErrorTableTest, EveryRowHasItsCodeUserLevelCodeAndMessage) {
  ASSERT_EQ(std::size(kExpectedRows), brl::ErrorTableRows().size());
  for (const ExpectedRow& expected : kExpectedRows) {
    const brl::ErrorTableRow* row = brl::FindErrorRow(expected.code);
    char name[16];
    std::snprintf(name, sizeof name, "row 0x%X", expected.code);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->userLevelCode, expected.userLevelCode) << name;
    EXPECT_STREQ(row->message, expected.message) << name;
  }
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
