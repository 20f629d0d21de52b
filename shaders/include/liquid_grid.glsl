// The liquid pressure discretisation, shared by the liquid multigrid passes.
//
// A voxel is liquid when no solid holds it and its level set is below 0; every
// other non-solid voxel is air, held at pressure 0. The free surface enters through
// ghost-fluid weights: for a liquid voxel l next to an air voxel a, the surface
// crosses the segment between their centres at theta = phi_l / (phi_l - phi_a)
// (at least LIQUID_MIN_THETA), and the operator row of l gains 1 / theta on its
// diagonal instead of an off-diagonal entry. Solid neighbours (floor, closed walls,
// colliders, the mesh-SDF collider; pressure_grid.glsl's voxel_solid) drop out of
// the row, so no flow crosses them. The operator is the unscaled seven-point one of
// the gas solve; pressure and right-hand side live where the gas solve keeps them.
//
// Surface tension is a pressure jump across the free surface: the surface value is
// not 0 but surface_pressure x kappa (liquid_surface_value), with kappa the mean
// curvature div(grad phi / |grad phi|) of the level set and surface_pressure =
// sigma x dt / dx in the solve's units (pressure is stored as dt p / (rho dx)). The
// divergence pass adds the value / theta of every air face to the right-hand side,
// the projection subtracts it in the same face gradient, so both see one jump.
#ifndef QH_LIQUID_GRID_GLSL
#define QH_LIQUID_GRID_GLSL

#include "pressure_grid.glsl"
#include "levelset.glsl"
#include "liquid_view.glsl"

// Host twin kLiquidMinTheta (sim/liquid/liquid_gmg_push.h says why it is half a voxel).
const float LIQUID_MIN_THETA = 0.5;
const float LIQUID_DENSE_MIN_WEIGHT = 0.74;  // 6 of 8 children at level 0

float ghost_theta(float phi_liquid, float phi_air) {
    return max(phi_liquid / (phi_liquid - phi_air), LIQUID_MIN_THETA);
}

// Mean curvature at voxel v from central differences of the level set (world units;
// positive where the liquid bulges, e.g. 2 / r on a ball of radius r), clamped to
// +-1 / dx. The stencil points are two voxels apart: the particles leave sub-voxel
// bumps in the level set near the surface, and one-voxel differences turned them
// into curvature of order 1 / dx, whose pressure noise stirred the liquid (a falling
// ball shed whitewater before it landed). 0 where the level set around v is not a
// usable distance: a stencil point without a brick or beyond LIQUID_CURVATURE_BAND
// (clamped far field, walls and floor outside the grid), or a gradient far from
// unit length. Contact lines at the walls therefore carry no capillary pressure.
const float LIQUID_CURVATURE_BAND = 5.0;  // voxels
const int LIQUID_CURVATURE_SPAN = 2;      // voxels between stencil points

// Level set at a stencil point of the curvature: above the open top as
// sample_levelset reads it there (levelset_above_top). Read as having no brick,
// every voxel within two of the top lost its capillary pressure on the side of the
// top only, and the jump left on the other sides held water under the top against
// gravity (a ball there fell at half of g).
float curvature_phi(AtlasHeaderBuf h, AtlasView g, BrickHome home, F32Buf levelset, ivec3 p) {
    int beyond = p.z - g.last.z;
    if (beyond <= 0) return view_phi(g, home, levelset, p);
    return levelset_above_top(view_phi(g, home, levelset, ivec3(p.xy, g.last.z)), beyond, h.voxel_size);
}

float liquid_curvature(AtlasHeaderBuf h, AtlasView g, BrickHome home, F32Buf levelset, ivec3 v) {
    float f[27];
    float band = LIQUID_CURVATURE_BAND * h.voxel_size;
    for (int k = 0; k < 27; ++k) {
        ivec3 d = ivec3(k % 3, (k / 3) % 3, k / 9) - 1;
        if (abs(d.x) + abs(d.y) + abs(d.z) == 3) continue;  // corners are not needed
        f[k] = curvature_phi(h, g, home, levelset, v + LIQUID_CURVATURE_SPAN * d);
        if (!(abs(f[k]) < band)) return 0.0;
    }
    // f index of offset (x, y, z) in -1..1 (times the span).
#define F(x, y, z) f[((x) + 1) + 3 * (((y) + 1) + 3 * ((z) + 1))]
    float ih = h.inv_voxel_size / float(LIQUID_CURVATURE_SPAN);
    float c = F(0, 0, 0);
    float fx = 0.5 * ih * (F(1, 0, 0) - F(-1, 0, 0));
    float fy = 0.5 * ih * (F(0, 1, 0) - F(0, -1, 0));
    float fz = 0.5 * ih * (F(0, 0, 1) - F(0, 0, -1));
    float fxx = ih * ih * (F(1, 0, 0) - 2.0 * c + F(-1, 0, 0));
    float fyy = ih * ih * (F(0, 1, 0) - 2.0 * c + F(0, -1, 0));
    float fzz = ih * ih * (F(0, 0, 1) - 2.0 * c + F(0, 0, -1));
    float fxy = 0.25 * ih * ih * ((F(1, 1, 0) - F(1, -1, 0)) - (F(-1, 1, 0) - F(-1, -1, 0)));
    float fxz = 0.25 * ih * ih * ((F(1, 0, 1) - F(1, 0, -1)) - (F(-1, 0, 1) - F(-1, 0, -1)));
    float fyz = 0.25 * ih * ih * ((F(0, 1, 1) - F(0, 1, -1)) - (F(0, -1, 1) - F(0, -1, -1)));
#undef F
    float g2 = (fx * fx + fy * fy) + fz * fz;
    if (!(g2 > 0.25 && g2 < 4.0)) return 0.0;  // |grad phi| outside 0.5 .. 2
    float numerator = ((fxx * (fy * fy + fz * fz) + fyy * (fx * fx + fz * fz)) + fzz * (fx * fx + fy * fy)) -
                      2.0 * ((fx * fy * fxy + fx * fz * fxz) + fy * fz * fyz);
    float kappa = numerator / (g2 * sqrt(g2));
    return clamp(kappa, -h.inv_voxel_size, h.inv_voxel_size);
}

// Pressure on the surface between liquid voxel l and its air neighbour a: the
// curvature interpolated to where the surface crosses, times surface_pressure.
// Exactly 0 when surface tension is off.
float liquid_surface_value(AtlasHeaderBuf h, AtlasView g, BrickHome home, F32Buf levelset, ivec3 l, float phi_l,
                           ivec3 a, float phi_a, float surface_pressure) {
    if (surface_pressure == 0.0) return 0.0;
    float t = clamp(phi_l / (phi_l - phi_a), 0.0, 1.0);
    float kappa = mix(liquid_curvature(h, g, home, levelset, l), liquid_curvature(h, g, home, levelset, a), t);
    return surface_pressure * kappa;
}

// ---- Row records
// A liquid voxel's row depends on the level set and the solids only, which stay put
// through a pressure solve, while the solve's sparse passes visit every voxel twelve
// times (four V-cycles of smoothing down and up and a restriction, one colour at a
// time). So the divergence pass, which opens every solve, writes each voxel's row
// once as a record, and the sparse passes read it instead of classifying the six
// neighbours again: the diagonal (1 per liquid neighbour, 1 / theta per air one, in
// neighbour order; 0 when walled in on all six sides; ROW_NOT_LIQUID for air and
// solid voxels) and a bit per liquid neighbour, j = 2 axis + (side > 0). The sums
// over the neighbours run in the order the record was built, so a sweep computes
// exactly what classifying the neighbours in place computes.
//
// Records live in the liquid solver's working velocity channel 5 (two 32-bit words
// in place of its four halves): the grid-advected velocity it holds is read by the
// particle transfer's normalisation, before the solve, and the channel is scratch
// again until the air band after the projection.
const uint LIQUID_ROW_CHANNEL = 5u;
const float ROW_NOT_LIQUID = -1.0;

Half4Buf row_records(AtlasHeaderBuf h) { return Half4Buf(channel_address(h, LIQUID_ROW_CHANNEL)); }

// Writes the row record of voxel v (element e, level set phi, solid or not).
void write_row_record(AtlasHeaderBuf h, AtlasView g, BrickHome home, F32Buf levelset, ivec3 v, uint e, float phi,
                      bool solid) {
    float diagonal = ROW_NOT_LIQUID;
    uint liquid = 0u;
    if (phi < 0.0 && !solid) {
        diagonal = 0.0;
        for (int a = 0; a < 3; ++a) {
            for (int s = -1; s <= 1; s += 2) {
                ivec3 n = v + s * AXIS_STEP[a];
                if (view_solid(h, g, n)) continue;
                float phi_n = view_phi(g, home, levelset, n);
                if (phi_n < 0.0) {
                    diagonal += 1.0;
                    liquid |= 1u << uint(2 * a + (s > 0 ? 1 : 0));
                } else {
                    diagonal += 1.0 / ghost_theta(phi, phi_n);
                }
            }
        }
    }
    row_records(h).v[e] = uvec2(floatBitsToUint(diagonal), liquid);
}

struct LiquidRow {
    float diagonal;  // ROW_NOT_LIQUID: air or solid; 0: walled in
    uint liquid;     // bit j: neighbour j is liquid
};

LiquidRow read_row_record(Half4Buf rows, uint e) {
    uvec2 r = rows.v[e];
    return LiquidRow(uintBitsToFloat(r.x), r.y);
}

// Sum of the pressures of voxel v's liquid neighbours.
float row_neighbour_sum(AtlasView g, BrickHome home, F32Buf p, ivec3 v, uint liquid) {
    float sum = 0.0;
    for (int a = 0; a < 3; ++a) {
        for (int s = -1; s <= 1; s += 2) {
            if ((liquid & (1u << uint(2 * a + (s > 0 ? 1 : 0)))) == 0u) continue;
            sum += p.v[view_home_element(g, home, v + s * AXIS_STEP[a])];
        }
    }
    return sum;
}

// Residual b - A p of voxel v, or false when v is not a liquid voxel with an open
// neighbour.
bool liquid_residual(AtlasView g, BrickHome home, Half4Buf rows, F32Buf p, F32Buf b, ivec3 v, uint element,
                     out float r) {
    r = 0.0;
    LiquidRow row = read_row_record(rows, element);
    if (!(row.diagonal > 0.0)) return false;
    float sum = row_neighbour_sum(g, home, p, v, row.liquid);
    r = b.v[element] - (row.diagonal * p.v[element] - sum);
    return true;
}

// ---- Dense levels: a cell takes part when its weight (liquid fraction) is at least
// LIQUID_DENSE_MIN_WEIGHT; the others hold 0 like air. Counting partly filled cells
// as liquid moves the coarse free surface outward, the coarse correction then
// overshoots and the V-cycle diverges (measured on a ball: the divergence grew
// 1.4x per cycle with any liquid child counting; with three quarters it falls).
bool liquid_dense_active(F32Buf w, uint edge, uvec3 c) {
    return all(lessThan(c, uvec3(edge))) && w.v[dense_index(edge, c)] >= LIQUID_DENSE_MIN_WEIGHT;
}

// Diagonal of a taking-part dense cell: the gas one (walls and floor removed) plus one
// more per in-range neighbour that does not take part. Such a neighbour holds the
// free surface; the fine level puts it at most half a voxel beyond the liquid voxel
// centres (LIQUID_MIN_THETA), which on the coarse level is about the shared face, so
// the cell sees it at half its spacing (a ghost weight of 1/2) rather than at the
// neighbour's centre. Without this a pool whose surface lies on a coarse-cell face
// gets a coarse correction about twice too large and the V-cycle diverges (a basin
// at rest reached -25 in pressure after 8 cycles).
int liquid_dense_diagonal(AtlasHeaderBuf h, F32Buf w, uint edge, uvec3 c) {
    int g = dense_diagonal(h, edge, c);
    for (int a = 0; a < 3; ++a) {
        for (int s = -1; s <= 1; s += 2) {
            ivec3 n = ivec3(c) + s * AXIS_STEP[a];
            if (any(lessThan(n, ivec3(0))) || any(greaterThanEqual(n, ivec3(edge)))) continue;
            if (!liquid_dense_active(w, edge, uvec3(n))) g += 1;
        }
    }
    return g;
}

// ---- Extrapolation masks (sim/liquid/liquid_gmg_push.h)
const uint MASK_KNOWN = 7u;
const uint MASK_SOLID_SHIFT = 4u;
// Mask 0 in brick_scratch[2] (the gas solve's open-face store, unused by a liquid
// atlas), mask 1 in the right-hand side, dead once the projection has run.
U32Buf liquid_mask(AtlasHeaderBuf h, uint which) {
    return U32Buf(h.brick_scratch_addr[which == 0u ? 2u : SCRATCH_DIVERGENCE]);
}

#endif
