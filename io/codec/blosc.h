#pragma once
// Blosc1 chunks and the two byte-oriented codecs they carry (BloscLZ and LZ4).
//
// The writer produces one shape of chunk: byte shuffle plus a single zlib stream
// in a single block (the "no split" flag set), or a plain memcpy chunk when that is
// not larger. The reader accepts the general Blosc1 layout other tools write:
// several blocks, split streams, byte or bit shuffle, and the BloscLZ, LZ4 and
// zlib codecs. Sizes and offsets are computed in 64 bits, so a hostile header can
// never wrap an index.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qh::io {

// Writes one Blosc1 chunk of the input into out (cleared first). A type size of 0
// or above 255 is written as 4. Fails for a null src with a non-zero size, and for
// an input too large for the chunk's 32-bit size fields.
bool blosc_compress(const uint8_t* src, size_t size, uint32_t type_size, std::vector<uint8_t>& out,
                    std::string* error = nullptr);

// Decodes one chunk into exactly its stated uncompressed size, which must not
// exceed max_output. On failure out holds no meaningful data.
bool blosc_decompress(const uint8_t* src, size_t size, std::vector<uint8_t>& out, size_t max_output,
                      std::string* error = nullptr);

// One BloscLZ stream (no terminator; it ends with the input). False on any fault.
bool blosclz_decompress(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, size_t& produced);

// One LZ4 block. False on any fault.
bool lz4_decompress_block(const uint8_t* src, size_t size, uint8_t* dst, size_t capacity, size_t& produced);

}  // namespace qh::io
