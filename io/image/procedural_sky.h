#pragma once
// Procedural equirectangular skies, used when no environment file is loaded: a
// zenith-to-horizon gradient, a ground colour and two soft highlights.

#include "io/image/hdri_image.h"

#include <cstdint>

namespace qh::io {

// Presets 0 "Studio Warm Softbox", 1 "Overcast Daylight", 2 "Golden Dusk Horizon",
// 3 "Night Moonlight". Any other number gives preset 0 without its softbox panel
// and an empty name. Width is clamped to 16..2048, height to 8..1024.
HdriImage make_procedural_hdri(uint32_t width, uint32_t height, int preset);

}  // namespace qh::io
