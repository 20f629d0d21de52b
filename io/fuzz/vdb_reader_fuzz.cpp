// OpenVDB reading of arbitrary bytes: never a crash or a hang, and a volume that is
// read (or partly read) always holds complete grids.
#include "io/vdb/vdb_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qh::io::VdbVolume volume;
    std::string error;
    qh::io::VdbReadLimits limits;
    limits.voxel_budget_bytes = 4ull << 20;  // keeps each run fast; the cap logic is the same
    const bool ok = qh::io::read_vdb_bytes(data, size, volume, &error, limits);
    if (!ok && error.empty()) std::abort();
    uint64_t bytes = 0;
    for (const qh::io::VdbGrid& grid : volume.grids) {
        if (grid.leaves.size() != grid.leaf_masks.size()) std::abort();
        bytes += grid.leaves.size() * sizeof(qh::io::VdbLeaf::values);
    }
    if (bytes > limits.voxel_budget_bytes) std::abort();
    return 0;
}
