#pragma once
// The pure parts of the Properties tabs "Render" and "World"
// (editor/properties_render_world.cpp).

#include <cstddef>

#include "scene/scene.h"

namespace qh::ui {

// The lights the GPU shades: visible directional, point and spot lights (the
// World tab shows the count against the renderer's eight).
size_t active_light_count(const Scene& scene);

}  // namespace qh::ui
