// Morton order of the 512 voxels of an 8x8x8 brick: x in bits 0, 3, 6, y in bits
// 1, 4, 7 and z in bits 2, 5, 8 of the local index. Neighbouring voxels stay close
// in memory, which is why the brick channels are stored this way.
#ifndef QH_MORTON_GLSL
#define QH_MORTON_GLSL

// Spreads the three low bits of v to bits 0, 3 and 6.
uint morton_spread3(uint v) {
    v &= 7u;
    return (v & 1u) | ((v & 2u) << 2) | ((v & 4u) << 4);
}

// Gathers bits 0, 3 and 6 of v into the three low bits.
uint morton_compact3(uint v) {
    return (v & 1u) | ((v >> 2) & 2u) | ((v >> 4) & 4u);
}

// Local voxel (each coordinate 0..7) to its index 0..511 within a brick.
uint morton_encode_brick(uvec3 p) {
    return morton_spread3(p.x) | (morton_spread3(p.y) << 1) | (morton_spread3(p.z) << 2);
}

uvec3 morton_decode_brick(uint m) {
    return uvec3(morton_compact3(m), morton_compact3(m >> 1), morton_compact3(m >> 2));
}

#endif
