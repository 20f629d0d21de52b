#pragma once
// Procedural noise of the CPU pyro backend: a value noise built on the classic
// float32 sine hash, and a curl noise taken from three offset copies of it.
// Both are pure functions; the GPU shaders reproduce them, so the constants and the
// order of the float operations are part of the result.

#include <glm/vec3.hpp>

namespace qh::sim {

// Hash of one lattice corner in [0, 1): fract(sin(dot(k, (127.1, 311.7, 74.7))) * 43758.5453),
// every step in 32-bit floats.
float lattice_hash(const glm::vec3& corner);

// Smooth value noise in [-1, 1]: the eight corner hashes of p's lattice cell blended
// with smoothstep weights, first along x, then y, then z.
float value_noise(const glm::vec3& p);

// Curl of the vector potential (C, B, A) built from three offset value noises,
// by central differences of half-width 0.05.
glm::vec3 curl_noise(const glm::vec3& p);

}  // namespace qh::sim
