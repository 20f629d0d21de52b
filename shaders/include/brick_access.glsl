// Reaching the bricks of an atlas from a shader: typed views of the atlas buffers,
// brick lookup, four-half channel access and trilinear sampling. Every grid shader
// goes through these so that addressing follows one rule:
//   brick cell (bx, by, bz) is lookup entry bx + dims.x (by + dims.y bz);
//   voxel (x, y, z) of slot s is element s * 512 + Morton(x, y, z) of a per-voxel buffer;
//   channel c is channel_addr[c] for c < 6, else color_channel_addr[c - 6].
#ifndef QH_BRICK_ACCESS_GLSL
#define QH_BRICK_ACCESS_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#extension GL_EXT_shader_16bit_storage : require

#include "atlas_header.glsl"
#include "half.glsl"
#include "morton.glsl"

layout(buffer_reference, std430, buffer_reference_align = 4) buffer U32Buf { uint v[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer I32Buf { int v[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer F32Buf { float v[]; };
layout(buffer_reference, std430, buffer_reference_align = 8) buffer Half4Buf { uvec2 v[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) buffer UVec4Buf { uvec4 v[]; };
layout(buffer_reference, std430, buffer_reference_align = 2) buffer U16Buf { uint16_t v[]; };

const uint BRICK_VOXELS = 512u;

// Channel indices: velocity pair, scalar pair (density, temperature, fuel, flame),
// colour pair (r, g, b, tint weight) and the three working channels.
const uint CHANNEL_VELOCITY = 0u;
const uint CHANNEL_SCALARS = 3u;
const uint CHANNEL_COLOR = 6u;

uint64_t channel_address(AtlasHeaderBuf h, uint channel) {
    return channel < 6u ? h.channel_addr[channel] : h.color_channel_addr[channel - 6u];
}

// The current copy of a ping-pong pair that starts at `first` (0, 3 or 6).
uint ping_channel(uint first, uint ping) { return first + (ping & 1u); }

uint brick_cell_index(AtlasHeaderBuf h, uvec3 cell) {
    return cell.x + h.dims.x * (cell.y + h.dims.y * cell.z);
}

bool brick_cell_inside(AtlasHeaderBuf h, ivec3 cell) {
    return all(greaterThanEqual(cell, ivec3(0))) && all(lessThan(cell, ivec3(h.dims)));
}

// Slot of brick cell `cell` in a table laid out as the brick lookup (the lookup
// itself, or a table made from it such as the volume march's), -1 outside the grid.
int brick_slot_in(AtlasHeaderBuf h, uint64_t table, ivec3 cell) {
    if (!brick_cell_inside(h, cell)) return -1;
    return I32Buf(table).v[brick_cell_index(h, uvec3(cell))];
}

// Slot serving a brick cell, -1 when the cell has no brick or lies outside the grid.
int brick_slot(AtlasHeaderBuf h, ivec3 cell) {
    if (!brick_cell_inside(h, cell)) return -1;
    return I32Buf(h.brick_lookup_addr).v[brick_cell_index(h, uvec3(cell))];
}

// Element of global voxel v in a per-voxel buffer, or -1 when v has no brick.
int voxel_element(AtlasHeaderBuf h, ivec3 v) {
    int slot = brick_slot(h, v >> 3);
    if (slot < 0) return -1;
    return slot * int(BRICK_VOXELS) + int(morton_encode_brick(uvec3(v & 7)));
}

vec4 read_channel(AtlasHeaderBuf h, uint channel, uint element) {
    return unpack_half4(Half4Buf(channel_address(h, channel)).v[element]);
}

void write_channel(AtlasHeaderBuf h, uint channel, uint element, vec4 value) {
    Half4Buf(channel_address(h, channel)).v[element] = pack_half4(value);
}

// One half of a voxel's four (component 0..3), leaving the other three untouched, so
// that invocations writing different components of one voxel never meet.
void write_channel_component(AtlasHeaderBuf h, uint channel, uint element, uint component, float value) {
    U16Buf(channel_address(h, channel)).v[element * 4u + component] = uint16_t(packHalf2x16(vec2(value, 0.0)) & 0xFFFFu);
}

// Global voxel v of a channel; 0 in a cell without a brick or outside the grid.
vec4 read_channel_voxel(AtlasHeaderBuf h, uint channel, ivec3 v) {
    int e = voxel_element(h, v);
    return e < 0 ? vec4(0.0) : read_channel(h, channel, uint(e));
}

// Trilinear sample of a channel at a voxel-space position (voxel i spans [i, i + 1)),
// the CPU atlas's rule: the position is clamped to the voxel centres of the grid (a
// NaN takes the low end), corners in cells without a brick read 0, and the corners
// are blended along x, then y, then z.
vec4 sample_trilinear4(AtlasHeaderBuf h, uint channel, vec3 position) {
    ivec3 n = ivec3(h.dims) * 8;
    vec3 p;
    for (int a = 0; a < 3; ++a) {
        float q = position[a];
        float lo = 0.5, hi = float(n[a]) - 0.5;
        p[a] = (q > lo ? (q < hi ? q : hi) : lo) - 0.5;  // NaN fails the test: lo
    }
    vec3 base = floor(p);
    vec3 t = p - base;
    vec3 s = vec3(1.0) - t;
    ivec3 i0 = ivec3(base);
    vec4 v[8];
    for (int c = 0; c < 8; ++c) {
        ivec3 corner = i0 + ivec3(c & 1, (c >> 1) & 1, c >> 2);
        v[c] = any(greaterThanEqual(corner, n)) ? vec4(0.0) : read_channel_voxel(h, channel, corner);
    }
    vec4 y0 = v[0] * s.x + v[1] * t.x;
    vec4 y1 = v[2] * s.x + v[3] * t.x;
    vec4 y2 = v[4] * s.x + v[5] * t.x;
    vec4 y3 = v[6] * s.x + v[7] * t.x;
    vec4 z0 = y0 * s.y + y1 * t.y;
    vec4 z1 = y2 * s.y + y3 * t.y;
    return z0 * s.z + z1 * t.z;
}

#endif
