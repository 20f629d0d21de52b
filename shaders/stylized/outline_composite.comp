#version 460
// Ink outlines for the stylized shading mode, drawn into the HDR colour target in
// place. Inputs: the scene depth (reversed infinite perspective: 1 at the near
// plane, falling towards 0 with distance, 0 where nothing was drawn) and the AOV
// target (view normal packed as n * 0.5 + 0.5, alpha 1 where a surface wrote one,
// alpha 0.75 where a surface was drawn without writing its depth: the sea the ocean
// pass lays under the liquid to fill the gaps its surface leaves).
//
// The edge rule. Pixels p and q lie across an edge when
//   depth:  q lies behind the surface of p. That surface is continued as a plane:
//           on a plane, reversed perspective depth is an affine function of the
//           pixel position, so p's depth and screen gradient predict q's depth
//           exactly when q lies on the same plane, however steeply it is seen.
//           The gap is measured in view distance (near_plane / depth):
//               gap = distance(q) / distance(p's plane at q) - 1
//                   = predicted depth / depth(q) - 1,
//           relative, so a step reads the same near and far and the near plane
//           cancels (the outline does not change with the camera's clipping).
//           Nothing drawn behind a surface is an unbounded gap.
//   normal: both pixels carry a normal, 1 - dot(n_p, n_q) is large, and they
//           are not apart in depth by the rule above (a crease is where two
//           faces meet, not where an object passes in front of another).
// Each gap times its scale (depth_scale, normal_scale) is an edge strength s;
// ink starts at s = ink_strength and is full at twice that.
//
// What takes ink. Only pixels that carry a normal in the AOV target: the surfaces
// the liquid and ocean passes drew. Everything else that wrote depth before them
// (the viewport's floor grid) still counts as a surface in the depth rule, so water
// before the floor keeps its silhouette and floor lines in front of water give it
// none, but is never inked itself. A surface drawn without its depth is left out
// altogether: its depth is what lay behind it, so the water beside it would read a
// silhouette along every gap it fills; it neither takes ink nor gives any.
//
// Where the ink goes. An edge is inked on one side only, so that every line is
// as wide as asked and drawn on a surface: a depth edge on the nearer surface (a
// silhouette is drawn on the object, never on what lies behind it), a normal edge
// (a crease) on the face turned further from the viewer (the smaller view z of
// the normal; x, then y, break ties, so exactly one side wins). A pixel |o| away
// from a pixel across the edge lies |o| - 0.5 from the edge, so it takes
//     coverage = clamp(width + 1 - |o|, 0, 1),
// which sums to the width across a straight edge; offsets |o| < width + 1 are
// all that can give ink. The strongest coverage wins, the colour moves toward the
// ink colour by it, alpha stays. A pixel that finds no edge is not written, so it
// keeps its bits.
//
// Each 8x8 group first copies the depths and normals it searches (its tile plus a
// border as wide as the search) into shared memory.

#extension GL_GOOGLE_include_directive : require

#include "stylized_push.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba16f) uniform image2D hdr_color;
layout(set = 0, binding = 1) uniform sampler2D depth_target;
layout(set = 0, binding = 2) uniform sampler2D aov_target;

const int kGroupSide = 8;
const float kMaxWidth = 8.0;
const int kMaxReach = 8;  // the largest integer offset below kMaxWidth + 1
const int kTileSide = kGroupSide + 2 * kMaxReach;
// Stands in for the gap behind a surface where nothing was drawn (and caps
// gaps that overflow), so a zero scale still gives a zero strength.
const float kUnboundedGap = 1e6;
// AOV alpha below this (and above 0.5): a normal whose surface wrote no depth.
const float kDepthWrittenAlpha = 0.875;
// Tile depth of a pixel that is left out (see "What takes ink").
const float kLeftOut = -1.0;

shared float tile_depth[kTileSide * kTileSide];
shared vec3 tile_normal[kTileSide * kTileSide];  // zero where no surface wrote one

float depth_at(ivec2 t) { return tile_depth[t.y * kTileSide + t.x]; }
vec3 normal_at(ivec2 t) { return tile_normal[t.y * kTileSide + t.x]; }

// Depth change per pixel along `axis` at p, from the neighbour whose change is
// smaller (the other may lie across an edge); neighbours outside the image or
// with nothing drawn do not count.
float depth_slope(ivec2 p, ivec2 t, ivec2 axis, ivec2 size, float d) {
    float back_depth = depth_at(t - axis);
    float fwd_depth = depth_at(t + axis);
    bool has_back = all(greaterThanEqual(p - axis, ivec2(0))) && back_depth > 0.0;
    bool has_fwd = all(lessThan(p + axis, size)) && fwd_depth > 0.0;
    float back = d - back_depth;
    float fwd = fwd_depth - d;
    if (has_back && has_fwd) return abs(back) <= abs(fwd) ? back : fwd;
    return has_back ? back : (has_fwd ? fwd : 0.0);
}

// True when a crease between normals a and b is inked on a's side.
bool turned_further(vec3 a, vec3 b) {
    if (a.z != b.z) return a.z < b.z;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
}

void main() {
    ivec2 size = imageSize(hdr_color);
    float width = clamp(pc.outline_px, 0.0, kMaxWidth);
    int reach = clamp(int(ceil(width + 1.0)) - 1, 1, kMaxReach);
    int side = kGroupSide + 2 * reach;
    ivec2 tile_origin = ivec2(gl_WorkGroupID.xy) * kGroupSide - reach;

    for (int i = int(gl_LocalInvocationIndex); i < side * side; i += kGroupSide * kGroupSide) {
        ivec2 t = ivec2(i % side, i / side);
        ivec2 pixel = clamp(tile_origin + t, ivec2(0), size - 1);
        float d = texelFetch(depth_target, pixel, 0).r;
        vec4 aov = texelFetch(aov_target, pixel, 0);
        vec3 n = aov.xyz * 2.0 - 1.0;
        // Comparisons are false for NaN, so NaN reads as "nothing here".
        bool has_surface = d > 0.0 && !isinf(d);
        bool has_normal = aov.a > 0.5 && dot(n, n) > 0.25 && !isinf(dot(n, n));
        bool left_out = has_normal && aov.a < kDepthWrittenAlpha;
        tile_depth[t.y * kTileSide + t.x] = left_out ? kLeftOut : (has_surface ? d : 0.0);
        tile_normal[t.y * kTileSide + t.x] = has_normal && !left_out ? normalize(n) : vec3(0.0);
    }
    memoryBarrierShared();
    barrier();

    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    ivec2 tp = p - tile_origin;
    float dp = depth_at(tp);
    vec3 np = normal_at(tp);
    if (!(dot(np, np) > 0.0)) return;
    vec2 gradient = vec2(depth_slope(p, tp, ivec2(1, 0), size, dp), depth_slope(p, tp, ivec2(0, 1), size, dp));

    float onset = pc.ink_strength;
    float search = (width + 1.0) * (width + 1.0);
    float ink = 0.0;
    for (int oy = -reach; oy <= reach; ++oy) {
        for (int ox = -reach; ox <= reach; ++ox) {
            ivec2 o = ivec2(ox, oy);
            ivec2 q = p + o;
            float length2 = float(ox * ox + oy * oy);
            if (length2 == 0.0 || length2 >= search || any(lessThan(q, ivec2(0))) ||
                any(greaterThanEqual(q, size))) {
                continue;
            }
            float dist = sqrt(length2);
            ivec2 tq = tp + o;
            float dq = depth_at(tq);
            if (dq == kLeftOut) continue;
            float coverage = clamp(width + 1.0 - dist, 0.0, 1.0);
            // Positive: q lies behind p's surface; negative: in front of it.
            float depth_edge = 0.0;
            if (dp > 0.0) {
                float predicted = dp + dot(gradient, vec2(o));
                if (predicted > 0.0) {
                    float gap = dq > 0.0 ? clamp(predicted / dq - 1.0, -kUnboundedGap, kUnboundedGap) : kUnboundedGap;
                    depth_edge = pc.depth_scale * gap;
                    ink = max(ink, smoothstep(onset, 2.0 * onset, depth_edge) * coverage);
                }
            }
            // Pairs apart in depth belong to the rule above: the normals of an object
            // and of the floor far behind it meet in no crease.
            vec3 nq = normal_at(tq);
            if (dot(nq, nq) > 0.0 && abs(depth_edge) < onset && turned_further(np, nq)) {
                float strength = smoothstep(onset, 2.0 * onset, pc.normal_scale * (1.0 - dot(np, nq)));
                ink = max(ink, strength * coverage);
            }
        }
    }
    if (!(ink > 0.0)) return;

    vec4 color = imageLoad(hdr_color, p);
    vec3 ink_color = vec3(pc.ink_r, pc.ink_g, pc.ink_b);
    imageStore(hdr_color, p, vec4(mix(color.rgb, ink_color, ink), color.a));
}
