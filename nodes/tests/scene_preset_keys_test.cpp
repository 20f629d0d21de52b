// Scene preset files name liquid starter scenes and simulation-graph presets by key.
// The file layer keeps its own list of accepted names, since it cannot see the
// solver or graph types; this pins those lists to the keys the other layers use.

#include <gtest/gtest.h>

#include <string>

#include "io/project/scene_preset.h"
#include "nodes/sim_graph.h"
#include "sim/solver_records.h"

namespace qh::nodes {
namespace {

TEST(ScenePresetKeys, LiquidPresetNamesAreTheSolverKeys) {
    ASSERT_EQ(std::size(io::kScenePresetLiquidPresets), static_cast<size_t>(sim::kLiquidPresetCount));
    for (int i = 0; i < sim::kLiquidPresetCount; ++i) {
        const std::string_view key = sim::liquid_preset_key(static_cast<sim::LiquidPreset>(i));
        EXPECT_EQ(key, io::kScenePresetLiquidPresets[i]) << i;
        EXPECT_EQ(sim::liquid_preset_from_key(io::kScenePresetLiquidPresets[i]), static_cast<sim::LiquidPreset>(i));
    }
}

TEST(ScenePresetKeys, SimGraphPresetNamesAreTheGraphKeys) {
    ASSERT_EQ(std::size(io::kScenePresetSimGraphPresets), static_cast<size_t>(kSimGraphPresetCount));
    for (int i = 0; i < kSimGraphPresetCount; ++i) {
        ASSERT_NE(sim_graph_preset_key(i), nullptr) << i;
        EXPECT_STREQ(sim_graph_preset_key(i), io::kScenePresetSimGraphPresets[i]) << i;
        EXPECT_EQ(sim_graph_preset_from_key(io::kScenePresetSimGraphPresets[i]), i);
    }
}

}  // namespace
}  // namespace qh::nodes
