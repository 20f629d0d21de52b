#include "sim/pyro/cpu_sample_block.h"
#include "sim/simd_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace qh::sim {
namespace {

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// A 4^3-brick atlas with a few cells left without a brick and every voxel of the
// allocated ones holding a distinct value (some negative, one NaN-free channel).
struct Fixture {
    CpuSparseAtlas atlas;
    Fixture() {
        BrickAtlasConfig config;
        config.dims = {4, 4, 4};
        config.max_bricks = 64;
        config.domain_min = {0, 0, 0};
        config.domain_max = {1, 1, 1};
        atlas.size_for(config);
        atlas.make_empty();
        for (uint32_t z = 0; z < 4; ++z)
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x) {
                    if ((x + 2 * y + 3 * z) % 5 == 1) continue;  // cells without a brick
                    atlas.acquire_brick(x, y, z);
                }
        CpuBrickArray& a = atlas.channel(CpuChannel::density, 0);
        for (uint32_t slot : atlas.active_list)
            for (uint32_t i = 0; i < kBrickVoxels; ++i) a[slot][i] = std::sin(float(slot * 512 + i) * 0.37f) + 0.25f;
    }
    const CpuBrickArray& array() const { return atlas.channel(CpuChannel::density, 0); }
};

// A brick's neighbourhood of `count` arrays in one of the two block layouts, as the
// row functions take it: separate blocks (stride 1) or one interleaved block.
struct alignas(32) Record {
    float v[kInterleave];
};
struct Blocks {
    bool interleaved = false;
    std::vector<float> separate;
    std::vector<Record> records;
    const float* blocks[kInterleave] = {};
    uint32_t stride = 1;

    explicit Blocks(bool interleaved_layout) : interleaved(interleaved_layout) {}
    void gather(const CpuBrickArray* const* arrays, uint32_t count, const int32_t neighbours[27]) {
        if (interleaved) {
            records.assign(kSampleBlockVoxels, Record{});
            gather_interleaved_sample_blocks(arrays, count, neighbours, false, records[0].v, use_simd_kernels(false));
            for (uint32_t c = 0; c < count; ++c) blocks[c] = records[0].v + c;
            stride = kInterleave;
        } else {
            separate.assign(count * kSampleBlockVoxels, 0.0f);
            gather_sample_blocks(arrays, count, neighbours, separate.data());
            for (uint32_t c = 0; c < count; ++c) blocks[c] = separate.data() + c * kSampleBlockVoxels;
            stride = 1;
        }
    }
};

// The near gather copies exactly the full gather's voxels -1 .. 8 of each block,
// neighbours without a brick as 0, and writes nothing else; and a point moved less
// than a voxel from any voxel centre of the brick (the near_move_limit bound) samples
// the near block to the bits of the full one. The interleaved gathers, full and
// near, in both forms, hold the same voxels, each array in its own channel and the
// channels beyond them 0.
TEST(CpuSampleBlock, NearGatherCopiesTheVoxelsWithinOneOfTheBrick) {
    Fixture f;
    CpuBrickArray& second = f.atlas.channel(CpuChannel::temperature, 0);
    CpuBrickArray& third = f.atlas.channel(CpuChannel::fuel, 0);
    for (uint32_t slot : f.atlas.active_list)
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            second[slot][i] = std::cos(float(slot * 512 + i) * 0.11f);
            third[slot][i] = float(slot * 512 + i) + 0.5f;
        }
    const glm::ivec3 res = f.atlas.resolution();
    const CpuBrickArray* arrays[3] = {&f.array(), &second, &third};
    std::vector<float> full(3 * kSampleBlockVoxels), near(3 * kSampleBlockVoxels);
    std::vector<Record> interleaved(kSampleBlockVoxels), interleaved_near(kSampleBlockVoxels);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> move(-1.0f, 1.0f);
    const float w = 0.37f;
    const float limit = near_move_limit(w);
    for (uint32_t slot : f.atlas.active_list) {
        int32_t neighbours[27];
        brick_neighbour_slots(f.atlas, slot, neighbours);
        gather_sample_blocks(arrays, 3, neighbours, full.data());
        std::fill(near.begin(), near.end(), 1234.5f);
        gather_near_sample_blocks(arrays, 3, neighbours, near.data());
        // The interleaved gathers on every third brick (each borders cells with and
        // without a brick), which keeps the debug run short.
        for (bool simd : {false, true}) {
            if ((simd && !use_simd_kernels(false)) || slot % 3 != 0) continue;
            std::fill(interleaved.begin(), interleaved.end(), Record{{-1, -1, -1, -1, -1, -1, -1, -1}});
            std::fill(interleaved_near.begin(), interleaved_near.end(), Record{{-1, -1, -1, -1, -1, -1, -1, -1}});
            gather_interleaved_sample_blocks(arrays, 3, neighbours, false, interleaved[0].v, simd);
            gather_interleaved_sample_blocks(arrays, 3, neighbours, true, interleaved_near[0].v, simd);
            // Counted, and reported once with the first difference.
            uint32_t wrong = 0;
            glm::ivec4 first_wrong(0);
            for (int32_t z = -2; z <= 10; ++z)
                for (int32_t y = -2; y <= 10; ++y)
                    for (int32_t x = -2; x <= 10; ++x) {
                        const size_t i = size_t(sample_block_index(x, y, z));
                        const bool inside = x >= -1 && x <= 8 && y >= -1 && y <= 8 && z >= -1 && z <= 8;
                        for (uint32_t c = 0; c < kInterleave; ++c) {
                            const float want = c < 3 ? full[c * kSampleBlockVoxels + i] : 0.0f;
                            const bool right = bits(interleaved[i].v[c]) == bits(want) &&
                                               bits(interleaved_near[i].v[c]) == bits(inside ? want : -1.0f);
                            if (!right && wrong++ == 0) first_wrong = glm::ivec4(x, y, z, int32_t(c));
                        }
                    }
            ASSERT_EQ(wrong, 0u) << "simd " << simd << " slot " << slot << " first at voxel " << first_wrong.x << ","
                                 << first_wrong.y << "," << first_wrong.z << " channel " << first_wrong.w;
        }
        for (uint32_t c = 0; c < 3; ++c)
            for (int32_t z = -2; z <= 10; ++z)
                for (int32_t y = -2; y <= 10; ++y)
                    for (int32_t x = -2; x <= 10; ++x) {
                        const size_t i = c * kSampleBlockVoxels + size_t(sample_block_index(x, y, z));
                        const bool inside = x >= -1 && x <= 8 && y >= -1 && y <= 8 && z >= -1 && z <= 8;
                        ASSERT_EQ(bits(near[i]), bits(inside ? full[i] : 1234.5f))
                            << "slot " << slot << " voxel " << x << "," << y << "," << z;
                    }
        const glm::ivec4 cell = f.atlas.brick_info[slot];
        const glm::ivec3 origin = glm::ivec3(cell.x, cell.y, cell.z) * 8;
        for (int n = 0; n < 64; ++n) {
            const glm::ivec3 v = origin + glm::ivec3(n % 8, (n * 3) % 8, (n * 5) % 8);
            // The largest move the bound lets through, in a random direction per axis.
            const glm::vec3 velocity(move(rng) * limit, move(rng) * limit, (n % 2 ? 1.0f : -1.0f) * limit);
            const glm::vec3 p = glm::vec3(v) + 0.5f - w * velocity;
            BlockStencil stencil;
            ASSERT_TRUE(make_block_stencil(p, res, origin, stencil));
            EXPECT_EQ(bits(sample_block(stencil, near.data())), bits(sample_block(stencil, full.data())))
                << "slot " << slot << " point " << n;
        }
    }
}

// The interleaved gather reports clear air exactly when every value it copies is +0:
// -0 or a value in any channel counts, a value beyond the voxels a near gather
// copies counts only for the full one.
TEST(CpuSampleBlock, InterleavedGatherReportsClearAir) {
    struct Case {
        const char* what;
        int channel;      // -1: no value set
        glm::ivec3 cell;  // brick cell of the value
        uint32_t voxel;   // its index in the brick
        float value;
        bool clear_near, clear_full;
    };
    // The gathered brick is cell (1, 1, 1); cell (0, 1, 1) lies below it along x.
    const Case cases[] = {
        {"all +0", -1, {1, 1, 1}, 0, 0.0f, true, true},
        {"-0 inside", 0, {1, 1, 1}, 100, -0.0f, false, false},
        {"value in the last channel", 2, {1, 1, 1}, 511, 0.25f, false, false},
        {"neighbour voxel x = 7 (brick voxel -1)", 1, {0, 1, 1}, 7 + 8 * 3 + 64 * 4, 1.0f, false, false},
        {"neighbour voxel x = 6 (brick voxel -2)", 1, {0, 1, 1}, 6 + 8 * 3 + 64 * 4, 1.0f, true, false},
        {"denormal", 0, {1, 1, 1}, 0, 1e-42f, false, false},
    };
    for (const Case& c : cases) {
        CpuSparseAtlas atlas;
        BrickAtlasConfig config;
        config.dims = {3, 3, 3};
        config.max_bricks = 27;
        atlas.size_for(config);
        atlas.make_empty();
        for (uint32_t z = 0; z < 3; ++z)
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < 3; ++x) atlas.acquire_brick(x, y, z);
        const CpuChannel channels[3] = {CpuChannel::density, CpuChannel::temperature, CpuChannel::fuel};
        if (c.channel >= 0) {
            const int32_t slot = atlas.brick_lookup[brick_cell_index(config.dims, uint32_t(c.cell.x),
                                                                     uint32_t(c.cell.y), uint32_t(c.cell.z))];
            atlas.channel(channels[c.channel], 0)[uint32_t(slot)][c.voxel] = c.value;
        }
        const CpuBrickArray* arrays[3] = {&atlas.channel(channels[0], 0), &atlas.channel(channels[1], 0),
                                          &atlas.channel(channels[2], 0)};
        int32_t neighbours[27];
        brick_neighbour_slots(atlas, uint32_t(atlas.brick_lookup[brick_cell_index(config.dims, 1, 1, 1)]), neighbours);
        std::vector<Record> block(kSampleBlockVoxels);
        for (bool simd : {false, true}) {
            if (simd && !use_simd_kernels(false)) continue;
            EXPECT_EQ(gather_interleaved_sample_blocks(arrays, 3, neighbours, true, block[0].v, simd), c.clear_near)
                << c.what << ", simd " << simd;
            EXPECT_EQ(gather_interleaved_sample_blocks(arrays, 3, neighbours, false, block[0].v, simd), c.clear_full)
                << c.what << ", simd " << simd;
        }
    }
}

// Block samples are the atlas's trilinear samples bit for bit, for points inside the
// brick, across its faces into neighbours with and without a brick, beyond the grid
// (clamped) and NaN; points further than the block reaches are refused; the row
// sampler agrees in both its forms and both block layouts and leaves unwanted lanes
// at +0.
TEST(CpuSampleBlock, MatchesTheAtlasSampleBitForBit) {
    const Fixture f;
    const glm::ivec3 res = f.atlas.resolution();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> offset(-3.2f, 11.2f);
    uint64_t in_block = 0, refused = 0;
    std::vector<float> block(kSampleBlockVoxels);
    for (uint32_t slot : f.atlas.active_list) {
        int32_t neighbours[27];
        brick_neighbour_slots(f.atlas, slot, neighbours);
        const CpuBrickArray* arrays[1] = {&f.array()};
        gather_sample_blocks(arrays, 1, neighbours, block.data());
        Blocks layouts[2] = {Blocks(false), Blocks(true)};
        for (Blocks& layout : layouts) layout.gather(arrays, 1, neighbours);
        const glm::ivec4 cell = f.atlas.brick_info[slot];
        const glm::ivec3 origin = glm::ivec3(cell.x, cell.y, cell.z) * 8;
        for (int n = 0; n < 200; ++n) {
            SampleRow row{};
            uint32_t lanes = 0;
            bool all_inside = true;
            // From n = 150 on, whole rows moved alike: voxel centres of one brick row
            // plus one shift (the sampler loads such rows instead of gathering). From
            // n = 100, each voxel centre of a row moved by its own step of less than a
            // voxel (loaded and blended rather than gathered), some by exactly 0 or a
            // whole voxel, some lanes left out.
            const bool shifted_row = n >= 150, near_row = n >= 100 && n < 150;
            const glm::vec3 shift(offset(rng) * 0.3f, offset(rng) * 0.3f, offset(rng) * 0.3f);
            const int row_y = n % 8, row_z = (n / 8) % 8;
            for (int lane = 0; lane < 8; ++lane) {
                glm::vec3 p = glm::vec3(origin) + glm::vec3(offset(rng), offset(rng), offset(rng));
                if (shifted_row) p = glm::vec3(origin + glm::ivec3(lane, row_y, row_z)) + 0.5f - shift;
                if (near_row) {
                    glm::vec3 step = glm::vec3(offset(rng), offset(rng), offset(rng)) * (0.99f / 11.2f);
                    if ((n + lane) % 5 == 0) step[lane % 3] = 0.0f;
                    if ((n + lane) % 7 == 0) step[(lane + 1) % 3] = 1.0f;
                    p = glm::vec3(origin + glm::ivec3(lane, row_y, row_z)) + 0.5f - step;
                }
                if (n == 0 && lane == 0) p.x = std::nanf("");
                if (n == 1 && lane == 1) p = glm::vec3(-5.0f, float(res.y) + 4.0f, 0.1f);
                row.x[lane] = p.x;
                row.y[lane] = p.y;
                row.z[lane] = p.z;
                if (!shifted_row && (n + lane) % (near_row ? 4 : 3) == 0) continue;  // lanes left out of the row sample
                lanes |= 1u << lane;
                const float expected = sample_stencil(make_trilinear_stencil(f.atlas, p), f.array());
                BlockStencil stencil;
                if (make_block_stencil(p, res, origin, stencil)) {
                    ++in_block;
                    ASSERT_EQ(bits(sample_block(stencil, block.data())), bits(expected)) << p.x << " " << p.y << " " << p.z;
                } else {
                    ++refused;
                    all_inside = false;
                    // Only points more than two voxels from the brick's voxel centres are refused.
                    bool far = false;
                    for (int a = 0; a < 3; ++a) {
                        const float lo = 0.5f, hi = float(res[a]) - 0.5f;  // a NaN clamps to lo
                        const float clamped = p[a] > lo ? std::min(p[a], hi) : lo;
                        far = far || clamped < float(origin[a]) - 1.5f || clamped >= float(origin[a]) + 10.5f;
                    }
                    EXPECT_TRUE(far) << p.x << " " << p.y << " " << p.z;
                }
            }
            for (int form = 0; form < 4; ++form) {
                const bool simd = form % 2 == 1;
                const Blocks& layout = layouts[form / 2];
                if (simd && !use_simd_kernels(false)) continue;
                float out[8];
                std::fill_n(out, 8, -1.0f);
                const bool sampled = sample_blocks_row(row, lanes, res, origin, layout.blocks, layout.stride, 1, out, simd);
                ASSERT_EQ(sampled, all_inside) << "simd " << simd << " stride " << layout.stride;
                if (!sampled) {
                    for (float v : out) EXPECT_EQ(v, -1.0f) << "a refused row writes nothing";
                    continue;
                }
                for (int lane = 0; lane < 8; ++lane) {
                    const glm::vec3 p(row.x[lane], row.y[lane], row.z[lane]);
                    const float expected = (lanes >> lane & 1u) != 0
                                               ? sample_stencil(make_trilinear_stencil(f.atlas, p), f.array())
                                               : 0.0f;
                    EXPECT_EQ(bits(out[lane]), bits(expected))
                        << "simd " << simd << " stride " << layout.stride << " lane " << lane;
                }
            }
        }
    }
    EXPECT_GT(in_block, 1000u);
    EXPECT_GT(refused, 1000u);
}

// The three face samples of a trace row in one call equal one sample_blocks_row per
// component, each from its own block, and report exactly the components whose rows
// left the block (their entries untouched).
TEST(CpuSampleBlock, FaceRowsSampleEachComponentFromItsBlock) {
    Fixture f;
    CpuBrickArray& second = f.atlas.channel(CpuChannel::velocity_y, 0);
    CpuBrickArray& third = f.atlas.channel(CpuChannel::velocity_z, 0);
    for (uint32_t slot : f.atlas.active_list)
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            second[slot][i] = std::cos(float(slot * 512 + i) * 0.23f);
            third[slot][i] = float(i % 37) - 18.0f;
        }
    const glm::ivec3 res = f.atlas.resolution();
    const CpuBrickArray* arrays[3] = {&f.array(), &second, &third};
    std::vector<float> blocks(3 * kSampleBlockVoxels);
    const float* face_blocks[3] = {&blocks[0], &blocks[kSampleBlockVoxels], &blocks[2 * kSampleBlockVoxels]};
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> near(-0.99f, 0.99f), far(-3.5f, 3.5f);
    uint32_t refused_rows = 0, sampled_rows = 0;
    for (uint32_t slot : f.atlas.active_list) {
        int32_t neighbours[27];
        brick_neighbour_slots(f.atlas, slot, neighbours);
        gather_sample_blocks(arrays, 3, neighbours, blocks.data());
        const glm::ivec4 cell = f.atlas.brick_info[slot];
        const glm::ivec3 origin = glm::ivec3(cell.x, cell.y, cell.z) * 8;
        for (int n = 0; n < 16; ++n) {
            TraceRow row;
            for (uint32_t a = 0; a < 3; ++a) {
                row.face_lanes[a] = n % 3 == 0 ? 0xFFu : uint32_t(rng() & 0xFFu);
                for (int x = 0; x < 8; ++x) {
                    const glm::vec3 v = glm::vec3(origin + glm::ivec3(x, n % 8, (n * 3) % 8)) + 0.5f;
                    const float move = n % 4 == 1 ? far(rng) : near(rng);
                    row.face[a].x[x] = v.x - move;
                    row.face[a].y[x] = v.y + near(rng);
                    row.face[a].z[x] = v.z - near(rng);
                }
            }
            for (bool simd : {false, true}) {
                if (simd && !use_simd_kernels(false)) continue;
                float want[24], got[24];
                std::fill_n(want, 24, -3.0f);
                std::fill_n(got, 24, -3.0f);
                uint32_t want_refused = 0;
                for (uint32_t a = 0; a < 3; ++a) {
                    if (!sample_blocks_row(row.face[a], row.face_lanes[a], res, origin, &face_blocks[a], 1, 1,
                                           want + 8 * a, simd)) {
                        want_refused |= 1u << a;
                    }
                }
                const uint32_t refused = sample_face_rows(row, res, origin, face_blocks, got, simd);
                ASSERT_EQ(refused, want_refused) << "simd " << simd;
                for (int e = 0; e < 24; ++e) ASSERT_EQ(bits(got[e]), bits(want[e])) << "simd " << simd << " entry " << e;
                refused_rows += uint32_t(__builtin_popcount(refused));
                sampled_rows += 3u - uint32_t(__builtin_popcount(refused));
            }
        }
    }
    EXPECT_GT(refused_rows, 50u);
    EXPECT_GT(sampled_rows, 1000u);
}

// The bounds of the eight voxels around a back point equal the smallest and largest
// point sample (clamped into the grid, 0 without a brick) of those voxels, in both
// forms and both block layouts; rows with a point beyond the block are refused.
TEST(CpuSampleBlock, BoundsRowMatchesPointSamples) {
    const Fixture f;
    const glm::ivec3 res = f.atlas.resolution();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> offset(-2.9f, 10.9f);
    uint64_t rows = 0, refused = 0;
    for (uint32_t slot : f.atlas.active_list) {
        int32_t neighbours[27];
        brick_neighbour_slots(f.atlas, slot, neighbours);
        const CpuBrickArray* arrays[1] = {&f.array()};
        Blocks layouts[2] = {Blocks(false), Blocks(true)};
        for (Blocks& layout : layouts) layout.gather(arrays, 1, neighbours);
        const glm::ivec4 cell = f.atlas.brick_info[slot];
        const glm::ivec3 origin = glm::ivec3(cell.x, cell.y, cell.z) * 8;
        for (int n = 0; n < 100; ++n) {
            SampleRow row{};
            // Every other row is whole: voxels of one brick row less one step each.
            const bool shifted_row = n % 2 == 0;
            const uint32_t lanes = shifted_row ? 0xFFu : 0xFFu & ~(1u << (n % 8));
            const glm::vec3 step(offset(rng) * 0.3f, offset(rng) * 0.3f, offset(rng) * 0.3f);
            for (int lane = 0; lane < 8; ++lane) {
                row.x[lane] = shifted_row ? float(origin.x + lane) - step.x : float(origin.x) + offset(rng);
                row.y[lane] = shifted_row ? float(origin.y + n % 8) - step.y : float(origin.y) + offset(rng);
                row.z[lane] = shifted_row ? float(origin.z + (n / 8) % 8) - step.z : float(origin.z) + offset(rng);
            }
            if (n == 3) row.z[2] = std::nanf("");  // a NaN floor counts as -2, clamped to the grid
            // Forms: scalar and AVX2 on separate blocks, then on the interleaved one.
            float lo[4][8], hi[4][8];
            bool ok[4] = {false, false, false, false};
            const int forms = use_simd_kernels(false) ? 4 : 2;
            auto form_simd = [](int form) { return form % 2 == 1; };
            for (int form = 0; form < 4; ++form) {
                if (form_simd(form) && forms == 2) continue;
                const Blocks& layout = layouts[form / 2];
                ok[form] = block_bounds_row(row, lanes, res, origin, layout.blocks, layout.stride, 1, lo[form], hi[form],
                                            form_simd(form));
                ASSERT_EQ(ok[form], ok[0]) << "form " << form;
            }
            if (!ok[0]) {
                ++refused;
                continue;
            }
            ++rows;
            for (int lane = 0; lane < 8; ++lane) {
                if ((lanes >> lane & 1u) == 0) continue;
                const float p[3] = {row.x[lane], row.y[lane], row.z[lane]};
                glm::ivec3 base;
                for (int a = 0; a < 3; ++a) {
                    const float fl = std::floor(p[a]);
                    base[a] = !(fl > -2.0f) ? -2 : (fl >= float(res[a] + 1) ? res[a] + 1 : int(fl));
                }
                float want_lo = 1e9f, want_hi = -1e9f;
                for (int k = 0; k < 8; ++k) {
                    const float v = sample_voxel(f.atlas, f.array(), base + glm::ivec3(k & 1, (k >> 1) & 1, k >> 2));
                    want_lo = std::min(want_lo, v);
                    want_hi = std::max(want_hi, v);
                }
                for (int form = 0; form < 4; ++form) {
                    if (form_simd(form) && forms == 2) continue;
                    EXPECT_EQ(bits(lo[form][lane]), bits(want_lo)) << "form " << form << " lane " << lane;
                    EXPECT_EQ(bits(hi[form][lane]), bits(want_hi)) << "form " << form << " lane " << lane;
                }
            }
        }
    }
    EXPECT_GT(rows, 100u);
    EXPECT_GT(refused, 100u);
}


// A trace row's scalars sampled together with the ranges around its back points equal
// the separate sample and bounds, bit for bit: over bricks beside cells without a
// brick and at the grid's edges (where the bounds clamp into the grid and the fused
// path must step aside), small and large steps, NaN steps, and values that are clear
// air (0), -0, NaN or ordinary; from separate blocks and from an interleaved one.
TEST(CpuSampleBlock, FusedBoundsEqualSeparateBounds) {
    if (!use_simd_kernels(false)) GTEST_SKIP() << "this processor does not run the AVX2 kernels";
    Fixture f;
    // A second channel: clear air in most bricks, with -0 and NaN voxels in some.
    CpuBrickArray& second = f.atlas.channel(CpuChannel::temperature, 0);
    for (uint32_t slot : f.atlas.active_list) {
        if (slot % 3 != 0) continue;
        for (uint32_t i = 0; i < kBrickVoxels; i += 7) second[slot][i] = (i % 2 == 0) ? 0.5f : -0.0f;
        second[slot][100] = std::nanf("");
    }
    f.atlas.channel(CpuChannel::density, 0)[f.atlas.active_list[1]][200] = std::nanf("");
    const glm::ivec3 res = f.atlas.resolution();
    const CpuBrickArray* arrays[2] = {&f.array(), &second};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> small(-0.95f, 0.95f), large(-2.6f, 2.6f);
    uint64_t fused = 0, apart = 0, busy_lanes = 0, clear_lanes = 0;
    for (uint32_t slot : f.atlas.active_list) {
        int32_t neighbours[27];
        brick_neighbour_slots(f.atlas, slot, neighbours);
        Blocks separate(false), interleaved(true);
        separate.gather(arrays, 2, neighbours);
        interleaved.gather(arrays, 2, neighbours);
        const float* const* blocks = separate.blocks;
        const glm::ivec4 cell = f.atlas.brick_info[slot];
        const glm::ivec3 origin = glm::ivec3(cell.x, cell.y, cell.z) * 8;
        for (int n = 0; n < 64; ++n) {
            const int y = n % 8, z = n / 8;
            SampleRow at{}, back{};
            const uint32_t lanes = n % 4 == 0 ? 0xFFu : uint32_t(rng() & 0xFFu);
            for (int x = 0; x < 8; ++x) {
                glm::vec3 step(small(rng), small(rng), small(rng));
                if (n % 5 == 1) step = glm::vec3(large(rng), large(rng), large(rng));
                if (n % 16 == 2) step = glm::vec3(0.25f, -0.5f, 0.75f);  // whole row alike
                if (n == 9 && x == 3) step.y = std::nanf("");
                const glm::vec3 v = glm::vec3(origin + glm::ivec3(x, y, z));
                at.x[x] = v.x + 0.5f - step.x;
                at.y[x] = v.y + 0.5f - step.y;
                at.z[x] = v.z + 0.5f - step.z;
                back.x[x] = v.x - step.x;
                back.y[x] = v.y - step.y;
                back.z[x] = v.z - step.z;
            }
            float want[16], want_lo[16], want_hi[16];
            const bool sampled = sample_blocks_row(at, lanes, res, origin, blocks, 1, 2, want, false);
            bool scalar_bounded = true;
            uint32_t scalar_busy = 0;
            float unused[16], unused_lo[16], unused_hi[16];
            sample_blocks_row_with_bounds(at, back, lanes, res, origin, blocks, 1, 2, unused, unused_lo, unused_hi,
                                          scalar_bounded, scalar_busy, false);
            EXPECT_FALSE(scalar_bounded) << "the scalar form leaves the bounds to block_bounds_row";
            const bool separate_ok = block_bounds_row(back, lanes, res, origin, blocks, 1, 2, want_lo, want_hi, false);
            for (bool simd : {false, true}) {
                EXPECT_EQ(row_within_block(at, back, lanes, res, origin, simd), sampled && separate_ok)
                    << "simd " << simd << " row " << n;
            }
            uint32_t want_busy = 0;
            for (int x = 0; x < 8 && separate_ok; ++x) {
                if ((lanes >> x & 1u) == 0) continue;
                for (int c = 0; c < 2; ++c) {
                    if (!(want_lo[8 * c + x] == 0.0f && want_hi[8 * c + x] == 0.0f)) want_busy |= 1u << x;
                }
            }
            bool bounded_in[2] = {false, false};
            for (const Blocks* layout : {&separate, &interleaved}) {
                const uint32_t stride = layout->stride;
                float got[16], lo[16], hi[16];
                std::fill_n(got, 16, -7.0f);
                bool bounded = true;
                uint32_t busy = 0xDEADu;
                ASSERT_EQ(sample_blocks_row_with_bounds(at, back, lanes, res, origin, layout->blocks, stride, 2, got, lo,
                                                        hi, bounded, busy, true),
                          sampled)
                    << "stride " << stride;
                if (!sampled) {
                    for (float v : got) EXPECT_EQ(v, -7.0f) << "a refused row writes nothing";
                    continue;
                }
                for (int e = 0; e < 16; ++e) ASSERT_EQ(bits(got[e]), bits(want[e])) << "stride " << stride << " entry " << e;
                bounded_in[stride == 1 ? 0 : 1] = bounded;
                if (!bounded) {
                    EXPECT_EQ(busy, 0xDEADu) << "busy is left alone when the bounds are not taken";
                    continue;
                }
                ASSERT_TRUE(separate_ok) << "fused bounds only where the separate ones stay in the block";
                for (int x = 0; x < 8; ++x) {
                    if ((lanes >> x & 1u) == 0) continue;
                    for (int c = 0; c < 2; ++c) {
                        EXPECT_EQ(bits(lo[8 * c + x]), bits(want_lo[8 * c + x]))
                            << "stride " << stride << " lane " << x << " channel " << c;
                        EXPECT_EQ(bits(hi[8 * c + x]), bits(want_hi[8 * c + x]))
                            << "stride " << stride << " lane " << x << " channel " << c;
                    }
                }
                EXPECT_EQ(busy, want_busy) << "stride " << stride;
            }
            if (!sampled) continue;
            EXPECT_EQ(bounded_in[0], bounded_in[1]);
            if (!bounded_in[0]) {
                ++apart;
                continue;
            }
            ++fused;
            busy_lanes += uint32_t(__builtin_popcount(want_busy));
            clear_lanes += uint32_t(__builtin_popcount(lanes & ~want_busy));
        }
    }
    EXPECT_GT(fused, 500u);
    EXPECT_GT(apart, 20u);  // grid edges and steps that floor apart
    EXPECT_GT(busy_lanes, 1000u);
    EXPECT_GT(clear_lanes, 10u);
}

// The AVX2 correction is the scalar one bit for bit, over a table of inputs mixing
// ordinary values, +-0, NaN in every input, ranges that exclude the corrected value
// from either side, empty ranges (lo > hi) and values above 1 in the unit channels;
// clear lanes become +0 and lanes neither busy nor clear keep their value.
TEST(CpuSampleBlock, MacCormackCorrectionFormsAgree) {
    if (!use_simd_kernels(false)) GTEST_SKIP() << "this processor does not run the AVX2 kernels";
    const float nan = std::nanf("");
    const float table[] = {0.0f, -0.0f, 0.3f, -0.2f, 1.0f, 1.7f, 0.999f, 1e9f, -1e9f, nan, 0.5f, 2.5f};
    constexpr uint32_t kCount = 7, kFirstUnit = 3;
    std::mt19937 rng(3);
    auto pick = [&] { return table[rng() % (sizeof(table) / sizeof(table[0]))]; };
    for (int n = 0; n < 2000; ++n) {
        float start[kCount][8], updated_rows[kCount][8], back_forth[kCount * 8], lo[kCount * 8], hi[kCount * 8];
        for (uint32_t c = 0; c < kCount; ++c)
            for (int x = 0; x < 8; ++x) {
                start[c][x] = pick();
                updated_rows[c][x] = pick();
                back_forth[8 * c + x] = pick();
                lo[8 * c + x] = pick();
                hi[8 * c + x] = n % 3 == 0 ? std::max(lo[8 * c + x], pick()) : pick();
            }
        const uint32_t busy = n < 8 ? (n == 0 ? 0u : 0xFFu) : uint32_t(rng() & 0xFFu);
        const uint32_t clear = n < 8 ? 0u : uint32_t(rng() & 0xFFu) & ~busy;
        float result[2][kCount][8];
        for (int simd = 0; simd < 2; ++simd) {
            float* values[kCount];
            const float* updated[kCount];
            for (uint32_t c = 0; c < kCount; ++c) {
                std::memcpy(result[simd][c], start[c], sizeof(start[c]));
                values[c] = result[simd][c];
                updated[c] = updated_rows[c];
            }
            correct_maccormack_row(values, updated, back_forth, lo, hi, kCount, kFirstUnit, busy, clear, simd == 1);
        }
        for (uint32_t c = 0; c < kCount; ++c)
            for (int x = 0; x < 8; ++x) {
                const float r = result[0][c][x];
                ASSERT_EQ(bits(result[1][c][x]), bits(r)) << "case " << n << " channel " << c << " lane " << x;
                if ((clear >> x & 1u) != 0) {
                    EXPECT_EQ(bits(r), 0u);
                } else if ((busy >> x & 1u) == 0) {
                    EXPECT_EQ(bits(r), bits(start[c][x]));
                } else {
                    EXPECT_FALSE(std::isnan(r));
                    EXPECT_GE(r, 0.0f);
                    if (c >= kFirstUnit) {
                        EXPECT_LE(r, 1.0f);
                    }
                }
            }
    }
}


// The correction of a row straight from an interleaved block equals the forward
// points, their samples and the correction made apart, in both forms; a row whose
// forward points leave the block is refused and its values kept.
TEST(CpuSampleBlock, RowCorrectionFromBlockEqualsItsParts) {
    Fixture f;
    CpuBrickArray& second = f.atlas.channel(CpuChannel::temperature, 0);
    for (uint32_t slot : f.atlas.active_list)
        for (uint32_t i = 0; i < kBrickVoxels; ++i) second[slot][i] = std::fabs(std::cos(float(slot * 512 + i) * 0.3f));
    const glm::ivec3 res = f.atlas.resolution();
    const CpuBrickArray* arrays[2] = {&f.array(), &second};
    Blocks block(true);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> speed(-1.2f, 1.2f), value(-0.5f, 1.5f);
    uint32_t corrected = 0, refused = 0;
    for (uint32_t slot : f.atlas.active_list) {
        int32_t neighbours[27];
        brick_neighbour_slots(f.atlas, slot, neighbours);
        block.gather(arrays, 2, neighbours);
        const glm::ivec4 cell = f.atlas.brick_info[slot];
        const glm::ivec3 first = glm::ivec3(cell.x, cell.y, cell.z) * 8 + glm::ivec3(0, int(slot % 8), int(slot / 8 % 8));
        for (int n = 0; n < 8; ++n) {
            float centre_rows[3][8], start[2][8], updated_rows[2][8], lo[16], hi[16];
            for (int x = 0; x < 8; ++x) {
                for (int a = 0; a < 3; ++a) centre_rows[a][x] = speed(rng) * (n == 7 ? 4.0f : 1.0f);
                for (int c = 0; c < 2; ++c) {
                    start[c][x] = value(rng);
                    updated_rows[c][x] = value(rng);
                    lo[8 * c + x] = value(rng) * 0.5f;
                    hi[8 * c + x] = lo[8 * c + x] + value(rng);
                }
            }
            const float* centre[3] = {centre_rows[0], centre_rows[1], centre_rows[2]};
            const uint32_t busy = n == 0 ? 0xFFu : uint32_t(rng() & 0xFFu) | 1u;
            const uint32_t clear = uint32_t(rng() & 0xFFu) & ~busy;
            const float w = 0.9f;
            float want[2][8], got[2][8];
            std::memcpy(want, start, sizeof(start));
            float* want_values[2] = {want[0], want[1]};
            const float* updated[2] = {updated_rows[0], updated_rows[1]};
            SampleRow forward;
            forward_points_row(centre, first, w, forward, false);
            float back_forth[16];
            const bool inside = sample_blocks_row(forward, busy, res, first - glm::ivec3(0, first.y % 8, first.z % 8),
                                                  block.blocks, block.stride, 2, back_forth, false);
            if (inside) correct_maccormack_row(want_values, updated, back_forth, lo, hi, 2, 1, busy, clear, false);
            for (bool simd : {false, true}) {
                if (simd && !use_simd_kernels(false)) continue;
                std::memcpy(got, start, sizeof(start));
                float* values[2] = {got[0], got[1]};
                const glm::ivec3 origin = first - glm::ivec3(0, first.y % 8, first.z % 8);
                ASSERT_EQ(correct_row_from_block(centre, first, w, res, origin, block.blocks, values, updated, lo, hi, 2,
                                                 1, busy, clear, simd),
                          inside)
                    << "simd " << simd;
                for (int c = 0; c < 2; ++c)
                    for (int x = 0; x < 8; ++x) {
                        ASSERT_EQ(bits(got[c][x]), bits(want[c][x])) << "simd " << simd << " channel " << c << " lane " << x;
                    }
            }
            (inside ? corrected : refused) += 1;
        }
    }
    EXPECT_GT(corrected, 100u);
    EXPECT_GT(refused, 10u);
}

// The AVX2 row set-up of a trace is the scalar one bit for bit: the back points of
// the faces and the centre, the back points and steps of the ranges and the lane
// masks, over halos with solid voxels (in the row and below its faces), NaN and large
// velocities; likewise the forward points and the clamped stores of a row.
TEST(CpuSampleBlock, TraceRowFormsAgree) {
    if (!use_simd_kernels(false)) GTEST_SKIP() << "this processor does not run the AVX2 kernels";
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> speed(-4.0f, 4.0f);
    const float nan = std::nanf("");
    std::vector<float> face(3 * kHaloVoxels), centre(3 * kHaloVoxels);
    std::vector<int32_t> solid(kHaloVoxels);
    const float* faces[3] = {&face[0], &face[kHaloVoxels], &face[2 * kHaloVoxels]};
    const float* centres[3] = {&centre[0], &centre[kHaloVoxels], &centre[2 * kHaloVoxels]};
    for (int n = 0; n < 40; ++n) {
        for (uint32_t i = 0; i < 3 * kHaloVoxels; ++i) {
            face[i] = speed(rng);
            centre[i] = i % 97 == uint32_t(n) ? nan : speed(rng);
        }
        for (uint32_t i = 0; i < kHaloVoxels; ++i) solid[i] = (n % 3 != 0 && rng() % 5 == 0) ? 1 : 0;
        const glm::ivec3 origin(8 * (n % 4), 8 * (n % 3), 16);
        const float w = n % 2 == 0 ? 0.26666668f : 3.0f;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y) {
                const uint32_t h0 = halo_index(1, uint32_t(y + 1), uint32_t(z + 1));
                const glm::ivec3 first = origin + glm::ivec3(0, y, z);
                TraceRow rows[2];
                trace_row(faces, centres, solid.data(), h0, first, w, rows[0], false);
                trace_row(faces, centres, solid.data(), h0, first, w, rows[1], true);
                ASSERT_EQ(rows[1].centre_lanes, rows[0].centre_lanes);
                auto same_lanes = [&](const SampleRow& a, const SampleRow& b, uint32_t lanes, const char* what) {
                    for (int x = 0; x < 8; ++x) {
                        if ((lanes >> x & 1u) == 0) continue;
                        EXPECT_EQ(bits(a.x[x]), bits(b.x[x])) << what << " lane " << x;
                        EXPECT_EQ(bits(a.y[x]), bits(b.y[x])) << what << " lane " << x;
                        EXPECT_EQ(bits(a.z[x]), bits(b.z[x])) << what << " lane " << x;
                    }
                };
                for (int a = 0; a < 3; ++a) {
                    ASSERT_EQ(rows[1].face_lanes[a], rows[0].face_lanes[a]);
                    EXPECT_EQ(rows[0].face_lanes[a] & ~rows[0].centre_lanes, 0u);
                    same_lanes(rows[0].face[a], rows[1].face[a], rows[0].face_lanes[a], "face");
                }
                same_lanes(rows[0].centre, rows[1].centre, rows[0].centre_lanes, "centre");
                same_lanes(rows[0].back, rows[1].back, rows[0].centre_lanes, "back");
                same_lanes(rows[0].step, rows[1].step, rows[0].centre_lanes, "step");
                SampleRow forward[2];
                const float* centre_row[3] = {centres[0] + h0, centres[1] + h0, centres[2] + h0};
                forward_points_row(centre_row, first, w, forward[0], false);
                forward_points_row(centre_row, first, w, forward[1], true);
                same_lanes(forward[0], forward[1], 0xFFu, "forward");
            }
    }
    const float table[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, 1.5f, nan, -nan, 1e30f, -1e30f};
    float sampled[10 * 8];
    for (int e = 0; e < 80; ++e) sampled[e] = table[(e * 7 + e / 10) % 10];
    alignas(32) float stored[2][10][8];
    for (int simd = 0; simd < 2; ++simd) {
        float* out[10];
        for (int c = 0; c < 10; ++c) out[c] = stored[simd][c];
        store_clamped_row(sampled, out, 10, 3, 6, simd == 1);
        stream_fence();
    }
    for (int c = 0; c < 10; ++c)
        for (int x = 0; x < 8; ++x) {
            const float v = stored[0][c][x];
            EXPECT_EQ(bits(stored[1][c][x]), bits(v)) << "channel " << c << " lane " << x;
            if (c < 3) {
                EXPECT_EQ(bits(v), bits(sampled[8 * c + x]));
            } else {
                EXPECT_TRUE(v >= 0.0f && bits(v) != 0x80000000u) << "channel " << c << " lane " << x;
                if (c >= 6) {
                    EXPECT_LE(v, 1.0f);
                }
            }
        }
}

}  // namespace
}  // namespace qh::sim
