#pragma once
// A fog ball as our writer stores it, shared by the reader's tests and its bit-flip
// benchmark: radius 20 voxels around the z axis, density 1 inside, falling to 0 over
// the outer 4 voxels. 136 leaves in four root nodes (x and y on both sides of 0);
// uncompressed, the file is 923,367 bytes.

#include "io/vdb/vdb_format.h"

#include <algorithm>
#include <cmath>

namespace qh::io::testing_support {

inline VdbExportGrid fog_ball_grid() {
    VdbExportGrid grid;
    grid.name = "density";
    for (int lx = -3; lx < 3; ++lx)
        for (int ly = -3; ly < 3; ++ly)
            for (int lz = 0; lz < 6; ++lz) {
                VdbLeaf leaf;
                leaf.coord = {lx, ly, lz};
                bool any = false;
                for (int v = 0; v < kVdbLeafVoxels; ++v) {
                    const float x = float(lx * 8 + (v >> 6)) + 0.5f;
                    const float y = float(ly * 8 + ((v >> 3) & 7)) + 0.5f;
                    const float z = float(lz * 8 + (v & 7)) + 0.5f - 24.0f;
                    const float d = std::clamp((20.0f - std::sqrt(x * x + y * y + z * z)) / 4.0f, 0.0f, 1.0f);
                    leaf.values[size_t(v)] = d;
                    any = any || d > 0.0f;
                }
                if (any) grid.leaves.push_back(leaf);
            }
    return grid;
}

}  // namespace qh::io::testing_support
