// The signature negotiation against a scripted phone, with an image read from hand-made bytes that
// carries a signature file and a hash area.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/swupwork.h"
#include "brlplib/shardsrc/wseril3.h"
#include "image/heaplib.h"
#include "tests/brlupser/block_link_fixture.h"

namespace {

using namespace linktest;
using CodeList = std::vector<std::uint32_t>;

constexpr std::uint32_t kKey = 0x0A0B0C0D;
const Bytes kKeyBytes = {0x0A, 0x0B, 0x0C, 0x0D};

Bytes Text(const std::string& text, bool zero) {
  Bytes out(text.begin(), text.end());
  if (zero) out.push_back(0);
  return out;
}

// FF FF FE n tag data check.
Bytes Element(std::uint8_t tag, const Bytes& data) {
  Bytes out = Cat({{0xFF, 0xFF, 0xFE, static_cast<std::uint8_t>(data.size() + 1), tag}, data});
  // The check is the XOR of the bytes before it. For tag 16 with data 1, 0: FF^FF^FE is FE, ^03 is
  // FD, ^10 is ED, ^01 is EC, and ^00 leaves EC.
  std::uint8_t check = 0;
  for (std::uint8_t b : out) check ^= b;
  out.push_back(check);
  return out;
}

// Signature file with one entry for kKey (S = 128), header with format 1.00, library 2.30, project kind
// 3 and an extension area of 30 + 100 bytes, hash area (values A1 A2, words B1B2 and C1C2, a hash list
// of 100 bytes), one data block.
struct SignedImage {
  Bytes signature = Filler(128, 0x40);
  Bytes hashList = Filler(100, 0x80);
  Bytes bytes() const {
    const Bytes signatureFile =
        Cat({Text("Tavonel Mobile Phones Signature File", true), kKeyBytes, {0x80, 0x00}, signature, {0, 0, 0, 0}});
    // The fixed 30 in element 86 is the part of the hash area before its list: 23 characters of
    // name, a zero and six value bytes. With 100 list bytes the sum is 130, stored as 82 00 00 00;
    // a sum past 255 would be cut by the cast to one byte. The closing literal is an element with
    // tag 4 and no data, check FB.
    const Bytes header = Cat({Text("Tavonel Mobile Phones Software", false), {0x1A}, Element(16, {1, 0}),
                              Element(17, {2, 30}), Element(52, {3}),
                              Element(86, {static_cast<std::uint8_t>(30 + hashList.size()), 0, 0, 0}),
                              {0xFF, 0xFF, 0xFE, 0x01, 0x04, 0xFB}});
    const Bytes hashArea = Cat({Text("EXT_SIGNATURE_HASH_AREA", true), {0xA1, 0xA2, 0xB2, 0xB1, 0xC2, 0xC1}, hashList});
    return Cat({signatureFile, header, hashArea, Block(0x100000, Filler(8, 1))});
  }
};

// The prepared stream of `content`: pieces of 60 bytes, FF FF FF n 60 sub offset piece check.
std::vector<Bytes> StreamBlocks(const Bytes& content, std::uint8_t sub, std::uint8_t lastSub) {
  std::vector<Bytes> blocks;
  // 128 bytes of content give pieces of 60, 60 and 8 bytes at offsets 0, 60 and 120, the last
  // offset written as 78 00. The last piece is known by its end, not by being short, so 120 bytes
  // would still close with lastSub; empty content gives no blocks at all.
  for (std::size_t offset = 0; offset < content.size(); offset += 60) {
    const std::size_t end = std::min(content.size(), offset + 60);
    const std::uint8_t kind = end == content.size() ? lastSub : sub;
    blocks.push_back(Cmd(0x60, Cat({{kind, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8)},
                                    Bytes(content.begin() + static_cast<long>(offset),
                                          content.begin() + static_cast<long>(end))})));
  }
  return blocks;
}

class SignatureNegotiationTest : public BlockLinkTest {
 protected:
  // The base fixture is set up first and torn down last. Library and image state is global, so it
  // is cleared before InitLibrary, and a failed ASSERT here keeps the test body from running.
  void SetUp() override {
    BlockLinkTest::SetUp();
    brl::ResetLibraryForTesting();
    image::ResetImageForTesting();
    ASSERT_EQ(brl::InitLibrary(1, 29), 1);
    brl::SetLibraryMode(1);
  }
  void TearDown() override {
    image::ResetImageForTesting();
    brl::ResetLibraryForTesting();
    BlockLinkTest::TearDown();
  }

  // buffer_ is a member, so the bytes stay in place for the rest of the test. The final reset
  // drops whatever reading the image recorded, so that Codes() shows the negotiation alone.
  void ReadSignedImage() {
    buffer_ = SignedImage{}.bytes();
    ASSERT_EQ(image::ReadFileFromHeap(nullptr, buffer_.data(), buffer_.size()), 1) << std::hex << Last().code;
    ASSERT_NE(image::GetHashArea(), nullptr);
    brl::ResetErrorRecordingForTesting();
  }

  // The phone's part, step by step.
  static std::vector<LineStep> Acked(const Bytes& block) { return {LineStep::Expect(block), LineStep::Send(kAck)}; }
  static std::vector<LineStep> Refused(const Bytes& block) {
    std::vector<LineStep> steps;
    for (int i = 0; i < 5; ++i) {
      steps.push_back(LineStep::Expect(block));
      steps.push_back(LineStep::Send(kNak));
    }
    return steps;
  }
  static std::vector<LineStep> Answer(const Bytes& payload) {
    return {LineStep::Send(Cmd(0x61, payload)), LineStep::Expect(kAck)};
  }
  static std::vector<LineStep> AckedStream(const std::vector<Bytes>& blocks) {
    std::vector<LineStep> steps;
    for (const Bytes& block : blocks) steps = Join({steps, Acked(block)});
    return steps;
  }
  static std::vector<LineStep> Join(std::initializer_list<std::vector<LineStep>> parts) {
    std::vector<LineStep> steps;
    for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
  }

  // Built from the hash area bytes A1 A2 B2 B1 C2 C1: the first value, then word C1C2 before word
  // B1B2, each low byte first. The words are in reverse order compared with the area, and A2 is
  // not sent.
  const Bytes opening_ = Cmd(0x60, {0x01, 0xA1, 0xC2, 0xC1, 0xB2, 0xB1});
  const Bytes announcement_ = Cmd(0x60, Cat({{0x02, 0x01}, kKeyBytes, {0x80, 0x00}}));
  const std::vector<Bytes> signatureStream_ = StreamBlocks(SignedImage{}.signature, 3, 4);
  const std::vector<Bytes> hashStream_ = StreamBlocks(SignedImage{}.hashList, 5, 6);
  // Spelled out in full, so the framing is checked against plain bytes: FF^FF^FF^02^60^07 is 9A.
  const Bytes startHashing_ = {0xFF, 0xFF, 0xFF, 0x02, 0x60, 0x07, 0x9A};
  Bytes buffer_;
};

TEST_F(SignatureNegotiationTest, FullNegotiationThenStartHashing) {
  ReadSignedImage();
  ASSERT_EQ(signatureStream_.size(), 3u);
  ASSERT_EQ(hashStream_.size(), 2u);
  for (const std::uint8_t accepted : {std::uint8_t{6}, std::uint8_t{8}}) {
    line_.Start(Join({Acked(opening_), Answer(Cat({{0x02, 0x00}, kKeyBytes})), Acked(announcement_),
                      AckedStream(signatureStream_), Answer({0x04}), AckedStream(hashStream_), Answer({accepted})}));
    std::int32_t state = -1;
    EXPECT_EQ(brl::NegotiateSignature(kSlot, state), 1);
    ExpectScriptDone();
    EXPECT_EQ(state, brl::kSignatureNegotiated);
    EXPECT_EQ(Codes(), CodeList{});

    line_.Start(Acked(startHashing_));
    EXPECT_EQ(brl::StartHashing(kSlot, state), 1);
    ExpectScriptDone("start hashing");
    EXPECT_EQ(state, brl::kSignatureHashingStarted);
  }
  for (const char* line : {"Sign. Negotiation Init\n", "Signature requested ? \n",
                           "Signature requested KeyID: 0a-0b-0c-0d \n", "Signature selection \n",
                           "Signature transmission \n", "Signature progress: 155 Bytes To Transfer \n",
                           "Signature accepted \n", "Hashlist transmission \n",
                           "HashList progress: 118 Bytes To Transfer \n",
                           "Hashlist accepted, verification successfully done \n", "Signature negotiated\n",
                           "Sending Start-Hashing-Message\n"}) {
    EXPECT_TRUE(TraceHas(line)) << line;
  }
}

TEST_F(SignatureNegotiationTest, WithoutHashDataNothingIsSent) {
  std::int32_t state = -1;
  EXPECT_EQ(brl::NegotiateSignature(kSlot, state), 1);
  EXPECT_EQ(state, brl::kSignatureAwaitingAnswer);
  EXPECT_EQ(testsupport::HexText(line_.Receive(100)), "(nothing)");
  EXPECT_EQ(Codes(), CodeList{});
  EXPECT_TRUE(TraceHas("Attention No Hash Data\n"));
  // No signature in force: hashing is not started.
  EXPECT_EQ(brl::StartHashing(kSlot, state), 1);
  EXPECT_EQ(state, brl::kSignatureAwaitingAnswer);
  EXPECT_EQ(testsupport::HexText(line_.Receive(100)), "(nothing)");
}

TEST_F(SignatureNegotiationTest, LoaderThatIgnoresTheOpeningLetsTheUpdateGoOn) {
  ReadSignedImage();
  line_.Start(Refused(opening_));
  std::int32_t state = -1;
  EXPECT_EQ(brl::NegotiateSignature(kSlot, state), 1);
  ExpectScriptDone();
  EXPECT_EQ(state, brl::kSignatureBegun);
  EXPECT_EQ(Codes(), (CodeList{brl::kErrTransmission, brl::kErrSignatureNegotiation}));
  EXPECT_EQ(Last().numbers[0], 0xF0u);
  EXPECT_EQ(brl::StartHashing(kSlot, state), 1);
  EXPECT_EQ(testsupport::HexText(line_.Receive(100)), "(nothing)");
}

// Every way the negotiation can stop the update. A script that ends is a phone that says nothing more:
// the answer never comes.
TEST_F(SignatureNegotiationTest, FailuresStopTheUpdateWhereTheyHappen) {
  const std::vector<LineStep> toSignature =
      Join({Acked(opening_), Answer(Cat({{0x02, 0x00}, kKeyBytes})), Acked(announcement_)});
  const std::vector<LineStep> toHashList = Join({toSignature, AckedStream(signatureStream_), Answer({0x04})});
  struct Case {
    const char* name;
    std::vector<LineStep> phone;
    std::int32_t state;
    std::uint32_t code;
    std::uint32_t value;     // numeric parameter of the last entry
    std::int32_t errorNumber;  // 0: left as the block protocol left it
    const char* info;        // additional error info, "" for unchanged
  };
  const std::vector<Case> cases = {
      {"no answer to the opening", Acked(opening_), 1, 0x309, 0xF1, 50, ""},
      {"status 3", Join({Acked(opening_), Answer({0x03})}), 3, 0x306, 0, 0, ""},
      {"unexpected status after the opening", Join({Acked(opening_), Answer({0x09})}), 1, 0x309, 0x09, 0,
       "Wrong result after Signature request"},
      {"unknown key", Join({Acked(opening_), Answer({0x02, 0x00, 0x00, 0x00, 0x00, 0x07}),
                            Acked(Cmd(0x60, {0x02, 0x00}))}),
       3, 0x307, 0, 0, "No Signature Available"},
      {"announcement refused", Join({Acked(opening_), Answer(Cat({{0x02, 0x00}, kKeyBytes})), Refused(announcement_)}),
       3, 0x309, 0xF3, 0, "Signature trasmission start failed "},
      {"signature stream refused", Join({toSignature, Refused(signatureStream_[0])}), 3, 0x309, 0xF4, 0,
       "Signature transmission aborted"},
      {"no answer after the signature", Join({toSignature, AckedStream(signatureStream_)}), 3, 0x309, 0xF5,
       50, "No Acknowledge after signature transmission"},
      {"signature rejected", Join({toSignature, AckedStream(signatureStream_), Answer({0x05})}), 3, 0x308, 0, 0,
       "Signature rejected"},
      {"unexpected status after the signature", Join({toSignature, AckedStream(signatureStream_), Answer({0x06})}), 3,
       0x309, 0x26, 0, "Wrong response after signature transmission"},
      {"hash list refused", Join({toHashList, Acked(hashStream_[0]), Refused(hashStream_[1])}), 3, 0x208, 0, 0,
       "Hash list transmission aborted"},
      {"no answer after the hash list", Join({toHashList, AckedStream(hashStream_)}), 3, 0x602, 0, 50,
       "No Acknowledge after hashlist transmission"},
      {"hash list rejected", Join({toHashList, AckedStream(hashStream_), Answer({0x07})}), 3, 0x308, 0, 0,
       "Hashlist rejected"},
      {"unexpected status after the hash list", Join({toHashList, AckedStream(hashStream_), Answer({0x04})}), 3, 0x309,
       0x44, 0, "Wrong response after hashlist transmission "},
  };
  ReadSignedImage();
  for (const Case& c : cases) {
    brl::ResetErrorRecordingForTesting();
    brl::SetAdditionalErrorInfo(kSlot, "before");
    line_.Start(c.phone);
    std::int32_t state = -1;
    EXPECT_EQ(brl::NegotiateSignature(kSlot, state), 0) << c.name;
    const std::vector<std::string> failures = line_.Finish();
    EXPECT_TRUE(failures.empty()) << c.name << ": " << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(testsupport::HexText(line_.Receive(512)), "(nothing)") << c.name;
    EXPECT_EQ(state, c.state) << c.name;
    EXPECT_EQ(Last().code, c.code) << c.name;
    if (c.value != 0) {
      EXPECT_EQ(Last().numbers[0], c.value) << c.name;
    }
    if (c.errorNumber != 0) {
      EXPECT_EQ(brl::GetErrorNumber(kSlot), c.errorNumber) << c.name;
    }
    EXPECT_STREQ(brl::GetLastErrorRecord(kSlot).additionalInfo, *c.info != '\0' ? c.info : "before") << c.name;
    // A failed negotiation starts no hashing.
    EXPECT_EQ(brl::StartHashing(kSlot, state), 1) << c.name;
    EXPECT_EQ(state, c.state) << c.name;

  }
}

TEST_F(SignatureNegotiationTest, NoSignatureNeeded) {
  ReadSignedImage();
  line_.Start(Join({Acked(opening_), Answer({0x01})}));
  std::int32_t state = -1;
  EXPECT_EQ(brl::NegotiateSignature(kSlot, state), 1);
  ExpectScriptDone();
  EXPECT_EQ(state, brl::kSignatureNotNeeded);
  EXPECT_EQ(Codes(), CodeList{});
  EXPECT_EQ(brl::StartHashing(kSlot, state), 1);
  EXPECT_EQ(testsupport::HexText(line_.Receive(100)), "(nothing)");
}

}  // namespace
