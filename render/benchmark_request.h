#pragma once
// The offline render request the benchmarks measure (the benchmark program's offline
// phase, the tracer's benchmark and the side-by-side run against Cycles): 640 x 360 at
// 16 samples of the fixed gas scene of sim/pyro/benchmark_scene.h. Written out field by
// field so that a change of the record's defaults does not move the benchmark.

#include "render/offline_render_params.h"
#include "render/view_transform.h"

namespace qh::render {

inline OfflineRenderParams benchmark_offline_request() {
    OfflineRenderParams p;
    p.width = 640;
    p.height = 360;
    p.samples = 16;
    p.denoise = true;
    p.include_mesh = false;
    p.volume_density = 2.6f;
    p.fire_emission = 8.5f;
    p.ior = 1.333f;
    p.water_absorption = 0.65f;
    p.camera_pos = {5.2f, -5.2f, 3.2f};
    p.camera_target = {0.0f, 0.0f, 1.4f};
    p.fov_deg = 45.0f;
    p.light_dir = {0.55f, -0.45f, 0.72f};
    p.deep_color = {0.015f, 0.11f, 0.215f};
    p.shallow_color = {0.085f, 0.48f, 0.61f};
    p.color = {kViewAgx, 0.0f, 1.0f, 1.0f};
    return p;
}

}  // namespace qh::render
