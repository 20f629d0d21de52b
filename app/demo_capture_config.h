#pragma once
// What the demo capture and viewport benchmark mode runs: filled by the command
// line, read by the application object's capture.

#include <cstdint>
#include <string>

namespace qh::ui {

struct DemoCaptureConfig {
    std::string scene = "dam-mesh";  // demo scene name (also the offline render's scene)
    std::string output;              // raw-frame file path, or "bench"
    uint32_t width = 960;
    uint32_t height = 540;
    uint32_t frames = 150;  // recorded frames
    uint32_t warmup = 0;    // frames simulated, not rendered, before recording
};

}  // namespace qh::ui
