// The end of the program file in a signed Windows program: small synthetic PE images with and without a
// certificate table, read by the header reader and, with a container appended, by the container reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/container.h"
#include "image/program_end.h"
#include "tests/support/temp_dir.h"
#include "tools/updatepack/container_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLfanew = 0x80;
constexpr std::size_t kOptional = kLfanew + 24;

void PutLe(Bytes& bytes, std::size_t at, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random() | 1);  // never zero
  return bytes;
}

// The headers of a PE32 or PE32+ program of `size` bytes with a 16-entry data directory, the rest random.
Bytes MakePe(std::size_t size, bool plus, unsigned seed = 1) {
  Bytes pe = Random(size, seed);
  pe[0] = 'M';
  pe[1] = 'Z';
  PutLe(pe, 0x3C, kLfanew, 4);
  std::memcpy(pe.data() + kLfanew, "PE\0\0", 4);
  PutLe(pe, kLfanew + 4 + 16, plus ? 240 : 224, 2);  // size of the optional header
  PutLe(pe, kOptional, plus ? 0x20B : 0x10B, 2);
  const std::size_t count = kOptional + (plus ? 108 : 92);
  PutLe(pe, count, 16, 4);
  for (std::size_t at = count + 4; at < count + 4 + 16 * 8; ++at) pe[at] = 0;
  return pe;
}

std::size_t SecurityEntry(const Bytes& pe) {
  const bool plus = pe[kOptional] == 0x0B && pe[kOptional + 1] == 0x02;
  return kOptional + (plus ? 112 : 96) + 4 * 8;
}

// What a signer does: zero fill to the next 8-byte boundary, a certificate table, the entry naming it.
Bytes Sign(Bytes file, std::size_t tableSize = 0x5A8) {
  while (file.size() % 8 != 0) file.push_back(0);
  const std::size_t table = file.size();
  const Bytes certificates = Random(tableSize, 7);
  file.insert(file.end(), certificates.begin(), certificates.end());
  PutLe(file, SecurityEntry(file), static_cast<std::uint32_t>(table), 4);
  PutLe(file, SecurityEntry(file) + 4, static_cast<std::uint32_t>(tableSize), 4);
  return file;
}

void SetEntry(Bytes& pe, std::uint32_t offset, std::uint32_t size) {
  PutLe(pe, SecurityEntry(pe), offset, 4);
  PutLe(pe, SecurityEntry(pe) + 4, size, 4);
}

TEST(ProgramEndTest, FindsTheCertificateTableAndLeavesEveryOtherFileWhole) {
  using Kind = image::ProgramEndKind;
  struct Case {
    const char* name;
    Bytes file;
    Kind kind;
    std::uint64_t end;
  };
  const Bytes pe32 = MakePe(1003, false);  // 5 bytes of fill to the next boundary
  const Bytes pe64 = MakePe(1024, true);   // on a boundary: no fill
  Bytes zerosAtEnd = MakePe(1021, false);  // a program's own zeros: only up to the boundary are fill
  std::fill(zerosAtEnd.end() - 12, zerosAtEnd.end(), std::uint8_t{0});
  std::vector<Case> cases = {
      {"not a PE image", Random(2000, 3), Kind::WholeFile, 2000},
      {"unsigned PE32", pe32, Kind::WholeFile, 1003},
      {"unsigned PE32+", pe64, Kind::WholeFile, 1024},
      {"signed PE32 with fill", Sign(pe32), Kind::CertificateTable, 1003},
      {"signed PE32+ without fill", Sign(pe64), Kind::CertificateTable, 1024},
      {"fill after the program's own zero bytes", Sign(zerosAtEnd), Kind::CertificateTable, 1017},
  };
  Bytes after = Sign(pe32);
  after.push_back('x');
  cases.push_back({"a byte after the table", after, Kind::DataAfterTable, 1008});
  Bytes cut = Sign(pe32);
  cut.pop_back();
  cases.push_back({"table cut off", cut, Kind::TableBeyondFile, 1008});
  Bytes huge = pe32;
  SetEntry(huge, 0xFFFFFFF0u, 0xFFFFFFF0u);
  cases.push_back({"entry far beyond the file", huge, Kind::TableBeyondFile, 0xFFFFFFF0u});
  Bytes offTheBoundary = pe32;  // a table at 1001 follows the program's bytes up to there, zero or not
  offTheBoundary[1000] = 0;
  SetEntry(offTheBoundary, 1001, 2);
  cases.push_back({"table off the boundary: no fill", offTheBoundary, Kind::CertificateTable, 1001});

  // Headers that do not make a PE image with a security entry: the file is the program.
  Bytes truncated = Sign(pe32);
  truncated.resize(kOptional + 50);
  cases.push_back({"cut in the optional header", truncated, Kind::WholeFile, truncated.size()});
  Bytes farHeader = Sign(pe32);
  PutLe(farHeader, 0x3C, 0xFFFFFFFFu, 4);
  cases.push_back({"PE header beyond the file", farHeader, Kind::WholeFile, farHeader.size()});
  Bytes noSignature = Sign(pe32);
  noSignature[kLfanew + 1] = 'X';
  cases.push_back({"no PE signature", noSignature, Kind::WholeFile, noSignature.size()});
  Bytes badMagic = Sign(pe32);
  PutLe(badMagic, kOptional, 0x107, 2);
  cases.push_back({"unknown optional header", badMagic, Kind::WholeFile, badMagic.size()});
  Bytes fourEntries = Sign(pe32);
  PutLe(fourEntries, kOptional + 92, 4, 4);
  cases.push_back({"directory without a security entry", fourEntries, Kind::WholeFile, fourEntries.size()});
  Bytes shortHeader = Sign(pe64);
  PutLe(shortHeader, kLfanew + 4 + 16, 112 + 4 * 8 + 7, 2);
  cases.push_back({"optional header ends inside the entry", shortHeader, Kind::WholeFile, shortHeader.size()});
  Bytes emptyEntry = pe32;
  SetEntry(emptyEntry, 1003, 0);
  cases.push_back({"empty security entry", emptyEntry, Kind::WholeFile, 1003});
  cases.push_back({"two bytes", Bytes{'M', 'Z'}, Kind::WholeFile, 2});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const image::ProgramEnd found = image::FindProgramEnd(c.file);
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.end, c.end);
    if (c.kind == Kind::CertificateTable) {
      EXPECT_EQ(found.securityEntryAt, SecurityEntry(c.file));
      EXPECT_EQ(found.checksumAt, kOptional + 64);
      EXPECT_EQ(found.tableOffset + found.tableSize, c.file.size());
    }
  }
}

TEST(DropSignatureTest, CutsTheTableOffAndClearsTheEntryAndTheChecksum) {
  Bytes program = MakePe(1003, false);
  PutLe(program, kOptional + 64, 0x12345678u, 4);
  Bytes expected = program;
  expected.resize(1008, 0);  // the signer's fill stays
  PutLe(expected, kOptional + 64, 0, 4);
  Bytes dropped = Sign(program);
  EXPECT_EQ(updatepack::DropSignature(dropped, image::FindProgramEnd(dropped)), 0x5A8u);
  EXPECT_EQ(dropped, expected);

  Bytes overlapping = MakePe(1003, false);  // a table claimed over the headers: nothing to cut
  SetEntry(overlapping, 16, 1003 - 16);
  const Bytes before = overlapping;
  EXPECT_THROW(updatepack::DropSignature(overlapping, image::FindProgramEnd(overlapping)), updatepack::PackError);
  EXPECT_EQ(overlapping, before);
}

std::string DevPrivateKey() {
  const auto bytes = testsupport::ReadFileBytes(std::filesystem::path(UPDATE_KEYS_DIR) / "rsa_private.pem");
  return {bytes.begin(), bytes.end()};
}

struct ReadResult {
  bool ok = false;
  std::string log;
  std::vector<float> progress;
  Bytes image;
};

class SignedContainerTest : public ::testing::Test {
 protected:
  Bytes WithContainer(const Bytes& program) {
    Bytes file = program;
    const Bytes container = updatepack::BuildContainer(image_, 1765000000, key_, program.size());
    file.insert(file.end(), container.begin(), container.end());
    return file;
  }
  ReadResult Read(const Bytes& file) {
    testsupport::WriteFileBytes(path_, file);
    ReadResult result;
    image::ContainerReaderHooks hooks;
    hooks.log = [&](std::string_view text) { result.log += text; };
    hooks.progress = [&](float percent) { result.progress.push_back(percent); };
    image::DecryptedImage decrypted;
    result.ok = image::ReadUpdateContainer(path_.string(), decrypted, hooks);
    if (result.ok) result.image.assign(decrypted.data.get(), decrypted.data.get() + decrypted.size);
    return result;
  }

  testsupport::TempDir dir_;
  std::filesystem::path path_ = dir_ / "updatetool.exe";
  std::string key_ = DevPrivateKey();
  Bytes image_ = Random(5000, 11);
};

TEST_F(SignedContainerTest, ASignedProgramReadsAsItsUnsignedSelf) {
  for (const std::size_t programSize : {4096u, 4099u, 4101u}) {  // the signer fills 4, 1 and 7 bytes
    SCOPED_TRACE(programSize);
    const Bytes unsignedFile = WithContainer(MakePe(programSize, programSize % 2 == 0));
    const ReadResult before = Read(unsignedFile);
    ASSERT_TRUE(before.ok) << before.log;
    EXPECT_EQ(before.log, "Read Kennung: KVN_UDT\r\nApplication File Length: " + std::to_string(programSize) +
                              " Bytes\r\nBinary File Length: " +
                              std::to_string(unsignedFile.size() - programSize - 34) + " Bytes\r\n");
    const ReadResult after = Read(Sign(unsignedFile));
    ASSERT_TRUE(after.ok) << after.log;
    EXPECT_EQ(after.log, before.log);
    EXPECT_EQ(after.progress, before.progress);
    EXPECT_EQ(after.image, image_);
  }
}

TEST_F(SignedContainerTest, ACertificateTableThatDoesNotEndTheFileIsRefused) {
  const Bytes signedFile = Sign(WithContainer(MakePe(4099, false)));
  Bytes appended = signedFile;  // a container appended after signing: the old trailer at the very end
  const Bytes again = updatepack::BuildContainer(image_, 1765000000, key_, signedFile.size());
  appended.insert(appended.end(), again.begin(), again.end());
  const ReadResult after = Read(appended);
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.log, path_.string() + " has data after its certificate table!\r\n");
  EXPECT_EQ(after.progress, (std::vector<float>{22, 24, 26, 28}));

  Bytes cut = signedFile;
  cut.resize(cut.size() - 100);
  const ReadResult beyond = Read(cut);
  EXPECT_FALSE(beyond.ok);
  EXPECT_EQ(beyond.log, path_.string() + " has a certificate table beyond its end!\r\n");
}

TEST_F(SignedContainerTest, ASignedProgramWithoutAContainerShowsTheBytesBeforeItsTable) {
  Bytes program = MakePe(4000, false);
  std::memcpy(program.data() + program.size() - 7, "abcdefg", 7);
  const ReadResult result = Read(Sign(program));
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.log.find("wrong Kennung abcdefg!\r\n"), std::string::npos) << result.log;
}

}  // namespace
