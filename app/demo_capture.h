#pragma once
// The demo capture's scene table and the arithmetic around it, apart from the run
// itself (AppShell::capture_demo in demo_capture.cpp), so that both are tested
// without a device.

#include <cstdint>
#include <string>
#include <string_view>

namespace qh::ui {

class AppShell;

// How a demo scene starts: a liquid starter scene, the gas solver as start-up left
// it, or a simulation-graph preset that then drives the viewport.
enum class DemoStart : uint8_t { LiquidStarter, Gas, SimGraphPreset };

struct DemoScene {
    const char* name;
    DemoStart start;
    int32_t start_index;  // the liquid starter or the graph preset; unused for gas
    int32_t shading;      // viewport shading mode (2 stylized, 3 rendered)
    uint32_t steps;       // simulation steps per frame outside the benchmark
    float target_z;
    float distance;
    float pitch;     // degrees
    float yaw_from;  // degrees, first recorded frame (and warm-up)
    float yaw_to;    // degrees, last recorded frame
    bool overlay_spheres;
    bool overlay_domains;
    // The scene's own settings, written after the starting state. False with a
    // message ends the capture.
    bool (*apply)(AppShell& shell, std::string& error);
};

// The fourteen scenes; exact, case-sensitive names. Null for any other name.
const DemoScene* find_demo_scene(std::string_view name);
// All of them, in table order.
const DemoScene* demo_scenes_begin();
const DemoScene* demo_scenes_end();

// The camera yaw of recorded frame k of `frames`: yaw_from on the first, yaw_to on
// the last, linear between; yaw_from throughout when there is one frame.
float demo_frame_yaw(const DemoScene& scene, uint32_t k, uint32_t frames);

// Bytes of one frame (width x height x 4), computed in 64 bits. False when a side
// is 0 or when the frames cannot be addressed: a frame larger than a buffer or a
// single write can take, or a file of `frames` of them past the largest file
// offset.
bool demo_capture_frame_bytes(uint32_t width, uint32_t height, uint32_t frames, uint64_t& frame_bytes);

}  // namespace qh::ui
