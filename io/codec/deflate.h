#pragma once
// Raw DEFLATE (RFC 1951) and the zlib wrapper (RFC 1950).
//
// The compressor makes one greedy hash-chain pass and writes a single block of
// fixed Huffman codes, or stored blocks when those are not larger; its output is
// fully determined by the input, so files written by different builds compare
// byte for byte. The decompressor reads all three block types, bounds every read
// and every write, and reports faults with fixed English messages.
//
// Every function is re-entrant: tables live for one call only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qh::io {

// Canonical decoding table of one prefix code, built from code lengths.
struct HuffmanTable {
    std::array<uint32_t, 16> count{};  // codes of each length; count[0] is 0
    std::array<uint32_t, 16> first{};  // first canonical code of each length 1..15
    std::array<uint32_t, 16> start{};  // index in `symbols` where each length begins
    std::vector<uint32_t> symbols;     // by (length, symbol value)

    // False for a length above 15 or an over-subscribed code; an incomplete code
    // is accepted (decoding fails only if the stream uses a missing code).
    bool build(const uint8_t* lengths, size_t symbol_count);
};

// Writes a raw DEFLATE stream of the input into out (cleared first). Fails only
// for a null pointer with a non-zero size. Inputs must stay below 2^31 bytes.
bool deflate_compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                      std::string* error = nullptr);

// Inflates a raw DEFLATE stream into out (cleared first), never producing more
// than max_output bytes. On failure out holds no meaningful data.
bool deflate_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                        size_t max_output, std::string* error = nullptr);

// The same, into a caller buffer of `capacity` bytes (the output limit), without
// the zero-fill a growing vector needs; `produced` receives the byte count.
bool deflate_decompress_into(const uint8_t* data, size_t size, uint8_t* dst, size_t capacity, size_t& produced,
                             std::string* error = nullptr);

uint32_t adler32(const uint8_t* data, size_t size);

// Header 0x78 0x9C, the deflate_compress payload, then the Adler-32 of the input
// (most significant byte first). On failure out is left as it was.
bool zlib_compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                   std::string* error = nullptr);

// Checks the header, inflates under max_output and checks the Adler-32.
bool zlib_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                     size_t max_output, std::string* error = nullptr);

// The same, into a caller buffer of `capacity` bytes (the output limit).
bool zlib_decompress_into(const uint8_t* data, size_t size, uint8_t* dst, size_t capacity, size_t& produced,
                          std::string* error = nullptr);

}  // namespace qh::io
