// Blosc1 chunk decoding of arbitrary bytes: never a crash, and a success yields
// exactly the chunk's stated size within the limit.
#include "io/codec/blosc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kLimit = 1 << 20;
    std::vector<uint8_t> out;
    if (qh::io::blosc_decompress(data, size, out, kLimit)) {
        if (out.size() > kLimit) std::abort();
        if (size >= 8 && out.size() != (data[4] | data[5] << 8 | data[6] << 16 | static_cast<size_t>(data[7]) << 24))
            std::abort();
    }
    return 0;
}
