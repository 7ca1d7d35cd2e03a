// The update worker against a scripted loader on a pseudo-terminal: the phone's side is written from
// the protocol byte by byte (every block the tool sends is expected exactly and acknowledged; every
// block the phone sends must be acknowledged by the tool), so a block out of place fails the script.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brlplib/shardsrc/manual_connect.h"
#include "image/signature_file.h"
#include "tests/support/pty_peer.h"
#include "tests/worker/worker_support.h"

namespace workertest {
namespace {

using linktest::Block;
using linktest::Cat;
using linktest::Cmd;
using testsupport::PtyPeer;
using testsupport::PtyStep;

constexpr std::int32_t kSlot = 2;  // COM3
constexpr int kStepMs = 10000;     // what a script step waits at most; steps take milliseconds

// The low byte goes first: 0x1234 becomes 34 12. The casts drop everything above 16 bits, and
// callers rely on this order for lengths, flash sizes and hash words alike.
Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
// The result is exactly `width` bytes long. Shorter text is padded with zeros and longer text is
// cut, and text that fills the width has no terminator: "05.03.02" in 8 bytes ends with the digit
// 2.
Bytes Text(const std::string& text, std::size_t width) {
  Bytes out(width, 0);
  std::memcpy(out.data(), text.data(), std::min(width, text.size()));
  return out;
}

// The stages of an update as the phone sees them, in order.
enum class Stage {
  // The order of the enumerators is the protocol order. Script::Through counts through their
  // integer values, so a new stage has to stand where the phone would meet it, and None has to
  // stay at 0, where the count begins.
  None, Ready, MapInfo, Signature, FlashCode, FlashSize, SwVersion, Queries, TimeOuts, Bgj, Erase,
  UpdateParameter, Compression, Hashing, Data, Eot, EndReport
};

// How the scripted phone answers. The defaults fit the base image: same product type, date and SVN.
struct PhoneSettings {
  // The first byte tells whether the phone knows its flash; the failure table sends 0 there to get
  // "Unknown Flashcode 1234". The code follows low byte first, so these bytes are flash code
  // 0x1234.
  Bytes flashCode = {1, 0x34, 0x12};
  // 16 Mbit is 16 * 1024 * 1024 / 8 = 2097152 bytes, the limit that the software size tests use
  // from both sides.
  std::uint16_t flashMbit = 16;
  std::string date = "05.03.02";
  std::string time = "10:20:30";
  std::string type = "Q83-MAIN";
  std::uint8_t svn = 0x1A;
  std::vector<std::uint32_t> queryTimeOuts;  // the block time-outs the tool sends before its questions
  std::optional<std::uint32_t> bgjAddress;   // the BGJ byte is expected at this address + 0x1FC
  std::vector<std::pair<std::uint8_t, std::uint8_t>> eraseProgress = {{1, 3}, {2, 3}, {3, 3}};
  // 0x00 makes the script leave out the command blocks at the head of the image; 0xAA makes it
  // expect them before the data.
  std::uint8_t eraseResult = 0x00;
  std::optional<Bytes> compressionData;      // the compression command is expected with these bytes
  std::uint8_t compressionAnswer = 1;
  bool signature = false;                    // the image carries hash data: the phone asks for key 7
  std::uint8_t signatureStatus = 2;
  Bytes mapInfo;                             // the additional map info the tool sends (none when empty)
  // This works only for stages whose reply goes through Answer(): FlashCode, FlashSize, SwVersion,
  // Compression and EndReport. For any other stage the setting changes nothing, and for
  // Compression it also needs compressionData to be set.
  Stage reportAt = Stage::None;              // where the phone sends an error report instead of its answer
  Bytes report;
};

// Builds the list of steps that the scripted peer plays. Through() adds the normal dialogue stage
// by stage, while Takes, Says, Naks and Pull add single exchanges, so a test can follow the normal
// course up to a point and then depart from it.
class Script {
 public:
  // The image is kept by reference and must outlive the script. The settings are the script's own
  // copy, so they have to be complete before this call; later changes to the caller's
  // PhoneSettings have no effect.
  Script(const TestImage& image, PhoneSettings phone) : image_(image), phone_(std::move(phone)) {}

  // Emits the phone's side of the stages from where the script stands through `last`.
  Script& Through(Stage last) {
    while (next_ <= static_cast<int>(last)) Emit(static_cast<Stage>(next_++));
    return *this;
  }
  Script& Takes(std::uint8_t id, const Bytes& data = {}) { return TakesBlock(Cmd(id, data)); }
  // One block from the tool: the exact bytes are awaited, then acknowledged. The acknowledgement
  // has to come second, as it answers the block that the tool has just sent.
  Script& TakesBlock(const Bytes& block) {
    steps.push_back(PtyStep::Expect(block, kStepMs));
    steps.push_back(PtyStep::Send(linktest::kAck));
    return *this;
  }
  // One block from the phone. The step after it demands the tool's acknowledgement, so a block
  // that the tool ignores fails the script even if the update would go on.
  Script& Says(std::uint8_t id, const Bytes& data = {}) {
    steps.push_back(PtyStep::Send(Cmd(id, data)));
    steps.push_back(PtyStep::Expect(linktest::kAck, kStepMs));
    return *this;
  }
  // Refuses the same block `times` times, which means the tool has to send it again unchanged
  // after each refusal. The tests use 5, after which the worker gives up with code 0x208.
  Script& Naks(const Bytes& block, int times) {
    for (int i = 0; i < times; ++i) {
      steps.push_back(PtyStep::Expect(block, kStepMs));
      steps.push_back(PtyStep::Send(linktest::kNak));
    }
    return *this;
  }
  // Must be the last step of a script, since no exchange with the tool is possible once the far
  // end is closed.
  Script& Pull() {
    steps.push_back(PtyStep::CloseFarEnd());
    return *this;
  }
  Script& SwitchOff() { return Takes(0xF0); }
  const TestImage& Image() const { return image_; }

  std::vector<PtyStep> steps;

 private:
  // Gives the normal answer of a stage, or the error report (message 0x18) in its place when the
  // settings name this stage. The tool has to acknowledge the report just like the answer it
  // replaces.
  void Answer(Stage stage, std::uint8_t id, const Bytes& data) {
    if (phone_.reportAt == stage) {
      Says(0x18, phone_.report);
    } else {
      Says(id, data);
    }
  }

  void Emit(Stage stage) {
    switch (stage) {
      case Stage::None: break;
      case Stage::Ready: Says(0x31); break;
      case Stage::MapInfo:
        // Without map info the tool must skip the whole exchange, not announce a length of 0.
        if (phone_.mapInfo.empty()) break;
        Takes(0x94, Le16(static_cast<std::uint16_t>(phone_.mapInfo.size())));
        // The info arrives in pieces of at most 62 bytes, after its total length has been
        // announced. The 130 bytes of the signed test come as 62, 62 and 6.
        for (std::size_t at = 0; at < phone_.mapInfo.size(); at += 62) {
          const std::size_t piece = std::min<std::size_t>(62, phone_.mapInfo.size() - at);
          Takes(0x95, Bytes(phone_.mapInfo.begin() + static_cast<std::ptrdiff_t>(at),
                            phone_.mapInfo.begin() + static_cast<std::ptrdiff_t>(at + piece)));
        }
        Takes(0x96);
        break;
      case Stage::Signature: {
        if (!phone_.signature) break;
        // The hash area and the signature entries come from the image module's global state, not
        // from image_. The image therefore has to be loaded before this stage is emitted.
        const image::HashArea* hash = image::GetHashArea();
        // The second word is sent ahead of the first, each low byte first, which makes a payload
        // of 6 bytes.
        Takes(0x60, Cat({{0x01, hash->firstValue}, Le16(hash->secondWord), Le16(hash->firstWord)}));
        // Any status but 2 ends the exchange after this single byte, so neither a signature nor a
        // hash stream is expected from the tool.
        if (phone_.signatureStatus != 2) {
          Says(0x61, {phone_.signatureStatus});
          break;
        }
        Says(0x61, {0x02, 0x00, 0x00, 0x00, 0x00, 0x07});
        // The result is used unchecked, so `signature` with status 2 may be set only for an image
        // that carries entry 7, as the ones made with SignedPatch() do.
        const std::optional<image::SignatureEntry> entry = image::FindSignatureEntry(7);
        Takes(0x60, Cat({{0x02, 0x01, 0x00, 0x00, 0x00, 0x07}, Le16(entry->signatureLength)}));
        // Two streams follow each other, the signature and then the hash, and the phone confirms
        // each with a status of its own: 04 after the first and 06 after the second.
        TakesStream(entry->stream, entry->streamLength);
        Says(0x61, {0x04});
        TakesStream(hash->stream.get(), hash->streamLength);
        Says(0x61, {0x06});
        break;
      }
      case Stage::FlashCode:
        Takes(0x32, {0x00});
        Answer(stage, 0x33, phone_.flashCode);
        break;
      case Stage::FlashSize:
        Takes(0x21);
        Answer(stage, 0x22, Le16(phone_.flashMbit));
        break;
      case Stage::SwVersion:
        Takes(0xC2);
        // The answer is 8 + 8 + 16 + 2 = 34 bytes, with the SVN at offset 32. The texts carry no
        // terminators when they fill their fields.
        Answer(stage, 0xC3, Cat({Text(phone_.date, 8), Text(phone_.time, 8), Text(phone_.type, 16), {phone_.svn, 0}}));
        break;
      case Stage::Queries:
        // Only the low byte travels: 200 goes out as 200, but 2000 goes out as 2000 - 7 * 256 =
        // 208.
        for (const std::uint32_t value : phone_.queryTimeOuts) Takes(0xD0, {static_cast<std::uint8_t>(value)});
        break;
      case Stage::TimeOuts:
        Takes(0xD0, {200});
        Takes(0xD2, {30});
        break;
      case Stage::Bgj:
        // With no address set, a command 0x58 from the tool meets the next expected block instead
        // and fails the script. That is how a test proves that the byte is not written.
        if (!phone_.bgjAddress) break;
        Takes(0x58);
        // For address 0x123456 the single zero byte is expected at 0x123456 + 0x1FC = 0x123652.
        TakesBlock(Block(*phone_.bgjAddress + 0x1FC, {0x00}));
        break;
      case Stage::Erase:
        Takes(0x59);
        for (const auto& [first, second] : phone_.eraseProgress) Says(0x5A, {first, second});
        Says(0x5B, {phone_.eraseResult});
        break;
      case Stage::UpdateParameter: Takes(0xA0, Le16(1)); break;
      case Stage::Compression:
        if (!phone_.compressionData) break;
        Takes(0x80, *phone_.compressionData);
        Answer(stage, 0x81, {phone_.compressionAnswer});
        break;
      case Stage::Hashing:
        // Hashing has to be started after the erase and right before the first data block, and
        // only when a signature was negotiated.
        if (phone_.signature) Takes(0x60, {0x07});
        break;
      case Stage::Data: {
        // Only command blocks at the head of the image are left out. The first data block clears
        // the flag, so a command block further on is expected like any other.
        bool leading = phone_.eraseResult != 0xAA;
        for (const Bytes& block : image_.blocks) {
          // A command block is known by its three leading bytes, all FF, where a data block
          // carries its address.
          const bool command = block[0] == 0xFF && block[1] == 0xFF && block[2] == 0xFF;
          if (leading && command) continue;
          leading = false;
          TakesBlock(block);
        }
        break;
      }
      case Stage::Eot: Takes(0x04); break;
      case Stage::EndReport: Answer(stage, 0x00, {}); break;
    }
  }

  // Splits a stream of ready-made blocks. Byte 3 of a block counts its data, and 5 further bytes
  // belong to the block, so a count of 60 gives a block of 65 bytes. The stream must end on a
  // block boundary, as there is no check for a cut block.
  void TakesStream(const std::uint8_t* stream, std::size_t length) {
    for (std::size_t at = 0; at < length;) {
      const std::size_t size = std::size_t{stream[at + 3]} + 5;
      TakesBlock(Bytes(stream + at, stream + at + size));
      at += size;
    }
  }

  const TestImage& image_;
  PhoneSettings phone_;
  // The first stage not yet emitted. Repeated Through() calls go on from here, so a stage is never
  // emitted twice, and asking for a stage already passed adds nothing.
  int next_ = 0;
};

// The phone on COM3 as a scripted peer.
class UpdateWorkerTest : public WorkerFixture {
 protected:
  // Runs one update of instance 0 on slot 2 against the script; afterwards the worker has ended, the
  // script went as written and nothing more reached the phone.
  void Run(const Script& script, std::int32_t mode = brl::kInstanceModeLoaderRestart, std::uint32_t speed = 115200,
           int queryAnswer = 1) {
    // The mode, the recorder and the peer are all set up before the worker starts, because the
    // worker runs in parallel and may read the mode, call back or open the port at once.
    brl::SetInstanceMode(0, mode);
    Recorder::Get().Set(0, kSlot, queryAnswer);
    peer_.Start(script.steps);
    // A failed ASSERT leaves only Run(), not the test that called it. The caller then goes on to
    // check the log_ of an earlier run or an empty one.
    ASSERT_EQ(brl::StartUpdate(0, kSlot, speed), 1);
    const std::vector<std::string> failures = peer_.Finish();
    if (!failures.empty() && peer_.FarEndOpen()) peer_.CloseFarEnd();  // lets a stuck worker end
    // The log may be read only after this wait; until then the worker can still call the recorder.
    ASSERT_TRUE(brl::WaitForUpdateWorkers(60000));
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // Bytes sent after the last step would not fail the script itself, so they are looked for
    // here. After Pull() there is no far end left to read from.
    if (peer_.FarEndOpen()) {
      EXPECT_EQ(testsupport::HexText(peer_.Receive(512, 50)), "(nothing)");
    }
    log_ = Recorder::Get().Log(0);
    EXPECT_EQ(log_.done + log_.errors, 1) << "exactly one end callback";
    EXPECT_FALSE(brl::ComIsOpen(kSlot)) << "the port is closed at the end";
  }

  // Needs LoadImage() first: the data blocks are copied from image_ into the steps at this point,
  // and an image loaded later would not reach the script.
  Script FullScript(PhoneSettings phone = {}) {
    Script script(image_, std::move(phone));
    script.Through(Stage::EndReport);
    return script;
  }

  // Has to name the port of kSlot. Slots count from 0 and COM numbers from 1, which is why slot 2
  // appears as 3 in the traces and error parameters.
  PtyPeer peer_{"COM3"};
  InstanceLog log_;
};

// --- StartUpdate ---------------------------------------------------------------------------------------

TEST_F(UpdateWorkerTest, StartUpdateRefusesWithoutInterfaceCallbacksOrValidInstance) {
  LoadImage();
  // The reset comes after LoadImage(), so the missing initialisation is the one thing left to
  // refuse the start.
  brl::ResetLibraryForTesting();  // InitLibrary never accepted
  EXPECT_EQ(brl::StartUpdate(0, kSlot, 115200), 0);
  // The refusal is recorded for every instance, not just for instance 0, which the call named.
  for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) {
    EXPECT_EQ(brl::GetLastErrorEntry(instance).code, 0x617u);
  }
  // Slot 7 was not the slot of the call either, yet it carries the number.
  EXPECT_EQ(brl::GetErrorNumber(7), 600);

  // Clears the 0x617 entries, so that the zero counts below show that the next two refusals record
  // nothing.
  brl::ResetErrorRecordingForTesting();
  ASSERT_EQ(brl::InitLibrary(1, 29), 1);  // accepted, but no callbacks registered
  EXPECT_EQ(brl::StartUpdate(0, kSlot, 115200), 0);
  RegisterRecordingCallbacks();
  // The library is initialised and has its callbacks by now, so the instance number alone causes
  // this refusal.
  EXPECT_EQ(brl::StartUpdate(4, kSlot, 115200), 0);
  for (std::uint16_t instance = 0; instance < brl::kInstanceCount; ++instance) EXPECT_EQ(brl::ErrorCount(instance), 0);
  EXPECT_EQ(brl::RunningUpdateWorkers(), 0);
  EXPECT_EQ(testsupport::HexText(peer_.Receive(512, 50)), "(nothing)");
}

TEST_F(UpdateWorkerTest, WithoutAnImageTheWorkerReportsDoneAtOnceAndSendsNothing) {
  // The script has no steps, so the check for leftover bytes in Run() is what proves that nothing
  // was sent.
  Run(Script(image_, {}));
  EXPECT_EQ(log_.done, 1);
  EXPECT_EQ(brl::ErrorCount(0), 0) << "no error, not even for closing the unopened port";
}

// --- Successful updates --------------------------------------------------------------------------------

TEST_F(UpdateWorkerTest, UnsignedUpdateInLoaderRestartModeDropsTheLeadingCommandBlocks) {
  LoadImage();
  Run(FullScript());

  EXPECT_EQ(log_.done, 1);
  EXPECT_FALSE(log_.portOpenAtEnd) << "closed before OnUpdateDone";
  EXPECT_EQ(brl::ErrorCount(0), 0);
  EXPECT_EQ(log_.flashCodes, std::vector<std::uint16_t>{0x1234});
  EXPECT_EQ(log_.erase, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{1, 3}, {2, 3}, {3, 3}}));
  // 300 bytes in five blocks; the two command blocks of 9 + 5 bytes each are left out.
  EXPECT_EQ(log_.transferSizes, std::vector<std::uint32_t>{325});
  ASSERT_FALSE(log_.progress.empty());
  EXPECT_EQ(log_.progress.back(), 325u);
  EXPECT_TRUE(log_.queryKinds.empty());
  // The number is 57 after a successful update too, the same as after a missing end report. It
  // says nothing about success by itself; the done callback and the error count do.
  EXPECT_EQ(brl::GetErrorNumber(kSlot), 57);
  EXPECT_TRUE(TraceHas("Opening Comport 3 with Speed 115200\n"));
  EXPECT_TRUE(TraceHas("Warte 30000 ms"));
  EXPECT_TRUE(TraceHas("Requesting Flash-Code\n"));
  EXPECT_TRUE(TraceHas("Received Flash-Code 1234\n"));
  EXPECT_TRUE(TraceHas("Received Flash-Size :16 MBit \n"));
  EXPECT_TRUE(TraceHas("Received SW-Version-Data : 05.03.0210:20:30Q83-MAIN\n"));
  EXPECT_TRUE(TraceHas("Sending Block-Timeout-Val 200 \n"));
  EXPECT_TRUE(TraceHas("Sending Byte-Timeout-Val 30 \n"));
  EXPECT_TRUE(TraceHas("Starting SW-Transmittion\n"));
  EXPECT_TRUE(TraceHas("Warte 10000 ms"));
  EXPECT_FALSE(TraceHas("Invalidate BGJ"));
}

TEST_F(UpdateWorkerTest, SignedCompressedUpdateInManualModeKeepsTheDataWhenTheEraseAnswersAA) {
  const std::string mapInfo(130, 'M');
  nlohmann::json patch = SignedPatch();
  // merge_patch keeps the keys of the signed patch that are not named here. The BGJ kind and
  // address are set on purpose: they would cause the BGJ write if the signature did not prevent
  // it.
  patch.merge_patch(nlohmann::json::parse(R"({
    "project_kind": 5, "bgj_address": "0x123456", "compression_kind": 3,
    "compression_record": {"word0": "0x1234", "word2": "0x9999", "byte4": 2, "byte5": 3,
                           "word6": "0x4567", "word8": "0x89AB", "word10": "0xCDEF"}})"));
  patch["additional_map_info"] = {{"text", mapInfo}};
  LoadImage(patch);

  PhoneSettings phone;
  phone.signature = true;
  phone.eraseResult = 0xAA;
  // The record's fields in order, words low byte first: word0, byte4, byte5, word6, word8, word10.
  // word2 is not sent, and its value 9999 would show at once if it were.
  phone.compressionData = Bytes{0x34, 0x12, 0x02, 0x03, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD};
  phone.mapInfo = Bytes(mapInfo.begin(), mapInfo.end());
  // The speed handed in is not the one of manual update mode: the port is opened at 115200.
  Run(FullScript(phone), brl::kInstanceModeManual, 57600);

  EXPECT_EQ(log_.done, 1);
  EXPECT_EQ(brl::ErrorCount(0), 0);
  EXPECT_EQ(brl::ComLineSettingsOf(kSlot).baudRate, 115200u);
  // The 325 bytes of the unsigned update plus two command blocks of 14 bytes: 325 + 28 = 353.
  EXPECT_EQ(log_.transferSizes, std::vector<std::uint32_t>{353}) << "the command blocks stay";
  EXPECT_FALSE(TraceHas("Invalidate BGJ")) << "a negotiated signature leaves the BGJ area alone";
  EXPECT_TRUE(TraceHas("Opening Comport 3 with Speed 115200\n"));
}

// The BGJ byte is written only for BGJ mode 5 with a BGJ address, when no signature is in force.
TEST_F(UpdateWorkerTest, BgjIsInvalidatedOnlyForModeFiveWithAnAddress) {
  struct Case {
    int projectKind;
    std::uint32_t bgjAddress;
    bool written;
  };
  for (const Case& c : {Case{5, 0x123456, true}, Case{5, 0, false}, Case{6, 0x123456, false}}) {
    SCOPED_TRACE("kind " + std::to_string(c.projectKind) + " address " + std::to_string(c.bgjAddress));
    // The framework has already called SetUp() before the body and calls TearDown() after it.
    // Tearing down first keeps the calls paired and gives each case a fresh fixture.
    TearDown();
    SetUp();
    LoadImage({{"project_kind", c.projectKind}, {"bgj_address", c.bgjAddress}});
    PhoneSettings phone;
    // The address stays unset in the other cases, so the script itself fails if the tool sends the
    // BGJ command there.
    if (c.written) phone.bgjAddress = c.bgjAddress;
    Run(FullScript(phone));
    EXPECT_EQ(log_.done, 1);
    EXPECT_EQ(TraceHas("Invalidate BGJ\n"), c.written);
  }
}

TEST_F(UpdateWorkerTest, SoftwareOfExactlyTheFlashSizeFits) {
  LoadImage({{"software_size", 2097152}});
  Run(FullScript());  // 16 Mbit
  EXPECT_EQ(log_.done, 1);
  EXPECT_EQ(brl::ErrorCount(0), 0);
}

// --- Consistency checks answered yes -------------------------------------------------------------------

struct AgreedCase {
  const char* name;
  nlohmann::json image;
  std::string phoneType;
  std::string phoneDate;
  std::uint8_t phoneSvn;
  std::vector<std::uint16_t> kinds;
  std::vector<std::uint32_t> timeOuts;  // sent before the questions
};

TEST_F(UpdateWorkerTest, ConsistencyQuestionsAnsweredYesLetTheUpdateGoOn) {
  // The kinds asked are 1 for a differing product type, 2 for an older image version, 4 for an
  // older image date and 6 for both older, which is one question and not two. The type question
  // comes first and can be followed by another, as in {1, 4}. A higher image version or a newer
  // date asks nothing.
  const std::vector<AgreedCase> cases = {
      {"all equal", {}, "Q83-MAIN", "05.03.02", 0x1A, {}, {}},
      {"image SVN 1A higher than the phone's 15", {}, "Q83-MAIN", "05.03.02", 0x15, {}, {}},
      {"image SVN 1A lower than the phone's 20", {}, "Q83-MAIN", "05.03.02", 0x20, {2}, {200}},
      {"product type differs", {}, "Q84-MAIN", "05.03.02", 0x1A, {1}, {2000}},
      {"product type differs and the image date is older", {}, "Q84-MAIN", "06.03.02", 0x1A, {1, 4}, {2000, 200}},
      {"image 28.11.99 SVN 0F against phone 05.03.02 SVN 10",
       {{"compile", {{"date", "28.11.99"}, {"time", "10:20:30"}}}, {"svn", 15}}, "Q83-MAIN", "05.03.02", 0x10, {6}, {200}},
      {"the date question ends the checks", {}, "Q83-MAIN", "05.04.02", 0x1B, {6}, {200}},
      {"image date newer, version older", {}, "Q83-MAIN", "04.03.02", 0x1B, {2}, {200}},
  };
  for (const AgreedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    LoadImage(c.image);
    PhoneSettings phone;
    phone.type = c.phoneType;
    phone.date = c.phoneDate;
    phone.svn = c.phoneSvn;
    // The expected time-outs have to match the questions one for one, as an additional or absent
    // 0xD0 block puts the script out of step.
    phone.queryTimeOuts = c.timeOuts;
    Run(FullScript(phone));
    EXPECT_EQ(log_.done, 1);
    EXPECT_EQ(log_.queryKinds, c.kinds);
  }
}

TEST_F(UpdateWorkerTest, TheQuestionCarriesBothIdentities) {
  LoadImage();
  PhoneSettings phone;
  phone.type = "Q84-SIXTEEN-CHRS";  // 16 characters: the identity holds 15
  phone.queryTimeOuts = {2000};
  Run(FullScript(phone));
  ASSERT_EQ(log_.queryKinds, std::vector<std::uint16_t>{1});
  EXPECT_STREQ(log_.queriedPhone.productType, "Q84-SIXTEEN-CHR");
  EXPECT_STREQ(log_.queriedPhone.compileDate, "05.03.02");
  EXPECT_STREQ(log_.queriedPhone.compileTime, "10:20:30");
  EXPECT_STREQ(log_.queriedPhone.productSvn, "SVN: 1A");
  // The version answer has no field for a project name, so the phone's stays empty while the
  // image's is filled.
  EXPECT_STREQ(log_.queriedPhone.projectName, "");
  EXPECT_STREQ(log_.queriedImage.productType, "Q83-MAIN");
  EXPECT_STREQ(log_.queriedImage.projectName, "PROJ");
  EXPECT_STREQ(log_.queriedImage.swType, "MobSw");
}

// --- Failures ------------------------------------------------------------------------------------------

enum class Ending { P, Q, R, CloseThenError };

struct FailureCase {
  const char* name;
  nlohmann::json image;
  std::function<void(PhoneSettings&)> phone;
  Stage through;                              // the phone's normal side through this stage
  std::function<void(Script&)> more;          // what the phone does then
  // Two things vary. After Q and R the worker switches the phone off; after P and CloseThenError
  // it does not. After P and Q a port that was opened is still open when the error callback runs;
  // after R and CloseThenError it is already closed.
  Ending ending;
  // Oldest first. Where two codes are listed, the first is the cause, such as the phone's report,
  // and the second is the step that failed because of it.
  std::vector<std::uint32_t> codes;           // the whole list
  std::int32_t errorNumber;
  const char* info;                           // the additional error info; nullptr: not checked
  // Only as many parameters as are listed here are compared; an empty list checks none.
  std::vector<std::uint32_t> numbers = {};    // the last entry's numeric parameters
  std::vector<std::string> texts = {};        // ... and its texts
  int queryAnswer = 1;
  std::int32_t mode = brl::kInstanceModeLoaderRestart;
  std::vector<std::uint16_t> kinds = {};      // the questions asked
};

void Report(PhoneSettings& phone, Stage stage, Bytes report) {
  phone.reportAt = stage;
  phone.report = std::move(report);
}

std::vector<FailureCase> FailureCases() {
  const auto none = [](PhoneSettings&) {};
  const auto nothing = [](Script&) {};
  const nlohmann::json plain = nlohmann::json::object();
  return {
      // A block the worker has no use for in place of the ready block ends the waiting at once.
      {"no ready block", plain, none, Stage::None, [](Script& s) { s.Says(0x55); }, Ending::P, {0x61B}, 51,
       "Cant connect to Mobile with BootstrapLoader on Com 3"},
      {"instance mode 1: the connect operation refuses", plain, none, Stage::None, nothing, Ending::P, {0x616}, 1,
       "Cannot init manual update mode, precheck condition failed", {3}, {}, 1, brl::kInstanceModeStarted},
      {"signature required that the software cannot give", SignedPatch(),
       [](PhoneSettings& p) {
         p.signature = true;
         // A status of 3 ends the signature exchange after one byte, so the worker is left without
         // a signature that the image requires.
         p.signatureStatus = 3;
       },
       Stage::Signature, nothing, Ending::R, {0x306}, 51, nullptr},
      {"an error report instead of the flash code", plain, [](PhoneSettings& p) { Report(p, Stage::FlashCode, {0x87}); },
       Stage::FlashCode, nothing, Ending::Q, {0x40A, 0x605}, 400, "unknown flash"},
      {"flash code unknown", plain, [](PhoneSettings& p) { p.flashCode = {0x00, 0x34, 0x12}; }, Stage::FlashCode,
       nothing, Ending::Q, {0x606}, 59, "Unknown Flashcode 1234", {0x12, 0x34}},
      {"an error report instead of the flash size", plain, [](PhoneSettings& p) { Report(p, Stage::FlashSize, {0x14}); },
       Stage::FlashSize, nothing, Ending::Q, {0x403, 0x607}, 54, "Unknown Error on RAM-Test"},
      {"flash too small by one byte", {{"software_size", 2097153}}, none, Stage::FlashSize, nothing, Ending::R, {0x608},
       55, "Error : you are trying to update a SW for 2097153 Bytes into a Mobile with only space for 2097152 Bytes !",
       {2097153, 2097152}},
      {"an error report instead of the software version", plain,
       [](PhoneSettings& p) { Report(p, Stage::SwVersion, {0xFF}); }, Stage::SwVersion, nothing, Ending::R,
       {0x40B, 0x61D}, 400, "uuups, function until now not supported"},
      {"product type differs, answered no", plain,
       [](PhoneSettings& p) {
         p.type = "Q84-MAIN";
         // Differing product types are asked about after a time-out of 2000. With the answer no,
         // neither the date nor the version is looked at any more.
         p.queryTimeOuts = {2000};
       },
       Stage::Queries, nothing, Ending::R, {0x60A}, 53, "Error : Update of Q83-MAIN SW not possible into a Q84-MAIN !",
       {}, {"Q83-MAIN", "Q84-MAIN"}, 0, brl::kInstanceModeLoaderRestart, {1}},
      {"image date and version older, answered no", plain,
       [](PhoneSettings& p) {
         p.date = "06.03.02";
         // The SVN is 1B against the image's 1A and the date is one day later, so both are covered
         // by the single question of kind 6.
         p.svn = 0x1B;
         p.queryTimeOuts = {200};
       },
       Stage::Queries, nothing, Ending::R, {0x60B}, 53,
       "Error : SW-Date and Version are incompatible, Mobile: SVN: 1B Date: 06.03.02 <=> File: SVN: 1A Date: 05.03.02  !",
       {}, {"SVN: 1B", "06.03.02", "SVN: 1A", "05.03.02"}, 0, brl::kInstanceModeLoaderRestart, {6}},
      {"image date older, answered no", plain,
       [](PhoneSettings& p) {
         p.date = "06.03.02";
         p.queryTimeOuts = {200};
       },
       Stage::Queries, nothing, Ending::R, {0x60B}, 53,
       "Error : SW-Date and Version are incompatible, Mobile: SVN: 1A Date: 06.03.02 <=> File: SVN: 1A Date: 05.03.02  !",
       {}, {"SVN: 1A", "06.03.02", "SVN: 1A", "05.03.02"}, 0, brl::kInstanceModeLoaderRestart, {4}},
      {"image version older, answered no", plain,
       [](PhoneSettings& p) {
         p.svn = 0x20;
         // The dates are equal here, so the version alone is asked about, and the error 0x60C
         // names only the two SVNs.
         p.queryTimeOuts = {200};
       },
       Stage::Queries, nothing, Ending::R, {0x60C}, 53, "Error : SW-Version is incompatible, Mobile: SVN: 20 <=> File: SVN: 1A !",
       {}, {"SVN: 20", "SVN: 1A"}, 0, brl::kInstanceModeLoaderRestart, {2}},
      {"the BGJ byte is not taken", {{"project_kind", 5}, {"bgj_address", "0x123456"}}, none, Stage::TimeOuts,
       [](Script& s) { s.Takes(0x58).Naks(Block(0x123652, {0x00}), 5); }, Ending::R, {0x208, 0x61C}, 66, nullptr},
      {"an error report instead of the compression answer", {{"compression_kind", 3}},
       [](PhoneSettings& p) {
         // The bytes of the base image's own compression record, as this row changes nothing but
         // the kind.
         p.compressionData = Bytes{0, 0, 2, 2, 0, 0, 0, 0, 0, 0};
         Report(p, Stage::Compression, {0x86});
       },
       Stage::Compression, nothing, Ending::R, {0x409, 0x611}, 60, nullptr},
      {"compression refused", {{"compression_kind", 3}},
       [](PhoneSettings& p) {
         p.compressionData = Bytes{0, 0, 2, 2, 0, 0, 0, 0, 0, 0};
         // The answer 1 accepts the compression. A 2 is a regular answer, not an error report, so
         // a single code is recorded instead of two.
         p.compressionAnswer = 2;
       },
       Stage::Compression, nothing, Ending::CloseThenError, {0x619}, 61, nullptr},
      {"no software data after the command blocks", {{"software_size", 0}, {"data", {{"source", nullptr}, {"base_address", nullptr}}}},
       none, Stage::Compression, nothing, Ending::R, {0x61A}, 56, nullptr},
      {"start of hashing not taken", SignedPatch(), [](PhoneSettings& p) { p.signature = true; }, Stage::Compression,
       [](Script& s) { s.Naks(Cmd(0x60, {0x07}), 5); }, Ending::R, {0x208}, 56, nullptr},
      {"transfer aborted by NAKs", plain, none, Stage::Hashing,
       [](Script& s) { s.TakesBlock(s.Image().blocks[2]).Naks(s.Image().blocks[3], 5); }, Ending::R, {0x208}, 56,
       nullptr},
      {"an error report instead of the end report", plain, [](PhoneSettings& p) { Report(p, Stage::EndReport, {0x86}); },
       Stage::EndReport, nothing, Ending::R, {0x409, 0x614}, 400, "check-sum-error final test"},
  };
}

TEST_F(UpdateWorkerTest, EveryFailureIsRecordedAndEndsAsItsRowSays) {
  for (const FailureCase& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Run() closes the far end when a script fails. Reopening it here keeps one failed row from
    // failing the rows after it.
    if (!peer_.FarEndOpen()) peer_.Reopen();
    LoadImage(c.image);
    PhoneSettings phone;
    c.phone(phone);
    // The script copies the settings, so c.phone has to change them before this line, and c.more
    // adds its steps only after the normal stages.
    Script script(image_, phone);
    script.Through(c.through);
    c.more(script);
    // The switch-off command is the last thing the phone gets. For the other endings it is left
    // out, and one sent anyway is caught as a leftover in Run().
    if (c.ending == Ending::Q || c.ending == Ending::R) script.SwitchOff();
    Run(script, c.mode, 115200, c.queryAnswer);

    EXPECT_EQ(log_.errors, 1);
    EXPECT_EQ(log_.queryKinds, c.kinds);
    EXPECT_EQ(Codes(0), c.codes);
    EXPECT_EQ(log_.lastCodeAtError, c.codes.back()) << "the step's error is the last one when the shell is told";
    EXPECT_EQ(brl::GetErrorNumber(kSlot), c.errorNumber);
    if (c.info != nullptr) {
      EXPECT_STREQ(brl::GetLastErrorRecord(kSlot).additionalInfo, c.info);
    }
    const brl::ErrorEntry& last = brl::GetLastErrorEntry(0);
    for (std::size_t i = 0; i < c.numbers.size(); ++i) EXPECT_EQ(last.numbers[i], c.numbers[i]) << i;
    for (std::size_t i = 0; i < c.texts.size(); ++i) EXPECT_STREQ(last.texts[i], c.texts[i].c_str()) << i;
    // The row with instance mode 1 is refused before the port is opened, although its ending is P.
    // The row without a ready block also stops at Stage::None but runs in loader restart mode,
    // where the port does get opened.
    const bool opened = c.through != Stage::None || c.mode == brl::kInstanceModeLoaderRestart;
    const bool openAtCallback = opened && (c.ending == Ending::P || c.ending == Ending::Q);
    EXPECT_EQ(log_.portOpenAtEnd, openAtCallback) << "order of callback and closing";
  }
}

TEST_F(UpdateWorkerTest, TransferAbortedByNaksReportsTheProgressAndNoSuccess) {
  LoadImage();
  Script script(image_, {});
  // Blocks 0 and 1 are the command blocks that this mode leaves out, so block 2 is the first one
  // on the line and block 3 the first one refused.
  script.Through(Stage::Hashing).TakesBlock(image_.blocks[2]).Naks(image_.blocks[3], 5).SwitchOff();
  Run(script);
  EXPECT_EQ(log_.done, 0);
  EXPECT_EQ(log_.errors, 1);
  EXPECT_EQ(log_.transferSizes, std::vector<std::uint32_t>{325});
  ASSERT_FALSE(log_.progress.empty());
  EXPECT_LT(log_.progress.back(), 325u);
  EXPECT_EQ(brl::GetLastErrorEntry(0).code, 0x208u);
}

TEST_F(UpdateWorkerTest, CablePulledDuringTheTransferEndsWithAnErrorAndAClosedPort) {
  LoadImage();
  Script script(image_, {});
  // No SwitchOff() follows, because nobody is left to take the command. The worker has to end
  // without an answer to it.
  script.Through(Stage::Hashing).TakesBlock(image_.blocks[2]).Pull();
  Run(script);
  EXPECT_EQ(log_.done, 0);
  EXPECT_EQ(log_.errors, 1);
  EXPECT_FALSE(log_.portOpenAtEnd);
  EXPECT_EQ(brl::GetErrorNumber(kSlot), 56);
  EXPECT_EQ(brl::GetLastErrorEntry(0).code, 0x208u);
}

TEST_F(UpdateWorkerTest, NoEndReportMeansNoSuccess) {
  LoadImage();
  Script script(image_, {});
  // Every block was taken, but another block comes in place of the end report.
  script.Through(Stage::Eot).Says(0x55).SwitchOff();
  Run(script);
  EXPECT_EQ(log_.done, 0);
  EXPECT_EQ(log_.errors, 1);
  EXPECT_FALSE(log_.portOpenAtEnd);
  // One code only: a block of another kind is not an error report, which would add its own code
  // before 0x614 and set the error number to 400 instead of 57.
  EXPECT_EQ(Codes(0), std::vector<std::uint32_t>{0x614});
  EXPECT_EQ(brl::GetErrorNumber(kSlot), 57);
  EXPECT_TRUE(TraceHas("Warte 10000 ms"));
}

TEST_F(UpdateWorkerTest, MutexThatCannotBeOpenedEndsBeforeThePortIsTouched) {
  LoadImage();
  // A name with a slash cannot be opened as a mutex, so the worker fails before it sends anything.
  brl::SetUpdateMutexNameForTesting("no/such/mutex");
  Run(Script(image_, {}));
  EXPECT_EQ(log_.errors, 1);
  EXPECT_EQ(Codes(0), std::vector<std::uint32_t>{0x618});
  EXPECT_EQ(brl::GetLastErrorEntry(0).numbers[0], 3u);
  EXPECT_STREQ(brl::GetLastErrorRecord(kSlot).additionalInfo, "Error opening Mutex");
  EXPECT_FALSE(log_.portOpenAtEnd);
}

// Ports that cannot be opened: COM10 has no device.
TEST_F(UpdateWorkerTest, PortThatCannotBeOpened) {
  // Slot 9 is COM10, hence the 10 in the texts and parameters below. Run() is not used here, as it
  // is tied to kSlot and its scripted phone.
  constexpr std::int32_t kMissingSlot = 9;
  LoadImage();
  struct Case {
    std::int32_t mode;
    // Only the end of the recorded list is compared, so entries made before these are allowed.
    std::vector<std::uint32_t> lastCodes;
    std::int32_t errorNumber;
    const char* info;
  };
  // Both rows start with speed 57600, yet the text for manual mode names 115200, since that mode
  // opens the port at its own speed.
  for (const Case& c : {Case{brl::kInstanceModeLoaderRestart, {0x604}, 1, "Opening Comport 10 with Speed 57600 Baud not possible"},
                        Case{brl::kInstanceModeManual, {0xA00, 0x616}, 1, "Opening Comport 10 with Speed 115200 Baud not possible"}}) {
    SCOPED_TRACE(c.mode);
    brl::ResetErrorRecordingForTesting();
    Recorder::Get().Reset();
    Recorder::Get().Set(0, kMissingSlot);
    brl::SetInstanceMode(0, c.mode);
    ASSERT_EQ(brl::StartUpdate(0, kMissingSlot, 57600), 1);
    ASSERT_TRUE(brl::WaitForUpdateWorkers(60000));
    const InstanceLog log = Recorder::Get().Log(0);
    EXPECT_EQ(log.errors, 1);
    EXPECT_EQ(log.done, 0);
    const std::vector<std::uint32_t> codes = Codes(0);
    // Has to be an ASSERT: with fewer codes the iterator below would point before the start of the
    // list.
    ASSERT_GE(codes.size(), c.lastCodes.size());
    EXPECT_EQ(std::vector<std::uint32_t>(codes.end() - static_cast<std::ptrdiff_t>(c.lastCodes.size()), codes.end()),
              c.lastCodes);
    EXPECT_EQ(brl::GetErrorNumber(kMissingSlot), c.errorNumber);
    EXPECT_STREQ(brl::GetLastErrorRecord(kMissingSlot).additionalInfo, c.info);
    EXPECT_EQ(brl::GetLastErrorEntry(0).numbers[0], 10u);
    EXPECT_FALSE(brl::ComIsOpen(kMissingSlot));
  }
  EXPECT_EQ(brl::GetLastErrorEntry(0).numbers[0], 10u);
  EXPECT_TRUE(TraceHas("Not possible to open Comport\n"));
}

// --- Pieces of the consistency checks ------------------------------------------------------------------

TEST(CompileDates, YearsThenMonthsThenDays) {
  EXPECT_TRUE(brl::CompileDateOlder("28.11.99", "05.03.02"));  // 1999 before 2002
  EXPECT_FALSE(brl::CompileDateOlder("05.03.02", "28.11.99"));
  // Two-digit years from 90 on belong to the 1900s and those up to 89 to the 2000s, so this pair
  // lies on the boundary itself.
  EXPECT_FALSE(brl::CompileDateOlder("31.12.89", "01.01.90"));  // 2089 is not before 1990 ...
  EXPECT_TRUE(brl::CompileDateOlder("01.01.90", "31.12.89"));   // ... 1990 is before 2089
  // The day 31 is greater than 01, but the month decides first.
  EXPECT_TRUE(brl::CompileDateOlder("31.01.02", "01.02.02"));
  EXPECT_TRUE(brl::CompileDateOlder("01.02.02", "02.02.02"));
  EXPECT_FALSE(brl::CompileDateOlder("05.03.02", "05.03.02"));  // strictly earlier only
  EXPECT_TRUE(brl::CompileDateOlder("", "01.01.01"));  // an empty date reads as 2000
}

TEST(PhoneIdentity, ComesFromTheVersionAnswerAndIsCutToItsFields) {
  brl::CmdBlockRecord answer;
  answer.messageId = 0xC3;
  // 8 + 8 + 16 + 1 = 33 bytes, which puts the SVN at offset 32 as the last byte counted.
  const Bytes data = Cat({Text("05.03.02", 8), Text("10:20:30", 8), Text("ABCDEFGHIJKLMNOP", 16), {0xA3}});
  std::memcpy(answer.payload, data.data(), data.size());
  answer.count = static_cast<std::uint8_t>(data.size());
  image::SoftwareIdentity phone{};
  brl::FillPhoneIdentity(phone, answer);
  EXPECT_STREQ(phone.compileDate, "05.03.02");
  EXPECT_STREQ(phone.compileTime, "10:20:30");
  EXPECT_STREQ(phone.productType, "ABCDEFGHIJKLMNO");
  EXPECT_STREQ(phone.productSvn, "SVN: A3");
  // Reads the number back from the text "SVN: A3", which therefore has to be written and read as
  // hexadecimal.
  EXPECT_EQ(brl::SvnOfIdentity(phone), 0xA3u);

  // Bytes beyond the answer's count are not the answer's: an answer cut short has SVN 0.
  answer.count = 20;
  brl::FillPhoneIdentity(phone, answer);
  // Date and time take 16 of the 20 bytes, which leaves 4 for the type. The old bytes are still in
  // the payload and the same record is filled again, so this also shows that nothing of the
  // earlier, longer type remains.
  EXPECT_STREQ(phone.productType, "ABCD");
  EXPECT_STREQ(phone.compileTime, "10:20:30");
  EXPECT_STREQ(phone.productSvn, "SVN: 0");
}

}  // namespace
}  // namespace workertest
