#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trelvane::byte_words {

// Tests on eight bytes at once, for scanners that pass over long runs of plain bytes. A mark
// (the high bit of a byte) only means "look closer": a byte next to a match may be marked too.
inline constexpr std::size_t size = 8;

inline std::uint64_t load(const char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline constexpr std::uint64_t ones = 0x0101010101010101ull;
inline constexpr std::uint64_t highs = 0x8080808080808080ull;

// Marks the bytes of word equal to byte.
inline std::uint64_t equal_to(std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (ones * byte);
    return (x - ones) & ~x & highs;
}

// Marks the bytes of word below byte (byte at most 0x80).
inline std::uint64_t below(std::uint64_t word, unsigned char byte) {
    return (word - ones * byte) & ~word & highs;
}

}  // namespace trelvane::byte_words
