// The service calls against scripted phones on pseudo-terminals.

#include "bfb/bfb_service.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bfb/bfb_frame.h"
#include "bfb/wcom.h"
#include "tests/bfb/bfb_test_util.h"

namespace {

using bfbtest::Bytes;
using bfbtest::Concat;
using bfbtest::Ees;
using bfbtest::Frame;
using testsupport::PtyPeer;
using testsupport::PtyStep;

std::uint8_t Lo(std::uint16_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}
std::uint8_t Hi(std::uint16_t value) {
  return static_cast<std::uint8_t>(value >> 8);
}

// Numbers travel low byte first: block 5163 is 0x142B and goes out as 0x2B, 0x14; size 64 goes out
// as 0x40, 0x00.
Bytes OpenRequest(std::uint16_t block, std::uint16_t size, std::uint8_t attribute) {
  return Ees({0x11, Lo(block), Hi(block), Lo(size), Hi(size), attribute});
}
// There is no length field; the far end learns the piece's length from the frame's own length. A
// piece of 20 bytes makes a payload of 26: command, block, offset, data and the check byte at the
// end.
Bytes WritePieceRequest(std::uint16_t block, std::uint16_t offset, const Bytes& data) {
  return Ees(Concat({{0x12, Lo(block), Hi(block), Lo(offset), Hi(offset)}, data}));
}
Bytes CloseRequest(std::uint16_t block) {
  return Ees({0x13, Lo(block), Hi(block)});
}
Bytes ReadPieceRequest(std::uint16_t block, std::uint16_t offset, std::uint16_t length) {
  return Ees({0x14, Lo(block), Hi(block), Lo(offset), Hi(offset), Lo(length), Hi(length)});
}
Bytes InfoRequest(std::uint16_t block) {
  return Ees({0x15, Lo(block), Hi(block)});
}
Bytes InfoReply(std::uint16_t size, std::uint8_t attribute) {
  return Ees({0x15, Lo(size), Hi(size), attribute});
}
// The reply names neither block nor offset, so the near end can match it to its request only by
// the order of the exchange.
Bytes ReadPieceReply(const Bytes& data) {
  return Ees(Concat({{0x14}, data}));
}
// A command that was carried out is confirmed by its own command byte and nothing else; a
// different byte is a refusal, a wait or an invalid reply.
Bytes Done(std::uint8_t command) {
  return Ees({command});
}

// The caller keeps offset + count within the bytes; there is no range check here.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

class BfbServiceTest : public bfbtest::PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    // The EES status belongs to no handle and outlives a call, so a failure in an earlier test
    // would otherwise show up in this one.
    bfb::WEesResetStatus();
  }

  // Runs the script, then checks that nothing beyond it was sent.
  void FinishScriptAndExpectNoMore() {
    FinishScript();
    // Listening goes on after the last step, because a needless repeat or an extra piece would
    // come only after the scripted exchange is over.
    const Bytes extra = peer_.Receive(64, 80);
    EXPECT_TRUE(extra.empty()) << "sent beyond the script: " << testsupport::HexText(extra);
  }
};

// ---- Switching into BFB mode -----------------------------------------------------------------------

// A far end that answers the known AT texts by a rule that sees the speed the near end has set.
class AtPhone {
 public:
  using Rule = std::function<std::string(const std::string& command, std::uint32_t speed)>;
  struct Heard {
    // Holds everything received since the previous recognised command, not just the match, so
    // stray bytes in front of a command make the comparison in the test fail.
    std::string command;
    std::uint32_t speed;
    bool operator==(const Heard&) const = default;
  };

  AtPhone(PtyPeer& peer, Rule rule) : peer_(peer), rule_(std::move(rule)), thread_([this] { Run(); }) {}
  ~AtPhone() { Stop(); }

  // Can be called more than once: the destructor calls it again after a test has fetched the
  // result. heard_ has no lock; it is read only after the join, when its one writer has ended.
  std::vector<Heard> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return heard_;
  }

 private:
  void Run() {
    // The fallback command is listed in two parts because the near end sends "b=1\r" only after
    // "at^sbf" has been answered. That is why the first part has no carriage return.
    static const std::string kCommands[] = {"at^sqwe=1\r", "at^sbf", "b=1\r"};
    std::string pending;
    while (!stop_) {
      pollfd p{peer_.MasterFd(), POLLIN, 0};
      // The short wait lets the loop notice stop_ soon even when the near end is silent.
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[64];
      const ssize_t got = ::read(peer_.MasterFd(), buffer, sizeof buffer);
      if (got <= 0) continue;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (const std::string& command : kCommands) {
        // A command may arrive in fragments, so the end of the collected text is compared: "at^sq"
        // followed by "we=1\r" matches on the second read. The size test comes first because the
        // subtraction after it would wrap for a shorter text.
        if (pending.size() < command.size() ||
            pending.compare(pending.size() - command.size(), command.size(), command) != 0) {
          continue;
        }
        // The speed is taken before the answer goes out, since the near end may change it as soon
        // as it has the answer.
        const std::uint32_t speed = bfbtest::TerminalSpeed(peer_.SlaveFd());
        heard_.push_back({pending, speed});
        pending.clear();
        // An empty answer stands for silence, which lets one rule describe both a refusing and a
        // mute phone.
        const std::string answer = rule_(command, speed);
        if (!answer.empty()) peer_.Send(answer);  // the peer is driven only from this thread meanwhile
        break;
      }
    }
  }

  PtyPeer& peer_;
  Rule rule_;
  std::atomic<bool> stop_{false};
  std::vector<Heard> heard_;
  // Declared last so that it starts after the other members exist; Run uses them at once.
  std::thread thread_;
};

// The speeds are tried in the order 19200, 115200, 57600, 38400, and the fallback follows at
// 19200. Both silence and an ERROR answer move the search on, and an OK ends it: in the first case
// 38400 and the fallback are not reached.
TEST_F(BfbServiceTest, SetBfbModeTriesTheSpeedsThenTheFallbackAndRestoresTheSpeed) {
  const std::string sqwe = "at^sqwe=1\r";
  using Heard = AtPhone::Heard;
  const std::vector<Heard> allSpeeds = {{sqwe, 19200}, {sqwe, 115200}, {sqwe, 57600}, {sqwe, 38400}};
  const auto allSpeedsThen = [&](const std::vector<Heard>& more) {
    std::vector<Heard> all = allSpeeds;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* name;
    AtPhone::Rule rule;
    int result;
    std::vector<Heard> heard;
  };
  const std::vector<Case> cases = {
      {"answers only at 57600",
       [&](const std::string& command, std::uint32_t speed) {
         return command == sqwe && speed == 57600 ? sqwe + "\r\nOK\r\n" : std::string();
       },
       1,
       {{sqwe, 19200}, {sqwe, 115200}, {sqwe, 57600}}},
      {"answers the fallback",
       [](const std::string& command, std::uint32_t) {
         if (command == "at^sbf") return std::string("at^sbf");
         if (command == "b=1\r") return std::string("b=1\r\r\nOK\r\n");
         return std::string();
       },
       1, allSpeedsThen({{"at^sbf", 19200}, {"b=1\r", 19200}})},
      {"refuses the fallback",
       [](const std::string& command, std::uint32_t) {
         if (command == "at^sbf") return std::string("at^sbf");
         return std::string("\r\nERROR\r\n");
       },
       0, allSpeedsThen({{"at^sbf", 19200}, {"b=1\r", 19200}})},
      {"silent to the fallback",
       [](const std::string& command, std::uint32_t) {
         return command == "at^sbf" ? std::string() : std::string("\r\nERROR\r\n");
       },
       0, allSpeedsThen({{"at^sbf", 19200}})},
  };
  // 9600 is none of the speeds tried, so the check at the end of each case notices when the old
  // speed is not restored.
  ASSERT_EQ(bfb::WComConfigure(handle_, 9600), 1);
  ASSERT_EQ(bfb::WComSetTimeOut(handle_, 200), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtPhone phone(peer_, c.rule);
    EXPECT_EQ(bfb::SetBfbMode(handle_), c.result);
    // The phone's thread must end before the comparison, which needs the complete list, and before
    // Drain, so that the thread and the test do not both use the peer.
    const std::vector<Heard> heard = phone.Stop();
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(heard.size(), c.heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      EXPECT_EQ(heard[i].command, c.heard[i].command) << i;
      EXPECT_EQ(heard[i].speed, c.heard[i].speed) << i;
    }
    EXPECT_EQ(bfbtest::TerminalSpeed(peer_.SlaveFd()), 9600u);
    Drain();
  }
}

// ---- Ping and switch-off ---------------------------------------------------------------------------

TEST_F(BfbServiceTest, PingIsRepeatedUntilAnsweredWithAaThreeAttemptsInAll) {
  const Bytes ping = Frame(0x02, {0x14});
  const Bytes answered = Frame(0x02, {0x14, 0xAA});
  // A well-formed answer to the ping with another second byte. It uses up an attempt just as
  // silence does.
  const Bytes other = Frame(0x02, {0x14, 0x55});
  struct Case {
    const char* name;
    std::vector<std::optional<Bytes>> replies;  // one per ping; nothing = silence
    int result;
  };
  const std::vector<Case> cases = {
      {"first answered", {answered}, 1},
      {"second answered", {other, answered}, 1},
      {"never with AA", {other, other, other}, 0},
      {"silence, then answered", {std::nullopt, answered}, 1},
      {"silence", {std::nullopt, std::nullopt, std::nullopt}, 0},
  };
  ASSERT_EQ(bfb::WComSetTimeOut(handle_, 100), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PtyStep> steps;
    for (const std::optional<Bytes>& reply : c.replies) {
      // One expected ping per entry, with or without a reply. In the silence case the script is
      // three pings and no answer, and a fourth ping would be reported as sent beyond the script.
      steps.push_back(PtyStep::Expect(ping));
      if (reply) steps.push_back(PtyStep::Send(*reply));
    }
    peer_.Start(steps);
    EXPECT_EQ(bfb::BfbPing(handle_), c.result);
    FinishScriptAndExpectNoMore();
    // The ping must leave the port's time-out as it found it, after success and failure alike.
    EXPECT_EQ(TimeOut(), 100u);
  }
}

// The first script puts a ping answer in front of the confirmation, so the call has to pass over a
// frame of another type and go on receiving. The second shows that silence gives 0 and that,
// unlike the ping, the request is not repeated.
TEST_F(BfbServiceTest, SwitchOffWaitsForItsConfirmation) {
  const Bytes request = Frame(0x0E, {0x04});
  peer_.Start(
      {PtyStep::Expect(request), PtyStep::Send(Concat({Frame(0x02, {0x14, 0xAA}), Frame(0x0E, {0x04, 0x00})}))});
  EXPECT_EQ(bfb::BfbSwitchOff(handle_), 1);
  FinishScriptAndExpectNoMore();

  peer_.Start({PtyStep::Expect(request)});
  EXPECT_EQ(bfb::BfbSwitchOff(handle_), 0);
  FinishScriptAndExpectNoMore();
}

// ---- EES blocks ------------------------------------------------------------------------------------

TEST_F(BfbServiceTest, UpdateConceptRecordIsWrittenInPiecesOf20BetweenOpenAndClose) {
  bfb::UpdateConceptRecord record{};
  // The product wraps at 256, and since 7 is odd all 64 values differ. A piece taken from the
  // wrong offset therefore cannot match.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
  record[0] = 0xFF;
  Bytes expected(record.begin(), record.end());
  // The write itself puts the marker into byte 1, replacing the 0x07 from the loop; byte 0 is sent
  // as the caller set it.
  expected[1] = 0xA7;
  // The check is the XOR of bytes 0 to 62 and must be taken after the marker is in place. It makes
  // the XOR of all 64 bytes zero, as tested below.
  expected[63] = bfbtest::XorOf(Slice(expected, 0, 63));

  const std::uint16_t block = 5163;
  // The open frame is spelled out to pin the format independently of the helpers. The header is
  // type 0x14, length 7 and their XOR, 0x13. The payload is the command, block 0x142B, size 64 and
  // attribute 0xFF, closed by 0x91, the XOR of those six bytes.
  peer_.Start({PtyStep::Expect(Bytes{0x14, 0x07, 0x13, 0x11, 0x2B, 0x14, 0x40, 0x00, 0xFF, 0x91}),
               PtyStep::Send(Done(0x11)), PtyStep::Expect(WritePieceRequest(block, 0, Slice(expected, 0, 20))),
               PtyStep::Send(Done(0x12)), PtyStep::Expect(WritePieceRequest(block, 20, Slice(expected, 20, 20))),
               PtyStep::Send(Done(0x12)), PtyStep::Expect(WritePieceRequest(block, 40, Slice(expected, 40, 20))),
               PtyStep::Send(Done(0x12)), PtyStep::Expect(WritePieceRequest(block, 60, Slice(expected, 60, 4))),
               PtyStep::Send(Done(0x12)), PtyStep::Expect(CloseRequest(block)), PtyStep::Send(Done(0x13))});
  EXPECT_EQ(bfb::WriteUpdateConceptRecord(handle_, record), 1);
  FinishScriptAndExpectNoMore();
  // The marker and check are written into the caller's record too, not only into the bytes sent.
  EXPECT_EQ(Bytes(record.begin(), record.end()), expected);
  EXPECT_EQ(bfbtest::XorOf(expected), 0);
  EXPECT_EQ(bfb::WEesGetStatus(), 0);
}

// The third piece is refused with 0x31, so the piece at offset 60 is not sent and the refused one
// is not repeated. The close still follows, and its success must not replace status 1 left by the
// refusal.
TEST_F(BfbServiceTest, RefusedPieceStopsTheWriteButTheBlockIsStillClosed) {
  const Bytes data(64, 0x3C);
  const std::uint16_t block = 0x0102;
  peer_.Start({PtyStep::Expect(OpenRequest(block, 64, 0x01)), PtyStep::Send(Done(0x11)),
               PtyStep::Expect(WritePieceRequest(block, 0, Slice(data, 0, 20))), PtyStep::Send(Done(0x12)),
               PtyStep::Expect(WritePieceRequest(block, 20, Slice(data, 20, 20))), PtyStep::Send(Done(0x12)),
               PtyStep::Expect(WritePieceRequest(block, 40, Slice(data, 40, 20))), PtyStep::Send(Ees({0x31})),
               PtyStep::Expect(CloseRequest(block)), PtyStep::Send(Done(0x13))});
  EXPECT_EQ(bfb::WEesWriteBlock(handle_, block, 64, 0x01, data.data()), 0);
  FinishScriptAndExpectNoMore();
  EXPECT_EQ(bfb::WEesGetStatus(), 1);
}

TEST_F(BfbServiceTest, RefusedOpenSetsTheStatusFromTheReplyCodeAndIsNotRepeated) {
  // Pairs of reply code and resulting status. The last two give the general status 8: 0x42 has no
  // status of its own, and 0x12 confirms a different command from the open that was sent. The
  // script ends after the reply because a block that was not opened gets neither pieces nor a
  // close.
  const std::pair<std::uint8_t, int> table[] = {{0x30, 0}, {0x31, 1}, {0x32, 2},  {0x20, 3}, {0x36, 5}, {0x37, 6},
                                                {0x35, 7}, {0x33, 9}, {0x34, 10}, {0x42, 8}, {0x12, 8}};
  const std::uint16_t block = 0x0007;
  const Bytes data(4, 0x01);
  for (const auto& [code, status] : table) {
    SCOPED_TRACE(::testing::Message() << "code " << int{code});
    bfb::WEesResetStatus();
    // The frame used here has a correct header, 0x14 xor 0x01 = 0x15, but its single payload byte
    // leaves no room for both a code and its check. It counts as invalid and sets status 4.
    if (status == 0) {
      // Status 0 can only be seen to be set when it was something else before.
      peer_.Start({PtyStep::Expect(OpenRequest(block, 4, 0)), PtyStep::Send(Bytes{0x14, 0x01, 0x15, 0x77})});
      EXPECT_EQ(bfb::WEesWriteBlock(handle_, block, 4, 0, data.data()), 0);
      FinishScriptAndExpectNoMore();
      ASSERT_EQ(bfb::WEesGetStatus(), 4);
    }
    peer_.Start({PtyStep::Expect(OpenRequest(block, 4, 0)), PtyStep::Send(Ees({code}))});
    EXPECT_EQ(bfb::WEesWriteBlock(handle_, block, 4, 0, data.data()), 0);
    FinishScriptAndExpectNoMore();
    EXPECT_EQ(bfb::WEesGetStatus(), status);
  }
}

TEST_F(BfbServiceTest, WaitReplyToOpenIsReceivedAgainAtTheLongTimeOut) {
  // Six 50 ms receives would give up before the phone's final answer 400 ms later.
  ASSERT_EQ(bfb::WComSetTimeOut(handle_, 50), 1);
  const std::uint16_t block = 0x0010;
  const Bytes data{0xDE, 0xAD};
  // The open request is expected once only: after a 0x50 reply the service receives again and does
  // not resend. The second wait reply shows that waiting can be extended more than once.
  peer_.Start({PtyStep::Expect(OpenRequest(block, 2, 0x05)), PtyStep::Send(Ees({0x50})), PtyStep::Silence(400),
               PtyStep::Send(Ees({0x50})), PtyStep::Silence(100), PtyStep::Send(Done(0x11)),
               PtyStep::Expect(WritePieceRequest(block, 0, data)), PtyStep::Send(Done(0x12)),
               PtyStep::Expect(CloseRequest(block)), PtyStep::Send(Done(0x13))});
  EXPECT_EQ(bfb::WEesWriteBlock(handle_, block, 2, 0x05, data.data()), 1);
  FinishScriptAndExpectNoMore();
  // The long time-out applies to the waiting alone; the caller's 50 must be back afterwards.
  EXPECT_EQ(TimeOut(), 50u);
  EXPECT_EQ(bfb::WEesGetStatus(), 0);
}

TEST_F(BfbServiceTest, OpenAcceptsTwelveWaitRepliesInARow) {
  const std::uint16_t block = 0x0011;
  const Bytes data{0x01};
  Bytes waits;
  // All wait replies are joined into one send, so the test depends on their number and not on
  // their timing.
  for (int i = 0; i < 12; ++i) waits = Concat({waits, Ees({0x50})});

  // Twelve, then the open is carried out.
  peer_.Start({PtyStep::Expect(OpenRequest(block, 1, 0)), PtyStep::Send(Concat({waits, Done(0x11)})),
               PtyStep::Expect(WritePieceRequest(block, 0, data)), PtyStep::Send(Done(0x12)),
               PtyStep::Expect(CloseRequest(block)), PtyStep::Send(Done(0x13))});
  EXPECT_EQ(bfb::WEesWriteBlock(handle_, block, 1, 0, data.data()), 1);
  FinishScriptAndExpectNoMore();
  EXPECT_EQ(bfb::WEesGetStatus(), 0);

  // A thirteenth counts as no valid reply, even when the phone would have gone on.
  peer_.Start({PtyStep::Expect(OpenRequest(block, 1, 0)), PtyStep::Send(Concat({waits, Ees({0x50}), Done(0x11)}))});
  EXPECT_EQ(bfb::WEesWriteBlock(handle_, block, 1, 0, data.data()), 0);
  FinishScriptAndExpectNoMore();
  // The confirmation behind the thirteenth wait reply may still be unread; left there, it could be
  // taken for the answer to the next open.
  Drain();
  EXPECT_EQ(bfb::WEesGetStatus(), 4);
  EXPECT_EQ(TimeOut(), bfb::kWComDefaultTimeOutMs);

  // A phone that answers "wait" without end.
  bfb::WEesResetStatus();
  {
    bfbtest::Spewer waiting(peer_, Ees({0x50}));
    EXPECT_EQ(bfb::WEesWriteBlock(handle_, block, 1, 0, data.data()), 0);
  }
  Drain();
  // No script was running, so the peer still holds all that was sent. The open frame is 10 bytes
  // long and up to 64 are accepted, so a piece or close sent after it would show.
  EXPECT_EQ(peer_.Receive(64, 80), OpenRequest(block, 1, 0));  // no piece, no close
  EXPECT_EQ(bfb::WEesGetStatus(), 4);
  EXPECT_EQ(TimeOut(), bfb::kWComDefaultTimeOutMs);
}

// A read piece (command 0x14) whose first attempt fails with status 3 or 4 is sent once more; other
// failures and the second attempt are final.
TEST_F(BfbServiceTest, ReadPieceIsSentOnceMoreOnlyAfterABusyOrInvalidReply) {
  const std::uint16_t block = 0x0101;
  const Bytes data{0x10, 0x20, 0x30, 0x40};
  const Bytes good = ReadPieceReply(data);
  // Only the payload's check byte is changed; the header stays correct and the frame is still
  // received at its full length.
  Bytes wrongCheck = good;
  wrongCheck.back() ^= 0x01;
  // A frame with correct checks but two data bytes where four were asked for. It must count as
  // invalid, not as a short success.
  const Bytes shortData = ReadPieceReply({0x10, 0x20});
  struct Case {
    const char* name;
    std::optional<Bytes> first;   // nothing = no reply
    std::optional<Bytes> second;  // sent only when a second request is expected
    bool resent;
    int result;
    int status;
  };
  // A successful repeat does not clear the status: "busy, then good" returns 1 and still leaves 3.
  // When the repeat fails as well, its own status remains, so "busy, then refused" ends with 1.
  const std::vector<Case> cases = {
      {"wrong check byte, then good", wrongCheck, good, true, 1, 4},
      {"busy, then good", Ees({0x20}), good, true, 1, 3},
      {"no reply, then good", std::nullopt, good, true, 1, 4},
      {"fewer data than asked, then good", shortData, good, true, 1, 4},
      {"wrong check byte twice", wrongCheck, wrongCheck, true, 0, 4},
      {"busy, then refused", Ees({0x20}), Ees({0x31}), true, 0, 1},
      {"refused", Ees({0x31}), std::nullopt, false, 0, 1},
  };
  ASSERT_EQ(bfb::WComSetTimeOut(handle_, 60), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bfb::WEesResetStatus();
    // The information reply gives a size of 4, so the whole block is one piece and each further
    // read request in the script can only be the repeat.
    std::vector<PtyStep> steps = {PtyStep::Expect(InfoRequest(block)), PtyStep::Send(InfoReply(4, 0x09)),
                                  PtyStep::Expect(ReadPieceRequest(block, 0, 4))};
    if (c.first) steps.push_back(PtyStep::Send(*c.first));
    if (c.resent) {
      steps.push_back(PtyStep::Expect(ReadPieceRequest(block, 0, 4)));
      if (c.second) steps.push_back(PtyStep::Send(*c.second));
    }
    peer_.Start(steps);
    std::uint16_t size = 0;
    std::uint8_t attribute = 0;
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(bfb::WEesReadBlock(handle_, block, &size, &attribute, buffer, sizeof buffer), c.result);
    FinishScriptAndExpectNoMore();
    EXPECT_EQ(bfb::WEesGetStatus(), c.status);
    // Size and attribute come from the information reply, so they are filled in even when reading
    // the piece fails afterwards.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(attribute, 0x09);
    if (c.result == 1) {
      EXPECT_EQ(Bytes(buffer, buffer + 4), data);
    }
    Drain();
  }
}

// Whether a command is repeated must depend on its own outcome, not on the stored status. The
// first script leaves status 3 by answering busy twice; in the second, every command succeeds at
// once and has to be sent exactly once although the status still reads 3.
TEST_F(BfbServiceTest, StatusLeftByAnEarlierFailureDoesNotRepeatSuccessfulCommands) {
  const std::uint16_t block = 0x0202;
  peer_.Start({PtyStep::Expect(InfoRequest(block)), PtyStep::Send(Ees({0x20})), PtyStep::Expect(InfoRequest(block)),
               PtyStep::Send(Ees({0x20}))});
  std::uint16_t size = 0;
  std::uint8_t attribute = 0;
  std::uint8_t buffer[24] = {};
  EXPECT_EQ(bfb::WEesReadBlock(handle_, block, &size, &attribute, buffer, sizeof buffer), 0);
  FinishScriptAndExpectNoMore();
  ASSERT_EQ(bfb::WEesGetStatus(), 3);

  // 24 bytes need two pieces, 20 at offset 0 and 4 at offset 20, so the stale status is met by
  // more than one read request.
  const Bytes data(24, 0x61);
  peer_.Start({PtyStep::Expect(InfoRequest(block)), PtyStep::Send(InfoReply(24, 0x02)),
               PtyStep::Expect(ReadPieceRequest(block, 0, 20)), PtyStep::Send(ReadPieceReply(Slice(data, 0, 20))),
               PtyStep::Expect(ReadPieceRequest(block, 20, 4)), PtyStep::Send(ReadPieceReply(Slice(data, 20, 4)))});
  EXPECT_EQ(bfb::WEesReadBlock(handle_, block, &size, &attribute, buffer, sizeof buffer), 1);
  FinishScriptAndExpectNoMore();
  EXPECT_EQ(Bytes(buffer, buffer + 24), data);
  // Success leaves the old status standing; a caller must go by the return value or reset the
  // status first.
  EXPECT_EQ(bfb::WEesGetStatus(), 3);
}

TEST_F(BfbServiceTest, BlockLargerThanTheBufferIsRefusedBeforeAnyPieceIsRead) {
  peer_.Start({PtyStep::Expect(InfoRequest(5163)), PtyStep::Send(InfoReply(80, 0xFF))});
  std::uint8_t buffer[80];
  // The array has room for all 80 bytes while the call is told 64. A read that ignored the limit
  // would then change the fill pattern instead of writing past the array.
  std::fill(std::begin(buffer), std::end(buffer), std::uint8_t{0x5A});
  std::uint16_t size = 0;
  std::uint8_t attribute = 0;
  EXPECT_EQ(bfb::WEesReadBlock(handle_, 5163, &size, &attribute, buffer, 64), 0);
  FinishScriptAndExpectNoMore();
  // The size is reported despite the refusal, so the caller can tell how large a buffer the block
  // needs.
  EXPECT_EQ(size, 80);
  EXPECT_EQ(attribute, 0xFF);
  EXPECT_EQ(Bytes(std::begin(buffer), std::end(buffer)), Bytes(80, 0x5A));

  // 65 is one byte more than the record holds, the smallest size that has to be refused.
  peer_.Start({PtyStep::Expect(InfoRequest(5163)), PtyStep::Send(InfoReply(65, 0xFF))});
  bfb::UpdateConceptRecord record;
  record.fill(0x5A);
  EXPECT_EQ(bfb::ReadUpdateConceptRecord(handle_, record), 0);
  FinishScriptAndExpectNoMore();
  EXPECT_EQ(Bytes(record.begin(), record.end()), Bytes(64, 0x5A));
}

// A phone that carries out every EES command it gets: it answers each request frame with its command
// byte, a read piece with as many data bytes as asked for, the information request with a size of
// 65535. It stops answering after `limit`
// requests, so that a caller that never ends its loop fails instead of hanging the test.
class EesEcho {
 public:
  EesEcho(PtyPeer& peer, std::size_t limit) : peer_(peer), limit_(limit), thread_([this] { Run(); }) {}
  ~EesEcho() { Stop(); }
  // The offsets of the pieces written or read, in order.
  std::vector<std::uint16_t> Stop() {
    // As in AtPhone, the join comes before offsets_ is read, because only the thread writes it and
    // there is no lock.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return offsets_;
  }

 private:
  void Run() {
    Bytes pending;
    std::size_t answered = 0;
    while (!stop_) {
      pollfd p{peer_.MasterFd(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t buffer[512];
      const ssize_t got = ::read(peer_.MasterFd(), buffer, sizeof buffer);
      if (got <= 0) continue;
      // One read may bring part of a frame or several frames, so bytes are collected and the loop
      // below takes out complete frames only.
      pending.insert(pending.end(), buffer, buffer + got);
      // Frames: type, length, check, payload.
      while (pending.size() >= 3 && pending.size() >= 3u + pending[1]) {
        const Bytes payload(pending.begin() + 3, pending.begin() + 3 + pending[1]);
        pending.erase(pending.begin(), pending.begin() + 3 + pending[1]);
        // Requests over the limit are removed but not answered, so the near end runs into its
        // time-out. A frame without payload is skipped before it is counted.
        if (payload.empty() || ++answered > limit_) continue;
        const std::uint8_t command = payload[0];
        Bytes reply{command};
        if ((command == 0x12 || command == 0x14) && payload.size() >= 5) {
          // The offset follows the command and the two block bytes, low byte first: 65520 is
          // 0xFFF0 and arrives as 0xF0, 0xFF. Only answered requests are recorded.
          offsets_.push_back(static_cast<std::uint16_t>(payload[3] | (payload[4] << 8)));
        }
        // Resizing keeps the command byte and adds the data behind it: a request for 20 bytes
        // gives a reply of 21.
        if (command == 0x14 && payload.size() >= 7) reply.resize(1u + (payload[5] | (payload[6] << 8)), 0x6B);
        if (command == 0x15) reply = {0x15, 0xFF, 0xFF, 0x01};  // information: 65535 bytes, attribute 1
        peer_.Send(Ees(reply));
      }
    }
  }

  PtyPeer& peer_;
  std::size_t limit_;
  std::atomic<bool> stop_{false};
  std::vector<std::uint16_t> offsets_;
  // Declared last, because Run starts at once and uses the peer, the limit, the stop flag and the
  // offsets.
  std::thread thread_;
};

// A block near 64 KiB: the piece offsets run up to the last piece and stop there, for writing and for
// reading (a 16-bit offset would wrap to 4 after 65520 and start over without end).
TEST_F(BfbServiceTest, BlocksNearSixtyFourKibEndAfterTheirLastPiece) {
  constexpr std::uint16_t kSize = 65535;
  // Rounds up: 3276 full pieces cover 65520 bytes, and the last piece carries the remaining 15.
  constexpr std::size_t kPieces = (kSize + 19) / 20;  // 3277, the last one at offset 65520
  const Bytes data(kSize, 0x3C);
  {
    EesEcho phone(peer_, kPieces + 2);  // open, the pieces, close
    EXPECT_EQ(bfb::WEesWriteBlock(handle_, 0x0102, kSize, 0x01, data.data()), 1);
    // The thread is stopped inside this scope so that the phone for the reading half does not
    // share the peer with it.
    const std::vector<std::uint16_t> offsets = phone.Stop();
    ASSERT_EQ(offsets.size(), kPieces);
    EXPECT_EQ(offsets.back(), 65520);
  }
  std::vector<std::uint8_t> buffer(kSize, 0);
  std::uint16_t size = 0;
  std::uint8_t attribute = 0;
  EesEcho phone(peer_, kPieces + 1);  // the information request, the pieces
  EXPECT_EQ(bfb::WEesReadBlock(handle_, 0x0102, &size, &attribute, buffer.data(), kSize), 1);
  const std::vector<std::uint16_t> offsets = phone.Stop();
  EXPECT_EQ(size, kSize);
  // back() needs a non-empty list, so the count is asserted first. It also shows that no piece was
  // asked for twice.
  ASSERT_EQ(offsets.size(), kPieces);
  EXPECT_EQ(offsets.back(), 65520);
  // The buffer started as zeros, so a piece that was skipped or stored at the wrong place would
  // leave a gap.
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(kSize, 0x6B));
}

TEST_F(BfbServiceTest, UpdateConceptRecordIsValidOnlyWithMarkerAndCheck) {
  Bytes valid(64, 0xFF);
  valid[1] = 0xA7;
  for (std::size_t i = 2; i < 22; ++i) valid[i] = static_cast<std::uint8_t>(i);
  valid[63] = bfbtest::XorOf(Slice(valid, 0, 63));
  Bytes badCheck = valid;
  // One changed bit in the check byte is enough to make the XOR of the record non-zero while the
  // marker stays right.
  badCheck[63] ^= 0x80;
  Bytes noMarker = valid;
  noMarker[1] = 0xA6;
  // 0xA7 and 0xA6 differ in bit 0 alone, so flipping that bit in the check keeps the XOR of all
  // bytes at zero. The missing marker is then the only reason for the refusal.
  noMarker[63] ^= 0x01;  // the check still holds
  struct Case {
    const char* name;
    const Bytes& stored;
    int result;
  };
  const Case cases[] = {
      {"valid", valid, 1}, {"marker but wrong check", badCheck, 0}, {"check but no marker", noMarker, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t block = 5163;
    // The information request is spelled out as well: the header check is 0x14 xor 0x04 = 0x10,
    // and the last byte, 0x2A, is the XOR of 0x15, 0x2B and 0x14.
    peer_.Start(
        {PtyStep::Expect(Bytes{0x14, 0x04, 0x10, 0x15, 0x2B, 0x14, 0x2A}), PtyStep::Send(InfoReply(64, 0xFF)),
         PtyStep::Expect(ReadPieceRequest(block, 0, 20)), PtyStep::Send(ReadPieceReply(Slice(c.stored, 0, 20))),
         PtyStep::Expect(ReadPieceRequest(block, 20, 20)), PtyStep::Send(ReadPieceReply(Slice(c.stored, 20, 20))),
         PtyStep::Expect(ReadPieceRequest(block, 40, 20)), PtyStep::Send(ReadPieceReply(Slice(c.stored, 40, 20))),
         PtyStep::Expect(ReadPieceRequest(block, 60, 4)), PtyStep::Send(ReadPieceReply(Slice(c.stored, 60, 4)))});
    bfb::UpdateConceptRecord record{};
    EXPECT_EQ(bfb::ReadUpdateConceptRecord(handle_, record), c.result);
    FinishScriptAndExpectNoMore();
    // The record receives the stored bytes even when they are not valid, so only the return value
    // tells whether they may be used.
    EXPECT_EQ(Bytes(record.begin(), record.end()), c.stored);
  }
}

}  // namespace
