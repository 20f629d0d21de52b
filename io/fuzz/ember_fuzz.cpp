// .ember decoding of arbitrary bytes: never a crash, and whatever is accepted writes
// out as a file that reads back to the same bytes when written again.
#include "io/project/ember_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qh::io::EmberProject project;
    if (!qh::io::decode_ember(data, size, project, nullptr)) return 0;
    std::string first;
    if (!qh::io::encode_ember(project, first, nullptr)) return 0;
    qh::io::EmberProject again;
    std::string second;
    if (!qh::io::decode_ember(reinterpret_cast<const uint8_t*>(first.data()), first.size(), again, nullptr) ||
        !qh::io::encode_ember(again, second, nullptr) || second != first)
        std::abort();
    return 0;
}
