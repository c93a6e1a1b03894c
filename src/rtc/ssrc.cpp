/*
 * Derives two SSRCs for a peer from a keyed 64-bit hash of its id, and draws random keys for that
 * hash. siphash24 mixes the key into four state words, absorbs the data in 8-byte blocks and then
 * one last block, and finishes with four more rounds.
 */
#include "rtc/ssrc.h"

#include <cstring>
#include <random>

namespace cvx::rtc {
namespace {

// Left rotation; used only with counts 13 to 32, so neither shift reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  // Reads from the last byte down so that p[0] lands in the low byte: bytes 01 to 08 give
  // 0x0807060504030201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::uint64_t siphash24(HashKey key, std::string_view data) {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
             key.k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t len = data.size();
  const std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le64(bytes + i);
    s.v3 ^= m;
    s.round();
    s.round();
    s.v0 ^= m;
  }
  // The top byte holds the length mod 256. For 11 bytes there is one full block, then last =
  // 11<<56 with bytes 8 to 10 in its low three bytes.
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t i = 0; i < len % 8; ++i) last |= static_cast<std::uint64_t>(bytes[whole + i]) << (8 * i);
  s.v3 ^= last;
  s.round();
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SsrcPair ssrcs_for(std::string_view peer_id, HashKey key) {
  const auto video = static_cast<std::uint32_t>(siphash24(key, peer_id));
  // Audio is video + 1 in 32-bit arithmetic, so a video SSRC of 0xFFFFFFFF gives audio 0.
  return {video, static_cast<std::uint32_t>(video + 1u)};
}

HashKey random_hash_key() {
  // One engine per thread, seeded once from six random_device draws; each key takes its next two
  // outputs.
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  return {engine(), engine()};
}

}  // namespace cvx::rtc
