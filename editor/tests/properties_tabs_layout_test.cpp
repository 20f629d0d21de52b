// The six tabs laid out in a panel as narrow as the default layout's Properties
// content beside the icon rail at 1600 x 960, at UI scale 1 and 2, in both solver modes and with every object kind and modifier kind on
// screen: no text runs past the panel's edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "editor/tests/properties_tab_frames.h"

namespace qh::ui {
namespace {

using testing_support::TabFrames;

// The Properties window's width in the default layout at 1600 x 960.
constexpr float kPanelWidth = 440.0f;

struct TabCase {
    const char* name;
    TabFrames::Tab tab;
};

constexpr TabCase kTabs[] = {
    {"Domain & Scene", &AppShell::draw_domain_scene_tab},
    {"Object", &AppShell::draw_object_tab},
    {"Modifiers", &AppShell::draw_modifiers_tab},
    {"Fluid Simulation", &AppShell::draw_fluid_simulation_tab},
    {"Material & Shading", &AppShell::draw_material_shading_tab},
    {"Studio & Accessibility", &AppShell::draw_studio_tab},
};

// Everything the tabs can show at once: one modifier of each kind, and (for the
// Object tab) each object kind selected in turn.
void fill_scene(AppShell& shell) {
    for (int32_t kind = 0; kind < kSceneModifierKindCount; ++kind) {
        shell.scene.add_modifier(static_cast<SceneModifierKind>(kind));
    }
    shell.shapes.animated.frames.resize(120);
    shell.shapes.animated.duration = 4.96f;
    shell.backend = 1;
}

void expect_nothing_clipped(TabFrames& tab, const std::string& what) {
    tab.frame();
    tab.frame();
    float bottom = 0.0f;
    for (const auto& run : tab.screen.runs) bottom = std::max(bottom, run.rect.Max.y);
    ASSERT_LT(bottom, tab.window_size.y - 100.0f) << what << ": the window is too short to see the whole tab";
    for (const auto& run : tab.screen.runs) {
        EXPECT_FALSE(run.clipped) << what << ": \"" << run.text << "\" is cut at x " << run.rect.Min.x << ".."
                                  << run.rect.Max.x;
    }
}

TEST(PropertiesTabsLayout, NoTextRunsPastANarrowPanelAtScaleOneAndTwo) {
    for (const float scale : {1.0f, 2.0f}) {
        for (const int mode : {0, 1}) {
            for (const TabCase& c : kTabs) {
                TabFrames tab(c.tab);
                // The Properties window less the icon rail and its gap, both of
                // which grow with the scale.
                tab.window_size = ImVec2(kPanelWidth - 54.0f * scale, 7900.0f);
                tab.shell.ui_style.ui_scale = scale;
                apply_theme(tab.shell.ui_style);
                tab.shell.solver_mode = mode;
                fill_scene(tab.shell);
                const std::string what = std::string(c.name) + " at scale " + std::to_string(scale) +
                                         (mode == 1 ? " (liquid)" : " (gas)");
                if (c.tab != &AppShell::draw_object_tab) {
                    expect_nothing_clipped(tab, what);
                    continue;
                }
                for (int32_t kind = 0; kind < kSceneObjectKindCount; ++kind) {
                    tab.shell.scene.add_object(static_cast<SceneObjectKind>(kind));
                    expect_nothing_clipped(tab, what + " " + object_kind_name(kind));
                }
            }
        }
    }
}

}  // namespace
}  // namespace qh::ui
