#pragma once

#include <cstdint>
#include <string_view>

namespace cvx::rtc {

struct SsrcPair {
  std::uint32_t video = 0;
  std::uint32_t audio = 0;  // video + 1, wrapping
};

struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-2-4 of `data` under `key`.
std::uint64_t siphash24(HashKey key, std::string_view data);

// The SSRCs of one set-up: 32 bits of a keyed hash of the peer id.
SsrcPair ssrcs_for(std::string_view peer_id, HashKey key);

// A fresh random key, so the same peer id gets new SSRCs with every set-up.
HashKey random_hash_key();

}  // namespace cvx::rtc
