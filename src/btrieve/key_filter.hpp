// The set of the normalised keys of one key, as the miss cache keeps it: a
// blocked Bloom filter. It answers "certainly not a key" or "maybe a key";
// only the first spares a lookup, so a wrong "maybe" (a false positive, or a
// key deleted since) costs a lookup in the file and never a wrong answer.
//
// Its size is fixed when it is built, from the number of keys: 32 bits a key
// rounded up to a power of two (at least 4 KiB, at most 2 MiB), six bits set
// a key in one 64-byte block. Built full, about one probe of an absent key in
// 20,000 is a false positive; keys added afterwards raise the rate, and past twice
// the keys it was built for (about one in a thousand) it says it is full
// (Full), which the cache takes as the moment to build it again at a larger
// size. The keys themselves are not kept: a file of 200,000 keys costs about
// 1 MiB instead of the 12 MB of a set of strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace xfr::btrieve {

class KeyFilter {
  public:
    static constexpr std::size_t kMinBytes = 4096;
    static constexpr std::size_t kMaxBytes = std::size_t{2} << 20;

    static uint64_t Hash(std::string_view key) {
        // A mix spreads libstdc++'s hash over all 64 bits (the block takes
        // the low bits).
        uint64_t h = std::hash<std::string_view>{}(key);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }

    // Sized for `keys` keys; empty (holding nothing) until they are added.
    void Reset(std::size_t keys) {
        std::size_t bytes = kMinBytes;
        while (bytes < kMaxBytes && bytes * 8 < keys * 32) bytes *= 2;
        words_.assign(bytes / 8, 0);
        blocks_mask_ = words_.size() / kBlockWords - 1;
        capacity_ = 2 * bytes * 8 / 32;
        added_ = 0;
    }

    void Clear() {
        words_.clear();
        words_.shrink_to_fit();
        blocks_mask_ = 0;
        capacity_ = 0;
        added_ = 0;
    }

    void AddHash(uint64_t h) {
        if (words_.empty()) return;
        uint64_t* block = &words_[(h & blocks_mask_) * kBlockWords];
        uint64_t bits = Positions(h);
        for (int i = 0; i < kProbes; ++i, bits <<= 9) {
            const auto bit = static_cast<unsigned>(bits >> 55);
            block[bit >> 6] |= uint64_t{1} << (bit & 63);
        }
        ++added_;
    }
    void Add(std::string_view key) { AddHash(Hash(key)); }

    // False only for a key never added since the last Reset.
    bool MayHold(std::string_view key) const {
        if (words_.empty()) return true;
        const uint64_t h = Hash(key);
        const uint64_t* block = &words_[(h & blocks_mask_) * kBlockWords];
        uint64_t bits = Positions(h);
        for (int i = 0; i < kProbes; ++i, bits <<= 9) {
            const auto bit = static_cast<unsigned>(bits >> 55);
            if ((block[bit >> 6] & (uint64_t{1} << (bit & 63))) == 0) return false;
        }
        return true;
    }

    // More keys added than the size was chosen for: false positives become
    // frequent enough that the filter should be built again, larger.
    bool Full() const { return words_.empty() || added_ > capacity_; }
    std::size_t Bytes() const { return words_.size() * 8; }

  private:
    static constexpr std::size_t kBlockWords = 8;  // 512 bits, one cache line
    static constexpr int kProbes = 6;

    // The six 9-bit positions in the block, from the top of a second mix of
    // the hash (its high bits depend on all of the hash, not only on the low
    // bits that chose the block).
    static uint64_t Positions(uint64_t h) { return (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ULL; }

    std::vector<uint64_t> words_;
    std::size_t blocks_mask_ = 0;
    std::size_t capacity_ = 0;
    std::size_t added_ = 0;
};

}  // namespace xfr::btrieve
