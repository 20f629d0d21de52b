/*
 * Keeps a sparse grid of 8x8x8-voxel bricks on the CPU. size_for sizes every array for a config
 * and empties it. acquire_brick then maps brick cells to slots through brick_lookup and the free
 * list, with -1 marking a cell without a brick. The sampling helpers turn voxel or continuous
 * positions into slot offsets through that lookup and read 0 where no brick exists. is_solid_voxel
 * and gather_brick_halo apply the same floor, wall and collider rules, and gather_brick_halo
 * builds the halo block around one brick for the stencils. fill_open_faces_in_halo and
 * level_cell_active read the same lookup to patch velocity halos and to decide multigrid
 * occupancy.
 */
#include "sim/grid/cpu_sparse_atlas.h"

#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qh::sim {

// ---- Brick arrays ----------------------------------------------------------------

void CpuBrickArray::zero_all() {
    // All-zero bytes read as 0.0f, so one memset clears every voxel. The guard skips arrays that
    // hold no bricks.
    if (!bricks_.empty()) std::memset(static_cast<void*>(bricks_.data()), 0, bricks_.size() * sizeof(CpuBrick));
}

void CpuBrickArray::zero_brick(uint32_t slot) {
    // Callers check the slot against the array size first, as acquire_brick does.
    std::memset(static_cast<void*>(&bricks_[slot]), 0, sizeof(CpuBrick));
}

// ---- Sizing and emptying ---------------------------------------------------------

namespace {

// Calls fn on each of the 23 brick arrays of an atlas.
template <typename Atlas, typename Fn>
void for_each_brick_array(Atlas& atlas, Fn&& fn) {
    // Each channel has two ping copies, and both are visited. flame, pressure and divergence have
    // one copy each.
    for (auto& pair : atlas.channels) {
        fn(pair[0]);
        fn(pair[1]);
    }
    fn(atlas.flame);
    fn(atlas.pressure);
    fn(atlas.divergence);
}

// x <= lo (or NaN) gives lo; x >= hi gives hi.
inline float clamp_or_low(float x, float lo, float hi) {
    return x > lo ? (x < hi ? x : hi) : lo;
}

}  // namespace

bool CpuSparseAtlas::size_for(const BrickAtlasConfig& new_config) {
    // A rejected config leaves the atlas exactly as it was.
    if (!is_valid_config(new_config)) return false;
    config = new_config;
    // set_domain_bounds reads config.dims, so config must be assigned first.
    set_domain_bounds(new_config.domain_min, new_config.domain_max);

    const uint32_t slots = config.max_bricks;
    // -1 marks a brick cell without a slot; the lookup stays dense over the whole grid.
    brick_lookup.assign(brick_cell_count(config.dims), -1);
    brick_info.assign(slots, glm::ivec4(0));
    active_list.clear();
    active_list.reserve(slots);
    idle_steps.assign(slots, 0);
    // Only the size matters here: make_empty below fills in the slot numbers.
    free_list.assign(slots, 0);
    for_each_brick_array(*this, [slots](CpuBrickArray& array) {
        array.clear();
        array.resize(slots);
    });
    open_flow.assign(size_t(slots) * kOpenFacesPerSlot, 0.0f);
    for (uint32_t k = 0; k < kMultigridLevels; ++k) {
        mg_dims[k] = multigrid_level_dims(config.dims, k);
        const size_t cells = size_t(mg_dims[k].x) * mg_dims[k].y * mg_dims[k].z;
        mg_x[k].assign(cells, 0.0f);
        mg_b[k].assign(cells, 0.0f);
    }
    // make_empty also zeroes the freshly sized arrays and builds the free list.
    make_empty();
    return true;
}

void CpuSparseAtlas::make_empty() {
    // The slot count is what the arrays were sized for, so an atlas that was never
    // sized stays without slots.
    const uint32_t slots = static_cast<uint32_t>(brick_info.size());
    std::fill(brick_lookup.begin(), brick_lookup.end(), -1);
    std::fill(brick_info.begin(), brick_info.end(), glm::ivec4(0));
    active_list.clear();
    std::fill(idle_steps.begin(), idle_steps.end(), 0u);
    free_list.resize(slots);
    // With 4 slots the list is {3, 2, 1, 0}. acquire_brick pops from the back, so slots are handed
    // out 0, 1, 2, 3 in ascending order.
    for (uint32_t i = 0; i < slots; ++i) free_list[i] = slots - 1 - i;  // slot 0 on top
    for_each_brick_array(*this, [](CpuBrickArray& array) { array.zero_all(); });
    std::fill(open_flow.begin(), open_flow.end(), 0.0f);
    for (uint32_t k = 0; k < kMultigridLevels; ++k) {
        std::fill(mg_x[k].begin(), mg_x[k].end(), 0.0f);
        std::fill(mg_b[k].begin(), mg_b[k].end(), 0.0f);
    }
    // Both pings return to the first copy of each pair.
    velocity_ping = 0;
    scalar_ping = 0;
}

void CpuSparseAtlas::set_domain_bounds(const glm::vec3& min, const glm::vec3& max) {
    const DomainBounds bounds = apply_domain_bounds(min, max, config.dims);
    config.domain_min = bounds.domain_min;
    config.domain_max = bounds.domain_max;
    voxel_size = bounds.voxel_size;
    inv_voxel_size = bounds.inv_voxel_size;
}

// Returns the cell's existing slot when it already has one, so repeated calls never take a second
// slot. Returns -1 for a cell outside the grid or when the free list is empty.
int32_t CpuSparseAtlas::acquire_brick(uint32_t bx, uint32_t by, uint32_t bz) {
    if (bx >= config.dims.x || by >= config.dims.y || bz >= config.dims.z) return -1;
    const uint32_t cell = sim::brick_cell_index(config.dims, bx, by, bz);
    if (cell >= brick_lookup.size()) return -1;
    if (brick_lookup[cell] >= 0) return brick_lookup[cell];
    if (free_list.empty()) return -1;
    const uint32_t slot = free_list.back();
    free_list.pop_back();
    brick_lookup[cell] = static_cast<int32_t>(slot);
    // The fourth component is 0 on the CPU; the upload writes 1 in its place.
    brick_info[slot] = glm::ivec4(int32_t(bx), int32_t(by), int32_t(bz), 0);
    idle_steps[slot] = 0;
    active_list.push_back(slot);
    // Every array's brick is zeroed so a reused slot keeps nothing of its previous brick.
    for_each_brick_array(*this, [slot](CpuBrickArray& array) {
        if (slot < array.size()) array.zero_brick(slot);
    });
    if (open_flow.size() >= size_t(slot + 1) * kOpenFacesPerSlot) std::fill_n(open_faces(slot), kOpenFacesPerSlot, 0.0f);
    return static_cast<int32_t>(slot);
}

uint64_t CpuSparseAtlas::memory_bytes() const {
    // Counts 4-byte words, with four per brick_info entry, and converts to bytes at the end.
    uint64_t words = brick_lookup.size() + 4 * uint64_t(brick_info.size()) + active_list.size() +
                     idle_steps.size() + free_list.size();
    for_each_brick_array(*this, [&words](const CpuBrickArray& array) { words += kBrickVoxels * uint64_t(array.size()); });
    for (uint32_t k = 0; k < kMultigridLevels; ++k) words += mg_x[k].size() + mg_b[k].size();
    words += open_flow.size();
    return 4 * words;
}

// ---- Sampling ----------------------------------------------------------------------

uint32_t brick_cell_index(const CpuSparseAtlas& atlas, uint32_t bx, uint32_t by, uint32_t bz) {
    return brick_cell_index(atlas.config.dims, bx, by, bz);
}

void order_by_layer(const CpuSparseAtlas& atlas, std::vector<uint32_t>& order) {
    const size_t n = atlas.active_list.size();
    // Each entry with its brick's cell index, which counts x fastest, then y, then z.
    std::vector<uint64_t> keyed(n);
    for (size_t k = 0; k < n; ++k) {
        const glm::ivec4 c = atlas.brick_info[atlas.active_list[k]];
        const uint64_t cell = brick_cell_index(atlas, uint32_t(c.x), uint32_t(c.y), uint32_t(c.z));
        keyed[k] = (cell << 32) | k;
    }
    std::sort(keyed.begin(), keyed.end());
    order.resize(n);
    for (size_t k = 0; k < n; ++k) order[k] = uint32_t(keyed[k]);
}

float sample_voxel(const CpuSparseAtlas& atlas, const CpuBrickArray& array, const glm::ivec3& voxel) {
    const glm::ivec3 n = atlas.resolution();
    // Voxels outside the grid read the nearest edge voxel instead.
    const glm::ivec3 v = glm::clamp(voxel, glm::ivec3(0), n - 1);
    const int32_t slot =
        atlas.brick_lookup[brick_cell_index(atlas.config.dims, uint32_t(v.x >> 3), uint32_t(v.y >> 3), uint32_t(v.z >> 3))];
    if (slot < 0) return 0.0f;
    return array[size_t(slot)][linear_voxel_index(uint32_t(v.x & 7), uint32_t(v.y & 7), uint32_t(v.z & 7))];
}

TrilinearStencil make_trilinear_stencil(const CpuSparseAtlas& atlas, const glm::vec3& position) {
    const glm::ivec3 n = atlas.resolution();
    TrilinearStencil stencil;
    int32_t i0[3];
    for (int a = 0; a < 3; ++a) {
        // Voxel centres sit at +0.5, so the clamped position is shifted to get the lower corner
        // and the weight. Position 8.2 gives p 7.7, corner 7 and t 0.7; local coordinate 7 then
        // sends it to the slow path.
        const float p = clamp_or_low(position[a], 0.5f, float(n[a]) - 0.5f) - 0.5f;
        const float base = std::floor(p);
        stencil.t[a] = p - base;
        stencil.s[a] = 1.0f - stencil.t[a];
        i0[a] = static_cast<int32_t>(base);
    }

    const glm::uvec3& dims = atlas.config.dims;
    // When no axis has local coordinate 7, corner + 1 stays inside the same brick on every axis.
    if ((i0[0] & 7) != 7 && (i0[1] & 7) != 7 && (i0[2] & 7) != 7) {
        // All eight corners lie in one brick (the common case): one lookup.
        const int32_t slot = atlas.brick_lookup[brick_cell_index(dims, uint32_t(i0[0] >> 3), uint32_t(i0[1] >> 3),
                                                                 uint32_t(i0[2] >> 3))];
        if (slot < 0) {
            stencil.empty = true;
            return stencil;
        }
        const uint32_t e = uint32_t(slot) * kBrickVoxels +
                           linear_voxel_index(uint32_t(i0[0] & 7), uint32_t(i0[1] & 7), uint32_t(i0[2] & 7));
        // Bit 0 of c steps x (+1), bit 1 steps y (+8) and bit 2 steps z (+64) in linear order. c =
        // 5 gives e + 65.
        for (uint32_t c = 0; c < 8; ++c) stencil.element[c] = e + (c & 1) + 8 * ((c >> 1) & 1) + 64 * (c >> 2);
        return stencil;
    }
    bool any = false;
    // Each corner is looked up on its own. A corner past the upper edge, or in a cell without a
    // brick, gets kZero.
    for (uint32_t c = 0; c < 8; ++c) {
        const glm::ivec3 v(i0[0] + int32_t(c & 1), i0[1] + int32_t((c >> 1) & 1), i0[2] + int32_t(c >> 2));
        stencil.element[c] = TrilinearStencil::kZero;
        if (v.x >= n.x || v.y >= n.y || v.z >= n.z) continue;
        const int32_t slot =
            atlas.brick_lookup[brick_cell_index(dims, uint32_t(v.x >> 3), uint32_t(v.y >> 3), uint32_t(v.z >> 3))];
        if (slot < 0) continue;
        stencil.element[c] =
            uint32_t(slot) * kBrickVoxels + linear_voxel_index(uint32_t(v.x & 7), uint32_t(v.y & 7), uint32_t(v.z & 7));
        any = true;
    }
    // The stencil is empty only when no corner found a brick.
    stencil.empty = !any;
    return stencil;
}

glm::vec4 sample_trilinear4(const CpuSparseAtlas& atlas, const CpuBrickArray& a0, const CpuBrickArray& a1,
                            const CpuBrickArray& a2, const CpuBrickArray& a3, const glm::vec3& position) {
    const TrilinearStencil stencil = make_trilinear_stencil(atlas, position);
    return glm::vec4(sample_stencil(stencil, a0), sample_stencil(stencil, a1), sample_stencil(stencil, a2),
                     sample_stencil(stencil, a3));
}

// ---- Solid test --------------------------------------------------------------------

bool collider_contains(const GpuCollider& collider, const glm::vec3& p) {
    // Written as a negation so that a NaN flag also counts as disabled.
    if (!(collider.enabled >= 0.5f)) return false;
    // Shapes below 0.5 are spheres of radius half_extents.x. Any other shape is a box tested as
    // the unit cube in its local space.
    if (collider.shape < 0.5f) {
        const glm::vec3 d = p - collider.position;
        return collider.half_extents.x >= std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    }
    const glm::vec4 q = collider.world_to_local * glm::vec4(p, 1.0f);
    return std::fabs(q.x) <= 0.5f && std::fabs(q.y) <= 0.5f && std::fabs(q.z) <= 0.5f;
}

bool collider_may_touch(const GpuCollider& collider, const glm::vec3& lo, const glm::vec3& hi) {
    if (!(collider.enabled >= 0.5f)) return false;
    glm::vec3 centre, half;
    if (collider.shape < 0.5f) {
        centre = collider.position;
        half = glm::vec3(collider.half_extents.x);
    } else {
        // The box is model * [-0.5, 0.5]^3 with model the inverse of world_to_local.
        const glm::mat4 model = glm::inverse(collider.world_to_local);
        centre = glm::vec3(model[3]);
        for (int row = 0; row < 3; ++row) {
            // Each world axis's half extent sums the absolute contributions of the three local
            // axes. A box scaled by 2 along x with no rotation gives half.x = 0.5 * 2 = 1.
            half[row] = 0.5f * (std::fabs(model[0][row]) + std::fabs(model[1][row]) + std::fabs(model[2][row]));
        }
    }
    // The inverse is rounded: widen the bounds so the answer stays conservative. A
    // bound that is not finite (singular matrix, NaN record) says nothing.
    for (int a = 0; a < 3; ++a) {
        // The margin grows with the coordinates: a centre at 10 with half 1 widens the box by
        // 0.0111 on each side.
        const float margin = 1e-3f * (std::fabs(centre[a]) + half[a]) + 1e-4f;
        const float box_lo = centre[a] - half[a] - margin;
        const float box_hi = centre[a] + half[a] + margin;
        if (!std::isfinite(box_lo) || !std::isfinite(box_hi)) return true;
        if (box_hi < lo[a] || box_lo > hi[a]) return false;
    }
    return true;
}

namespace {

bool any_collider_contains(const std::vector<GpuCollider>& colliders, const glm::vec3& p) {
    for (const GpuCollider& collider : colliders) {
        if (collider_contains(collider, p)) return true;
    }
    return false;
}

}  // namespace

bool is_solid_voxel(const CpuSparseAtlas& atlas, const glm::ivec3& voxel, const std::vector<GpuCollider>& colliders) {
    const glm::ivec3 n = atlas.resolution();
    // The order matters: a voxel below the floor is solid even outside the side walls, and one
    // above the top is open even there.
    if (voxel.z < 0) return true;            // the floor is always a wall
    if (voxel.z >= n.z) return false;        // the top is always open
    if (voxel.x < 0 || voxel.x >= n.x || voxel.y < 0 || voxel.y >= n.y) return atlas.config.closed_walls;
    if (colliders.empty()) return false;
    return any_collider_contains(colliders, voxel_center(atlas.config.domain_min, atlas.voxel_size, voxel));
}

// ---- Halo gathering ----------------------------------------------------------------

void gather_brick_halo(const CpuSparseAtlas& atlas, uint32_t slot, const std::vector<GpuCollider>& colliders,
                       bool closed, const CpuBrickArray* src0, float* out0, const CpuBrickArray* src1, float* out1,
                       int32_t* solid_out, const CpuBrickArray* src2, float* out2) {
    const glm::uvec3& dims = atlas.config.dims;
    const glm::ivec3 n = atlas.resolution();
    const glm::ivec4 info = atlas.brick_info[slot];
    const glm::ivec3 cell(info.x, info.y, info.z);

    // Slots of the 27 cells around the brick, [dz + 1][dy + 1][dx + 1].
    int32_t neighbour[3][3][3];
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const glm::ivec3 c = cell + glm::ivec3(dx, dy, dz);
                int32_t s = -1;
                if (c.x >= 0 && c.y >= 0 && c.z >= 0 && c.x < int32_t(dims.x) && c.y < int32_t(dims.y) &&
                    c.z < int32_t(dims.z)) {
                    s = atlas.brick_lookup[brick_cell_index(dims, uint32_t(c.x), uint32_t(c.y), uint32_t(c.z))];
                }
                neighbour[dz + 1][dy + 1][dx + 1] = s;
            }
        }
    }

    // Per axis and halo coordinate: which neighbour, which local coordinate, which
    // global voxel.
    int32_t select[kHaloSize];
    int32_t local[kHaloSize];
    for (uint32_t h = 0; h < kHaloSize; ++h) {
        // Halo coordinate 0 comes from the -1 neighbour, the last coordinate from the +1
        // neighbour, and the rest from the brick itself. Local coordinates wrap, so h = 0 reads 7,
        // h = 1 reads 0, and h = 9 reads 0.
        select[h] = h == 0 ? 0 : (h == kHaloSize - 1 ? 2 : 1);
        local[h] = (int32_t(h) - 1) & 7;
    }
    // Halo coordinate 0 is the voxel just before the brick's first voxel on each axis.
    const glm::ivec3 base = cell * int32_t(kBrickSize) - 1;
    // Only colliders that may reach the block's voxel centres need the per-voxel test.
    bool test_colliders = false;
    if (!colliders.empty()) {
        const glm::vec3 lo = voxel_center(atlas.config.domain_min, atlas.voxel_size, base);
        const glm::vec3 hi = voxel_center(atlas.config.domain_min, atlas.voxel_size, base + int32_t(kHaloSize - 1));
        // Tests the box spanning the block's first and last voxel centres. When no collider can
        // reach it, every row takes the fast path below.
        for (const GpuCollider& collider : colliders) test_colliders = test_colliders || collider_may_touch(collider, lo, hi);
    }
    // A source is read only when its output is given as well.
    const float* s0 = src0 && out0 ? src0->data() : nullptr;
    const float* s1 = src1 && out1 ? src1->data() : nullptr;
    const float* s2 = src2 && out2 ? src2->data() : nullptr;

    const auto write_zero = [&](uint32_t h) {
        if (out0) out0[h] = 0.0f;
        if (out1) out1[h] = 0.0f;
        if (out2) out2[h] = 0.0f;
    };
    const auto copy_voxel = [&](uint32_t h, size_t e) {
        if (s0) out0[h] = s0[e];
        if (s1) out1[h] = s1[e];
        if (s2) out2[h] = s2[e];
    };

    for (uint32_t hz = 0; hz < kHaloSize; ++hz) {
        const int32_t vz = base.z + int32_t(hz);
        for (uint32_t hy = 0; hy < kHaloSize; ++hy) {
            const int32_t vy = base.y + int32_t(hy);
            const int32_t* row_slots = neighbour[select[hz]][select[hy]];
            // row_offset is the linear index of (0, local y, local z) inside whichever neighbour
            // brick supplies the row.
            const uint32_t row_offset = uint32_t(local[hy] * 8 + local[hz] * 64);
            const bool below_floor = vz < 0;
            const bool y_outside = vy < 0 || vy >= n.y;
            const uint32_t row = halo_index(0, hy, hz);

            if (!test_colliders) {
                // Without colliders a voxel is solid below the floor or, with closed
                // walls, outside the side walls: decided per row and for the two ends.
                const bool row_solid = below_floor || (closed && y_outside);
                // hx takes only 0 and kHaloSize - 1, the two end voxels. Only these can lie in an
                // x neighbour or beyond an x wall.
                for (uint32_t hx = 0; hx < kHaloSize; hx += kHaloSize - 1) {
                    const int32_t vx = base.x + int32_t(hx);
                    const bool solid = row_solid || (closed && (vx < 0 || vx >= n.x));
                    if (solid_out) solid_out[row + hx] = solid ? 1 : 0;
                    const int32_t s = row_slots[select[hx]];
                    if (solid || s < 0) {
                        write_zero(row + hx);
                    } else {
                        copy_voxel(row + hx, size_t(s) * kBrickVoxels + row_offset + uint32_t(local[hx]));
                    }
                }
                // The eight inner voxels come from the middle cell as one run.
                if (solid_out) std::fill(solid_out + row + 1, solid_out + row + 9, row_solid ? 1 : 0);
                const int32_t s = row_slots[1];
                const float* sources[3] = {s0, s1, s2};
                float* outs[3] = {out0, out1, out2};
                for (uint32_t a = 0; a < 3; ++a) {
                    if (outs[a] == nullptr) continue;
                    float* run = outs[a] + row + 1;
                    if (row_solid || s < 0) {
                        std::fill_n(run, kBrickSize, 0.0f);
                    } else if (sources[a] != nullptr) {
                        std::memcpy(run, sources[a] + size_t(s) * kBrickVoxels + row_offset, kBrickSize * sizeof(float));
                    }
                }
                continue;
            }

            for (uint32_t hx = 0; hx < kHaloSize; ++hx) {
                const uint32_t h = row + hx;
                const int32_t vx = base.x + int32_t(hx);
                bool solid;
                if (below_floor) {
                    solid = true;
                } else if (closed && (y_outside || vx < 0 || vx >= n.x)) {
                    solid = true;
                } else {
                    solid = any_collider_contains(colliders, voxel_center(atlas.config.domain_min, atlas.voxel_size,
                                                                          glm::ivec3(vx, vy, vz)));
                }
                if (solid_out) solid_out[h] = solid ? 1 : 0;
                const int32_t s = row_slots[select[hx]];
                if (solid || s < 0) {
                    write_zero(h);
                } else {
                    copy_voxel(h, size_t(s) * kBrickVoxels + row_offset + uint32_t(local[hx]));
                }
            }
        }
    }
}

// ---- Open faces in velocity halos ---------------------------------------------------

void brick_neighbour_slots(const CpuSparseAtlas& atlas, uint32_t slot, int32_t out[27]) {
    const glm::ivec3 dims(atlas.config.dims);
    const glm::ivec4 info = atlas.brick_info[slot];
    // out is indexed (dx + 1) + 3 (dy + 1) + 9 (dz + 1), so entry 13 is the brick itself.
    for (int32_t dz = -1, i = 0; dz <= 1; ++dz)
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx, ++i) {
                const glm::ivec3 c(info.x + dx, info.y + dy, info.z + dz);
                const bool inside = c.x >= 0 && c.y >= 0 && c.z >= 0 && c.x < dims.x && c.y < dims.y && c.z < dims.z;
                out[i] = inside ? atlas.brick_lookup[brick_cell_index(atlas, uint32_t(c.x), uint32_t(c.y), uint32_t(c.z))]
                                : -1;
            }
}

void fill_open_faces_in_halo(const CpuSparseAtlas& atlas, const int32_t neighbours[27], const int32_t* solid,
                             float* u, float* v, float* w) {
    float* component[3] = {u, v, w};
    // Maps a halo coordinate to the local coordinate in the cell that holds it: 0 gives 7, 1 to 8
    // give 0 to 7, and 9 gives 0.
    const auto local_of = [](uint32_t h) { return (h + 7) & 7; };
    // Along each of the other two axes the face's halo coordinates fall in three
    // neighbour cells (0, 1, 2 for -1, 0, +1): coordinate 0, 1 .. 8 and 9.
    constexpr uint32_t kFirst[3] = {0, 1, kHaloSize - 1};
    constexpr uint32_t kEnd[3] = {1, kHaloSize - 1, kHaloSize};
    for (uint32_t axis = 0; axis < 3; ++axis) {
        // Axis 0 pairs with axes 1 and 2, axis 1 with 0 and 2, and axis 2 with 0 and 1.
        const uint32_t b = axis == 0 ? 1 : 0;      // the two other axes, in order
        const uint32_t c = axis == 2 ? 1 : 2;
        float* out = component[axis];
        // The face's nine blocks, one per cell beyond it; a block whose cell has a
        // brick keeps what the gather copied (inside the plume, all nine).
        for (uint32_t cc = 0; cc < 3; ++cc) {
            for (uint32_t cb = 0; cb < 3; ++cb) {
                int32_t cell[3];
                cell[axis] = 2;
                cell[b] = int32_t(cb);
                cell[c] = int32_t(cc);
                // cell[axis] = 2 is the cell beyond the face; if it has a brick, the gathered
                // values stand.
                if (neighbours[cell[0] + 3 * cell[1] + 9 * cell[2]] >= 0) continue;
                // Drops back to the cell on this side of the face, at the same offsets along the
                // other two axes, to read its stored open flow.
                cell[axis] = 1;
                const int32_t below = neighbours[cell[0] + 3 * cell[1] + 9 * cell[2]];
                const float* open = below < 0 ? nullptr : atlas.open_faces(uint32_t(below));
                for (uint32_t hj = kFirst[cc]; hj < kEnd[cc]; ++hj) {
                    for (uint32_t hi = kFirst[cb]; hi < kEnd[cb]; ++hi) {
                        uint32_t h3[3];
                        h3[axis] = kHaloSize - 1;
                        h3[b] = hi;
                        h3[c] = hj;
                        const uint32_t h = halo_index(h3[0], h3[1], h3[2]);
                        // Solid halo voxels keep what the gather wrote.
                        if (solid != nullptr && solid[h] != 0) continue;
                        // Without a brick on this side the face reads 0. Otherwise the stored
                        // value is taken at the voxel's local coordinates on the other two axes.
                        out[h] = open == nullptr ? 0.0f : open[open_face_index(axis, local_of(hi), local_of(hj))];
                    }
                }
            }
        }
    }
}

// ---- Dense multigrid occupancy -------------------------------------------------------

bool level_cell_active(const CpuSparseAtlas& atlas, int32_t cx, int32_t cy, int32_t cz, int32_t n) {
    // n is the level's cells per side; any cell outside the cube is inactive.
    if (cx < 0 || cy < 0 || cz < 0 || cx >= n || cy >= n || cz >= n) return false;
    const glm::uvec3& dims = atlas.config.dims;
    const int32_t bricks_x = int32_t(dims.x);
    // Every axis is measured against dims.x (the grids are cubic); the per-axis check
    // against dims only keeps a non-cubic grid from reading past the lookup table.
    auto has_slot = [&](int32_t bx, int32_t by, int32_t bz) {
        if (bx >= bricks_x || by >= bricks_x || bz >= bricks_x) return false;
        if (bx >= int32_t(dims.x) || by >= int32_t(dims.y) || bz >= int32_t(dims.z)) return false;
        return atlas.brick_lookup[brick_cell_index(dims, uint32_t(bx), uint32_t(by), uint32_t(bz))] != -1;
    };
    // With dims.x = 16, n = 64 means four level cells per brick, so cell 37 maps to brick 9. At n
    // = 8, one level cell covers two bricks per axis, so cell 3 is active if any brick from 6 to 7
    // on each axis has a slot. Any other n is inactive.
    if (n == 4 * bricks_x) return has_slot(cx >> 2, cy >> 2, cz >> 2);
    if (n == 2 * bricks_x) return has_slot(cx >> 1, cy >> 1, cz >> 1);
    if (n == bricks_x) return has_slot(cx, cy, cz);
    if (n == bricks_x / 2) {
        for (int32_t k = 0; k < 2; ++k) {
            for (int32_t j = 0; j < 2; ++j) {
                for (int32_t i = 0; i < 2; ++i) {
                    if (has_slot(2 * cx + i, 2 * cy + j, 2 * cz + k)) return true;
                }
            }
        }
    }
    return false;
}

}  // namespace qh::sim
