#pragma once
// Built-in shapes for emitters and colliders. Pure functions of their arguments; the
// vertex and triangle orders are fixed, so a shape is reproducible bit for bit.
// World space is Z-up; lengths in scene units, angles in radians.

#include "io/mesh/mesh.h"

#include <cstdint>

namespace qh::io {

// An axis-aligned box centred on the origin: 8 corners (corner i at
// (+-x, +-y, +-z) with bit 0 of i choosing +x, bit 1 +y, bit 2 +z), 12 triangles
// wound counter-clockwise seen from outside.
TriangleMesh make_box(const glm::vec3& half_extents);

// Unit icosahedron refined `subdivisions` times (at most 4), scaled by radius.
TriangleMesh make_icosphere(float radius, uint32_t subdivisions);

// A bar along x of 19 rectangular sections, tapered to 0.75 of the width at the ends
// and twisted about x by -twist .. +twist from end to end.
TriangleMesh make_twisted_blade(float length, float width, float thickness, float twist);

// A ring in the XY plane around Z; segments and rings are raised to at least 6.
TriangleMesh make_torus(float major_radius, float minor_radius, uint32_t segments, uint32_t rings);

// A waving strip spanning width along x and length along z, looping over its frames.
AnimatedMesh make_slash_ribbon(uint32_t columns, uint32_t rows, float width, float length,
                               uint32_t frame_count, float fps);

}  // namespace qh::io
