#pragma once
// The brick occupancy of a rising smoke plume on a 16^3-brick domain, shared by the
// benchmarks that compare sparse work at realistic occupancy: a column of radius
// ~1.5 bricks rising from the floor and a head of radius ~3.5 bricks in the upper
// half, about 17 % of the cells.

namespace qh::sim::bench {

inline bool plume_cell(int x, int y, int z) {
    const int dx = x - 8, dy = y - 8;
    const int r2 = dx * dx + dy * dy;
    return z < 15 && (z < 8 ? r2 <= 2 : r2 <= 12);
}

}  // namespace qh::sim::bench
