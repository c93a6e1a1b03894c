// The NACK responder's decisions: which sequence numbers a compound RTCP packet asks for, and which
// of them the sender's history answers within its caps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtc/nack_responder.h"

namespace cvx::rtc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kVideo = 0x11223344;

void put32(Bytes& b, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A generic NACK for `media` with (packet id, bitmask) entries; `padding` bytes added at its end.
Bytes nack(std::uint32_t media, std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> entries,
           std::uint8_t padding = 0) {
  Bytes b = {static_cast<std::uint8_t>(padding ? 0xA1 : 0x81), 205, 0, 0};
  put32(b, 0x01020304);
  put32(b, media);
  for (auto [id, mask] : entries) put32(b, static_cast<std::uint32_t>(id) << 16 | mask);
  for (int i = 0; i < padding; ++i) b.push_back(i + 1 == padding ? padding : 0);
  const auto words = b.size() / 4 - 1;
  b[2] = static_cast<std::uint8_t>(words >> 8);
  b[3] = static_cast<std::uint8_t>(words);
  return b;
}

Bytes receiver_report() {
  Bytes b = {0x80, 201, 0, 1};
  put32(b, 0x01020304);
  return b;
}

Bytes feedback(std::uint8_t type, std::uint8_t format) {
  Bytes b = {static_cast<std::uint8_t>(0x80 | format), type, 0, 2};
  put32(b, 0x01020304);
  put32(b, kVideo);
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(NackedSequenceNumbers, ReadFromEveryGenericNackForTheVideoSsrc) {
  Bytes truncated = join({nack(kVideo, {{7, 0}}), nack(kVideo, {{9, 0}, {11, 0}})});
  truncated.resize(truncated.size() - 2);  // the second packet claims more than there is
  const struct {
    const char* name;
    Bytes compound;
    std::vector<std::uint16_t> expected;
  } cases[] = {
      {"one id", nack(kVideo, {{100, 0}}), {100}},
      {"bitmask", nack(kVideo, {{100, 0b1000'0000'0000'0101}}), {100, 101, 103, 116}},
      {"wraps", nack(kVideo, {{65534, 0b11}}), {65534, 65535, 0}},
      {"entries in order", nack(kVideo, {{500, 0}, {20, 1}}), {500, 20, 21}},
      {"after a report", join({receiver_report(), nack(kVideo, {{3, 0}})}), {3}},
      {"two packets", join({nack(kVideo, {{1, 0}}), nack(kVideo, {{2, 0}})}), {1, 2}},
      {"other ssrc", nack(kVideo + 1, {{100, 0}}), {}},
      {"picture loss", feedback(206, 1), {}},
      {"transport-wide feedback", feedback(205, 15), {}},
      {"padding is not an entry", nack(kVideo, {{42, 0}}, 4), {42}},
      {"stops at a malformed packet", truncated, {7}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_nacked_sequence_numbers(c.compound, kVideo), c.expected) << c.name;
  }
}

// Packets are their own sequence numbers, sent 1 ms apart from `start`.
struct ResponderFixture : ::testing::Test {
  Clock::time_point start = Clock::now();
  void send(NackResponder<int>& r, int first, int count, Clock::time_point at) {
    for (int i = 0; i < count; ++i) {
      const auto n = static_cast<std::uint16_t>(first + i);
      r.remember(n, n, at + std::chrono::milliseconds(i));
    }
  }
  static std::vector<int> ask(NackResponder<int>& r, std::vector<std::uint16_t> numbers,
                              Clock::time_point at) {
    return r.answer(numbers, at);
  }
};

TEST_F(ResponderFixture, AnswersWhatIsInTheHistoryAndCountsTheRest) {
  NackResponder<int> r;
  EXPECT_EQ(ask(r, {1}, start), std::vector<int>{}) << "nothing sent yet";
  send(r, 1000, 100, start);  // 1000..1099
  const auto now = start + 100ms;
  EXPECT_EQ(ask(r, {1000, 1050, 1099}, now), (std::vector<int>{1000, 1050, 1099}));
  EXPECT_EQ(ask(r, {999, 1100, 40000}, now), std::vector<int>{}) << "before, after and far from the history";
  EXPECT_EQ(ask(r, {1010, 1010, 1011}, now), (std::vector<int>{1010, 1011})) << "a number twice in one NACK";
  EXPECT_EQ(r.counts(), (NackCounts{.resent = 5, .unknown = 4, .over_limit = 0}));
}

TEST_F(ResponderFixture, HistoryKeepsOneSecondAndAtMostItsPacketCap) {
  NackResponder<int> r(NackLimits{.history = 1000ms, .max_history_packets = 30});
  send(r, 0, 20, start);
  EXPECT_EQ(ask(r, {0}, start + 1000ms), std::vector<int>{0}) << "exactly a second old";
  EXPECT_EQ(ask(r, {0, 5}, start + 1003ms), std::vector<int>{5}) << "packet 0 is older than a second";
  send(r, 20, 40, start + 1010ms);  // 20..59; the cap keeps the last 30
  EXPECT_EQ(ask(r, {29, 30, 59}, start + 1050ms), (std::vector<int>{30, 59}));
  EXPECT_EQ(r.history_size(), 30u);
}

TEST_F(ResponderFixture, SequenceNumbersWrapAround) {
  NackResponder<int> r;
  send(r, 65530, 12, start);  // 65530..65535, 0..5
  EXPECT_EQ(ask(r, {65531, 65535, 0, 5, 6, 65529}, start + 20ms), (std::vector<int>{65531, 65535, 0, 5}));
}

TEST_F(ResponderFixture, ANumberThatDoesNotFollowStartsANewHistory) {
  NackResponder<int> r;
  send(r, 100, 10, start);
  send(r, 7000, 3, start + 10ms);
  EXPECT_EQ(ask(r, {105, 7001}, start + 20ms), std::vector<int>{7001});
}

TEST_F(ResponderFixture, ABitmaskNamesSeveralPacketsInOrder) {
  NackResponder<int> r;
  send(r, 65520, 40, start);
  const auto numbers =
      collect_nacked_sequence_numbers(nack(kVideo, {{65533, 0b1010'0000'0000'0101}}), kVideo);
  EXPECT_EQ(r.answer(numbers, start + 50ms), (std::vector<int>{65533, 65534, 0, 11, 13}));
}

TEST_F(ResponderFixture, CapsPerNackAndPerSecond) {
  NackResponder<int> r(NackLimits{.history = 2000ms, .max_per_nack = 3, .max_per_second = 5});
  send(r, 0, 200, start);
  auto t = start + 200ms;
  EXPECT_EQ(ask(r, {1, 2, 3, 4, 5}, t), (std::vector<int>{1, 2, 3})) << "three per NACK";
  EXPECT_EQ(ask(r, {6, 7, 8}, t + 10ms), (std::vector<int>{6, 7})) << "five in a second";
  EXPECT_EQ(ask(r, {9}, t + 999ms), std::vector<int>{});
  EXPECT_EQ(ask(r, {9, 10}, t + 1000ms), (std::vector<int>{9, 10})) << "the second has passed";
  EXPECT_EQ(r.counts(), (NackCounts{.resent = 7, .unknown = 0, .over_limit = 4}));
}

TEST_F(ResponderFixture, NeverResendsMoreThanHalfOfWhatWasSentInTheSecond) {
  NackResponder<int> r;
  send(r, 0, 10, start);
  EXPECT_EQ(ask(r, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, start + 20ms), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ask(r, {0}, start + 30ms), std::vector<int>{});
  EXPECT_EQ(r.counts().over_limit, 6u);
}

}  // namespace
}  // namespace cvx::rtc
