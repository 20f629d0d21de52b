#pragma once
// One vertex of the viewport's overlay lines (object wires, axes, guides, the
// gizmo), two per segment. The overlay pipeline reads it as vertex input:
// location 0 the world position at offset 0, location 1 the RGBA colour at 12.
// Each frame in flight owns one host-mapped buffer of kOverlayVertexCapacity
// vertices; builders drop a segment that would not fit instead of overrunning it.

#include <cstddef>
#include <cstdint>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace qh::ui {

struct OverlayVertex {
    glm::vec3 position{0.0f};
    glm::vec4 color{1.0f};
};
static_assert(sizeof(OverlayVertex) == 28);
static_assert(offsetof(OverlayVertex, position) == 0);
static_assert(offsetof(OverlayVertex, color) == 12);

inline constexpr uint32_t kOverlayVertexCapacity = 16384;
inline constexpr uint64_t kOverlayBufferBytes = uint64_t{kOverlayVertexCapacity} * sizeof(OverlayVertex);
static_assert(kOverlayBufferBytes == 0x70000);

}  // namespace qh::ui
