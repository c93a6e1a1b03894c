#pragma once

// Answers a viewer's generic NACKs by sending the named video packets again, from a short history
// of what was sent. A lost packet that comes again within the viewer's wait costs no keyframe.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace cvx::rtc {

// The sequence numbers that the generic NACKs (transport-layer feedback, format 1) of one compound
// RTCP packet ask for on `media_ssrc`, in the order they stand: each entry's packet id, then the
// ones its bitmask names after it (wrapping at 65535).
std::vector<std::uint16_t> collect_nacked_sequence_numbers(std::span<const std::uint8_t> compound,
                                                           std::uint32_t media_ssrc);

struct NackLimits {
  // Long enough for the viewer's round trip plus its wait before asking.
  std::chrono::milliseconds history{1000};
  // Never more than the SRTP replay window lets the sender protect again.
  std::size_t max_history_packets = 4096;
  std::size_t max_per_nack = 64;
  // Resends in any one second: at most this many, and at most half of what was sent in that
  // second, so a NACK never makes the sender send much more than the stream itself.
  std::size_t max_per_second = 400;
};

struct NackCounts {
  std::uint64_t resent = 0;
  std::uint64_t unknown = 0;     // asked for but not in the history (too old, never sent)
  std::uint64_t over_limit = 0;  // in the history but over a cap
  bool operator==(const NackCounts&) const = default;
};

// The history and the decisions; `Packet` is whatever the sender needs to send it again. Not
// synchronised: the owner locks around each call.
template <class Packet>
class NackResponder {
 public:
  using Clock = std::chrono::steady_clock;

  explicit NackResponder(NackLimits limits = {}) : limits_(limits) {}

  // A packet just sent. A number that does not follow the last one starts a new history.
  void remember(std::uint16_t sequence_number, Packet packet, Clock::time_point now) {
    if (!history_.empty() &&
        sequence_number != static_cast<std::uint16_t>(history_.back().sequence_number + 1)) {
      history_.clear();
    }
    history_.push_back({sequence_number, now, std::move(packet)});
    expire(now);
  }

  // The packets to send again for one NACK, in the order asked.
  std::vector<Packet> answer(std::span<const std::uint16_t> sequence_numbers, Clock::time_point now) {
    expire(now);
    while (!recent_resends_.empty() && now - recent_resends_.front() >= std::chrono::seconds(1)) {
      recent_resends_.pop_front();
    }
    const std::size_t per_second = std::min(limits_.max_per_second, history_.size() / 2);
    std::vector<Packet> out;
    std::vector<std::uint16_t> taken;
    for (const std::uint16_t sequence_number : sequence_numbers) {
      // Distance back from the newest packet; a number ahead of it wraps to a large distance.
      const auto back = static_cast<std::uint16_t>(
          history_.empty() ? 0 : history_.back().sequence_number - sequence_number);
      if (history_.empty() || back >= history_.size()) {
        ++counts_.unknown;
        continue;
      }
      if (std::find(taken.begin(), taken.end(), sequence_number) != taken.end()) continue;
      if (out.size() >= limits_.max_per_nack || recent_resends_.size() >= per_second) {
        ++counts_.over_limit;
        continue;
      }
      taken.push_back(sequence_number);
      out.push_back(history_[history_.size() - 1 - back].packet);
      recent_resends_.push_back(now);
      ++counts_.resent;
    }
    return out;
  }

  const NackCounts& counts() const { return counts_; }
  std::size_t history_size() const { return history_.size(); }

 private:
  struct Entry {
    std::uint16_t sequence_number;
    Clock::time_point sent;
    Packet packet;
  };

  void expire(Clock::time_point now) {
    while (!history_.empty() &&
           (history_.size() > limits_.max_history_packets || now - history_.front().sent > limits_.history)) {
      history_.pop_front();
    }
  }

  NackLimits limits_;
  std::deque<Entry> history_;
  std::deque<Clock::time_point> recent_resends_;
  NackCounts counts_;
};

}  // namespace cvx::rtc
