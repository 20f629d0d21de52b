// BloscLZ stream decoding into a buffer sized by the first byte.
#include "io/codec/blosc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> out(static_cast<size_t>(data[0]) * 64);
    size_t produced = 0;
    if (qh::io::blosclz_decompress(data + 1, size - 1, out.data(), out.size(), produced) && produced > out.size())
        std::abort();
    return 0;
}
