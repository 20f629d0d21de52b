// Radiance decoding of arbitrary bytes: never a crash, and a decoded image always
// holds width x height pixels.
#include "io/image/radiance_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qh::HdriImage image;
    if (qh::io::decode_radiance_hdri(data, size, image) &&
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
        std::abort();
    return 0;
}
