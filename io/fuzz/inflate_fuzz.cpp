// Raw DEFLATE and zlib decoding of arbitrary bytes: never a crash, never more
// output than the limit. The first two bytes choose the limit.
#include "io/codec/deflate.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t limit = (static_cast<size_t>(data[0]) << 8 | data[1]) * 16;
    data += 2;
    size -= 2;
    std::vector<uint8_t> out;
    if (qh::io::deflate_decompress(data, size, out, limit) && out.size() > limit) std::abort();
    if (qh::io::zlib_decompress(data, size, out, limit) && out.size() > limit) std::abort();
    return 0;
}
