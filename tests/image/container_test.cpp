/*
 * Builds update containers in memory, writes them behind random program bytes to a temporary file
 * and checks what image::ReadUpdateContainer returns, logs and reports as progress. Build makes a
 * valid package, a test may then change bytes at the offsets Package gives, and Read stores the
 * file and gathers the outcome in a ReadResult. The expected messages and progress lists also fix
 * the order of the reader's steps: file checks, trailer, head, decryption, then signature. A
 * change aimed at a late step must therefore leave the earlier ones passing.
 */
#include "image/container.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/updatepack/container_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string DevPrivateKey() {
  const auto bytes = testsupport::ReadFileBytes(std::filesystem::path(UPDATE_KEYS_DIR) / "rsa_private.pem");
  return {bytes.begin(), bytes.end()};
}

// The content differs from run to run, so a test has to keep the bytes it made for comparison.
// Size 0 skips the call because an empty vector has no storage to fill.
Bytes RandomBytes(std::size_t size) {
  Bytes bytes(size);
  if (size > 0) RAND_bytes(bytes.data(), static_cast<int>(size));
  return bytes;
}

// The image is filled only on success, while log and progress also hold what was reported before a
// failure.
struct ReadResult {
  bool ok = false;
  std::string log;
  std::vector<float> progress;
  Bytes image;
};

class ContainerTest : public ::testing::Test {
 public:
  // A program followed by its container; offsets of the container's fields within the file.
  struct Package {
    Bytes bytes;
    // This is also where the container's head starts. It keeps the value set by Build even when a
    // test rewrites the length stored in the trailer.
    std::size_t a = 0;  // application length
    std::size_t versionAt() const { return a; }
    std::size_t timeAt() const { return a + 2; }
    std::size_t signatureLengthAt() const { return a + 6; }
    std::size_t signatureAt() const { return a + 10; }
    // 138 is the 10-byte head (2 version, 4 time, 4 signature length) plus the 128-byte signature.
    std::size_t payloadAt() const { return a + 138; }
    // Measured from the end, so it stays right after a test has shortened the payload. With a =
    // 1000 and 48 payload bytes the file has 1220 bytes and the trailer starts at 1186.
    std::size_t trailerAt() const { return bytes.size() - 34; }
  };


 protected:
  Package Build(const Bytes& image, std::uint32_t timeStamp = 1765000000, std::size_t programSize = 1000) {
    Package package;
    package.bytes = RandomBytes(programSize);
    package.a = programSize;
    // The writer needs the program size because the trailer records it; the reader uses that
    // length to find the start of the container.
    const Bytes container = updatepack::BuildContainer(image, timeStamp, privateKey_, programSize);
    package.bytes.insert(package.bytes.end(), container.begin(), container.end());
    return package;
  }

  ReadResult Read(const Bytes& file) {
    testsupport::WriteFileBytes(path_, file);
    return ReadPath(path_.string());
  }

  ReadResult ReadPath(const std::string& path) {
    ReadResult result;
    // The hooks capture result by reference, so they may only be called while this function runs.
    image::ContainerReaderHooks hooks;
    hooks.log = [&](std::string_view text) { result.log += text; };
    hooks.progress = [&](float percent) { result.progress.push_back(percent); };
    image::DecryptedImage decrypted;
    result.ok = image::ReadUpdateContainer(path, decrypted, hooks);
    // The image is copied because decrypted goes out of scope at the end of this function. After a
    // failure the reader must leave no buffer behind.
    if (result.ok) result.image.assign(decrypted.data.get(), decrypted.data.get() + decrypted.size);
    else EXPECT_EQ(decrypted.data, nullptr);
    return result;
  }

  // The log up to an accepted marker. The second length leaves out the trailer: 1220 bytes with a
  // = 1000 give 186.
  std::string Header(const Package& package) const {
    return "Read Kennung: KVN_UDT\r\nApplication File Length: " + std::to_string(package.a) +
           " Bytes\r\nBinary File Length: " + std::to_string(package.bytes.size() - package.a - 34) + " Bytes\r\n";
  }

  // Must stay declared before path_, which is initialised from it.
  testsupport::TempDir dir_;
  std::filesystem::path path_ = dir_ / "updatetool";
  std::string privateKey_ = DevPrivateKey();
};

TEST_F(ContainerTest, OpensAValidContainerWithEveryProgressStep) {
  const Bytes image = RandomBytes(100000);
  const Package package = Build(image);
  const ReadResult result = Read(package.bytes);
  ASSERT_TRUE(result.ok) << result.log;
  EXPECT_EQ(result.image, image);
  EXPECT_EQ(result.log, Header(package));
  // A wrong marker stops the list after 28, failed decryption after 41, and a bad signature only
  // after 59.
  EXPECT_EQ(result.progress, (std::vector<float>{22, 24, 26, 28, 30, 32, 35, 38, 41, 47, 53, 59}));
}

TEST_F(ContainerTest, ImageSizesAroundTheBlockSizeAndAnyTimeStamp) {
  // Padding adds 1 to 16 bytes: 15 bytes fill one block, 16 need two, and an empty image still
  // becomes one block.
  for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 4096u}) {
    for (const std::uint32_t timeStamp : {0u, 1765000000u, 0xFFFFFFFFu}) {
      const Bytes image = RandomBytes(size);
      const ReadResult result = Read(Build(image, timeStamp).bytes);
      ASSERT_TRUE(result.ok) << "size " << size << " time " << timeStamp << ": " << result.log;
      EXPECT_EQ(result.image, image);
    }
  }
}

TEST_F(ContainerTest, FilesThatCannotBeContainers) {
  const std::string path = path_.string();
  ReadResult missing = ReadPath((dir_ / "absent").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.log, "could not get file information for " + (dir_ / "absent").string() + "!\r\n");
  EXPECT_TRUE(missing.progress.empty());

  ReadResult directory = ReadPath(dir_.Path().string());
  EXPECT_FALSE(directory.ok);
  EXPECT_EQ(directory.log, dir_.Path().string() + " is not a regular file!\r\n");
  EXPECT_EQ(directory.progress, std::vector<float>{22});

  ReadResult small = Read(RandomBytes(153));
  EXPECT_FALSE(small.ok);
  EXPECT_EQ(small.log, path + " too small!\r\n");
  EXPECT_EQ(small.progress, (std::vector<float>{22, 24}));

  // 154 bytes are read as far as the marker; a program without a container shows its last 7 bytes.
  Bytes plain(154, 'x');
  const std::string tail = "abcdefg";
  std::copy(tail.begin(), tail.end(), plain.end() - 7);
  // The low length byte is at trailer offset 5: 154 - 34 + 5 = 154 - 29. The binary length in the
  // log is then 154 - 16 - 34 = 104.
  plain[154 - 29] = 0x10;  // A = 16
  // The other three length bytes must be cleared, or the 'x' fill (0x78) would become part of A.
  plain[154 - 26] = plain[154 - 22] = plain[154 - 17] = 0;
  ReadResult noContainer = Read(plain);
  EXPECT_FALSE(noContainer.ok);
  EXPECT_EQ(noContainer.log,
            "Read Kennung: abcdefg\r\nApplication File Length: 16 Bytes\r\nBinary File Length: 104 Bytes\r\n"
            "wrong Kennung abcdefg!\r\n");
  EXPECT_EQ(noContainer.progress, (std::vector<float>{22, 24, 26, 28}));
}

// One change to a valid package and the message the reader must end with.
struct Corruption {
  const char* name;
  std::function<void(ContainerTest::Package&)> change;
  const char* lastMessage;  // "%s" stands for the path
};

std::string WithPath(std::string text, const std::string& path) {
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, path);
  return text;
}

// The four length bytes lie out of order in the trailer: for 1000 (0x3E8), 0xE8 goes to offset 5,
// 0x03 to 12 and zero to 17 and 8. package.a is left alone, so the offsets still point at the real
// container.
void SetApplicationLength(ContainerTest::Package& package, std::uint32_t a) {
  const std::size_t trailer = package.bytes.size() - 34;
  package.bytes[trailer + 5] = static_cast<std::uint8_t>(a);
  package.bytes[trailer + 12] = static_cast<std::uint8_t>(a >> 8);
  package.bytes[trailer + 17] = static_cast<std::uint8_t>(a >> 16);
  package.bytes[trailer + 8] = static_cast<std::uint8_t>(a >> 24);
}

TEST_F(ContainerTest, MalformedContainersFailWithTheirMessage) {
  const std::vector<Corruption> cases = {
      {"wrong version", [](auto& p) { p.bytes[p.versionAt() + 1] = 0x02; }, "wrong version number in %s!\r\n"},
      {"version high byte flipped", [](auto& p) { p.bytes[p.versionAt()] ^= 0x80; }, "wrong version number in %s!\r\n"},
      {"signature length 127", [](auto& p) { p.bytes[p.signatureLengthAt() + 3] = 127; }, "could not read %s!\r\n"},
      {"signature length 0x100080", [](auto& p) { p.bytes[p.signatureLengthAt() + 1] = 0x10; },
       "could not read %s!\r\n"},
      {"application length beyond the file", [](auto& p) { SetApplicationLength(p, 0xFFFFFF00u); },
       "could not read %s!\r\n"},
      {"application length past the end by one",
       [](auto& p) { SetApplicationLength(p, static_cast<std::uint32_t>(p.bytes.size() + 1)); },
       "could not read %s!\r\n"},
      {"signature overlapping the trailer leaves a negative payload",
       [](auto& p) {
         // Place the container 120 bytes before the trailer and give it a valid-looking head: the
         // signature can still be read (it runs into the trailer), the payload length is -18.
         const std::size_t a = p.trailerAt() - 120;
         // From a to the end there are 120 + 34 = 154 bytes, and the signature ends at a + 138, so
         // it lies within the file.
         SetApplicationLength(p, static_cast<std::uint32_t>(a));
         // Version 1, time stamp 0 and signature length 128, so the head checks do not stop the
         // reader first.
         const std::uint8_t head[] = {0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x80};
         std::copy(std::begin(head), std::end(head), p.bytes.begin() + static_cast<std::ptrdiff_t>(a));
       },
       "could not read %s!\r\n"},
      {"payload not whole blocks",
       [](auto& p) { p.bytes.erase(p.bytes.begin() + static_cast<std::ptrdiff_t>(p.trailerAt() - 5), p.bytes.begin() + static_cast<std::ptrdiff_t>(p.trailerAt())); },
       "decryption failed!"},
      {"payload truncated by whole blocks",
       [](auto& p) {
         // In CBC mode a block depends only on itself and the cipher block before it. Dropping the
         // first block leaves the last one and its padding intact, so the failure shows up at the
         // signature.
         p.bytes.erase(p.bytes.begin() + static_cast<std::ptrdiff_t>(p.payloadAt()),
                       p.bytes.begin() + static_cast<std::ptrdiff_t>(p.payloadAt() + 16));
       },
       "could not verify signature!"},
      {"payload emptied",
       [](auto& p) {
         p.bytes.erase(p.bytes.begin() + static_cast<std::ptrdiff_t>(p.payloadAt()),
                       p.bytes.begin() + static_cast<std::ptrdiff_t>(p.trailerAt()));
       },
       "decryption failed!"},
      {"time stamp flipped", [](auto& p) { p.bytes[p.timeAt() + 3] ^= 0x01; }, "could not verify signature!"},
      {"time stamp high byte flipped", [](auto& p) { p.bytes[p.timeAt()] ^= 0x40; }, "could not verify signature!"},
      {"first payload byte flipped", [](auto& p) { p.bytes[p.payloadAt()] ^= 0x01; }, "could not verify signature!"},
      {"middle payload byte flipped", [](auto& p) { p.bytes[p.payloadAt() + 40000] ^= 0x20; },
       "could not verify signature!"},
      {"signature first byte flipped", [](auto& p) { p.bytes[p.signatureAt()] ^= 0x01; },
       "could not verify signature!"},
      {"signature last byte flipped", [](auto& p) { p.bytes[p.signatureAt() + 127] ^= 0x80; },
       "could not verify signature!"},
  };
  // 50000 is a multiple of 16, so the payload is 50016 bytes and ends in a whole padding block.
  // The flips in the time stamp and payload stay clear of that block and its predecessor, which
  // keeps the padding valid.
  const Bytes image = RandomBytes(50000);
  const Package valid = Build(image);
  for (const auto& corruption : cases) {
    SCOPED_TRACE(corruption.name);
    Package package = valid;
    corruption.change(package);
    const ReadResult result = Read(package.bytes);
    EXPECT_FALSE(result.ok);
    const std::string expected = WithPath(corruption.lastMessage, path_.string());
    // Guards the subtraction below, which would wrap around for a log shorter than the expected
    // message.
    ASSERT_GE(result.log.size(), expected.size()) << result.log;
    EXPECT_EQ(result.log.substr(result.log.size() - expected.size()), expected) << result.log;
  }
}

TEST_F(ContainerTest, BadPaddingFailsAtDecryption) {
  // A payload encrypted without padding whose last byte is not a valid pad count.
  Package package = Build(RandomBytes(32));
  Bytes plain = RandomBytes(32);
  // A valid pad count is 1 to 16, so these are one below the range, one above it (17) and the
  // largest byte.
  for (const std::uint8_t last : {std::uint8_t{0x00}, std::uint8_t{0x11}, std::uint8_t{0xFF}}) {
    plain[31] = last;
    std::uint8_t iv[16];
    // The IV is the four stored time stamp bytes followed by twelve fixed ones; with the same IV
    // the reader decrypts exactly to plain.
    std::copy(package.bytes.begin() + static_cast<std::ptrdiff_t>(package.timeAt()),
              package.bytes.begin() + static_cast<std::ptrdiff_t>(package.timeAt() + 4), iv);
    const auto& keys = image::BuiltInContainerKeys();
    std::copy(keys.iv12.begin(), keys.iv12.end(), iv + 4);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int produced = 0;
    Bytes cipher(48);
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keys.aesKey.data(), iv), 1);
    // With padding off no extra block is due, so EncryptUpdate delivers both blocks and no final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, cipher.data(), &produced, plain.data(), 32), 1);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(produced, 32);
    std::copy(cipher.begin(), cipher.begin() + 32, package.bytes.begin() + static_cast<std::ptrdiff_t>(package.payloadAt()));
    // The original payload held 48 bytes (32 + a padding block); keep the file layout by dropping 16.
    Package shorter = package;
    shorter.bytes.erase(shorter.bytes.begin() + static_cast<std::ptrdiff_t>(package.payloadAt() + 32),
                        shorter.bytes.begin() + static_cast<std::ptrdiff_t>(package.payloadAt() + 48));
    const ReadResult result = Read(shorter.bytes);
    EXPECT_FALSE(result.ok);
    // The old signature does not fit this payload either, so the message also shows that
    // decryption is judged first.
    EXPECT_EQ(result.log, Header(shorter) + "decryption failed!");
    EXPECT_EQ(result.progress, (std::vector<float>{22, 24, 26, 28, 30, 32, 35, 38, 41}));
  }
}

TEST_F(ContainerTest, SkippedTrailerBytesAreNotChecked) {
  const Bytes image = RandomBytes(3000);
  Package package = Build(image);
  // These offsets avoid the length bytes at 5, 8, 12 and 17 and the seven marker bytes from 27 on.
  for (const std::size_t offset : {0u, 4u, 6u, 7u, 9u, 11u, 13u, 16u, 18u, 26u}) {
    package.bytes[package.trailerAt() + offset] ^= 0xA5;
  }
  const ReadResult result = Read(package.bytes);
  ASSERT_TRUE(result.ok) << result.log;
  EXPECT_EQ(result.image, image);
}

TEST_F(ContainerTest, AContainerSignedWithAnotherKeyIsRefused) {
  // 1024 bits give a 128-byte signature, so the length check passes and only the verification can
  // fail.
  EVP_PKEY* other = EVP_RSA_gen(1024);
  ASSERT_NE(other, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, other, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The text must be copied before BIO_free, because data points into the BIO's own memory.
  privateKey_.assign(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  EVP_PKEY_free(other);

  const ReadResult result = Read(Build(RandomBytes(1000)).bytes);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.log.substr(result.log.size() - 27), "could not verify signature!");
  EXPECT_EQ(result.progress.back(), 59);
}

}  // namespace

namespace {

// The fuzzer's seed corpus: every file is handled without a crash; the valid ones open.
TEST(ContainerCorpusTest, SeedCorpusReplays) {
  const std::filesystem::path corpus = std::filesystem::path(UPDATETOOL_SOURCE_DIR) / "fuzz/corpus/container";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    image::DecryptedImage decrypted;
    // The empty hooks also run the reader without log and progress callbacks.
    const bool ok = image::ReadUpdateContainer(entry.path().string(), decrypted, {});
    // A name starting with "valid_" marks a file that must open; any other file must be refused.
    const bool valid = entry.path().filename().string().rfind("valid_", 0) == 0;
    EXPECT_EQ(ok, valid) << entry.path().filename();
    ++files;
  }
  // Without this check an empty directory would pass.
  EXPECT_GT(files, 0u);
}

}  // namespace
