#version 460
// Deep shadow: fills the n^3 low corner (n = pc.shadow_size: 64, or the voxels of
// the grid's longest axis when fewer) of a 64^3 transmittance volume over the gas
// domain's brick grid. Texel (i, j, k) stands for the point at ((i, j, k) + 0.5) / n
// of the grid box; it holds exp(-extinction x optical depth) of the density between that
// point and where a ray towards the light (pc.light_dir) leaves the box, so 1 is
// fully lit and 0 fully shadowed. Steps are one voxel long (or one shadow texel
// when texels are longer); a brick cell without a brick counts as empty, and so
// does one the march table leaves out (volume_brick_bound.comp: no sample in it
// reaches a density of 1e-6 / density_scale, so the optical depth it would add
// stays below that times the extinction per metre crossed, far below what a
// 16-bit texel of transmittance shows).
//
// With the march table, a texel is marched only when the raymarch can read it:
// the march samples the shadow only inside the cells the table keeps, and its
// trilinear lookup reads texels whose centres lie within one texel of the
// sample. A texel with no kept cell within one texel of its centre is never
// read; it is written fully lit without a march.

#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

#define QH_PUSH_DEEP_SHADOW
#include "volume_raymarch_push.glsl"
#include "brick_access.glsl"

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(set = 0, binding = 0, r16f) uniform writeonly image3D deep_shadow;

const int kMaxSteps = 256;

// Distance along d (a voxel-space direction per unit of distance) from voxel
// position v to where the ray leaves brick cell `cell`.
float cell_exit_distance(vec3 v, vec3 d, ivec3 cell) {
    vec3 lo = vec3(cell * 8), hi = lo + 8.0;
    float s = 1e30;
    for (int a = 0; a < 3; ++a) {
        if (d[a] > 1e-12) s = min(s, (hi[a] - v[a]) / d[a]);
        else if (d[a] < -1e-12) s = min(s, (lo[a] - v[a]) / d[a]);
    }
    return max(s, 0.0);
}

void main() {
    uint n = pc.shadow_size;
    uvec3 id = gl_GlobalInvocationID;
    if (any(greaterThanEqual(id, uvec3(n)))) return;
    float transmittance = 1.0;
    AtlasHeaderBuf h = AtlasHeaderBuf(pc.atlas_header);
    if (pc.atlas_header != 0ul && h.voxel_size > 0.0 && !isinf(h.voxel_size)) {
        vec3 grid = vec3(h.dims) * 8.0;  // grid size in voxels
        uint channel = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
        vec3 v = (vec3(id) + 0.5) / float(n) * grid;
        vec3 l = pc.light_dir;
        float step_voxels = max(1.0, max(grid.x, max(grid.y, grid.z)) / float(n));
        // Distance to the box's exit along l, in voxels.
        float exit_t = 1e30;
        for (int a = 0; a < 3; ++a) {
            if (l[a] > 1e-6) exit_t = min(exit_t, (grid[a] - v[a]) / l[a]);
            else if (l[a] < -1e-6) exit_t = min(exit_t, -v[a] / l[a]);
        }
        int steps = int(clamp(ceil(exit_t / step_voxels), 0.0, float(kMaxSteps)));
        uint64_t lookup = pc.march_lookup != 0ul ? pc.march_lookup : h.brick_lookup_addr;
        if (pc.march_lookup != 0ul) {
            vec3 texel = grid / float(n);  // one texel, in voxels
            ivec3 low = ivec3(floor((v - texel) / 8.0)), high = ivec3(floor((v + texel) / 8.0));
            bool read = false;
            for (int z = low.z; z <= high.z; ++z)
                for (int y = low.y; y <= high.y; ++y)
                    for (int x = low.x; x <= high.x; ++x) read = read || brick_slot_in(h, lookup, ivec3(x, y, z)) >= 0;
            if (!read) steps = 0;
        }
        float tau = 0.0;
        float ds_world = step_voxels * h.voxel_size;
        for (int i = 0; i < steps; ++i) {
            float t = (float(i) + 0.5) * step_voxels;
            vec3 p = v + l * t;
            ivec3 cell = ivec3(floor(p / 8.0));
            if (brick_slot_in(h, lookup, cell) < 0) {
                // Jump to the last step before the ray leaves this empty cell.
                float leave = t + cell_exit_distance(p, l, cell);
                i = max(i, int(ceil(leave / step_voxels - 0.5)) - 1);
                continue;
            }
            tau += max(sample_trilinear4(h, channel, p).x, 0.0) * pc.extinction * ds_world;
            if (tau > 12.0) break;
        }
        transmittance = exp(-tau);
        if (isnan(transmittance)) transmittance = 1.0;
    }
    imageStore(deep_shadow, ivec3(id), vec4(transmittance, 0.0, 0.0, 0.0));
}
