#pragma once
// The labels of the choices several panels offer on the same stored value, one
// table each, in value order. Where panels word a choice differently, the table
// has a row per value with a column per wording, and each panel takes its column.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qh::ui {

class AppShell;

// One column of a table of label rows, as the combos want it.
template <typename Row, size_t N>
constexpr std::array<const char*, N> label_column(const std::array<Row, N>& rows, const char* Row::*column) {
    std::array<const char*, N> labels{};
    for (size_t i = 0; i < N; ++i) labels[i] = rows[i].*column;
    return labels;
}

// The colour view transform (`color.view_transform`, a volume-post node's `mode`,
// `default_view_transform`).
inline constexpr std::array<const char*, 4> kViewTransformLabels = {"AgX", "AgX Punchy", "ACEScg", "Standard sRGB"};

// The gas solver's compute backend (`backend`, `default_backend`).
inline constexpr std::array<const char*, 2> kComputeBackendLabels = {"Vulkan 1.3 GPU", "Multi-Core CPU (AVX2)"};

// The viewport's diagnostic overlay (`diagnostic_overlay`).
inline constexpr std::array<const char*, 4> kDiagnosticOverlayLabels = {"Beauty", "Brick Occupancy", "Divergence",
                                                                        "Pressure"};

// The solver mode (`solver_mode`).
inline constexpr std::array<const char*, 2> kSolverModeLabels = {"Gas and Pyro", "Liquid Narrow-Band APIC-FLIP"};

// The procedural sky presets (`hdri_preset`, a skybox node's `choice`).
inline constexpr std::array<const char*, 4> kHdriPresetLabels = {"Studio Warm", "Overcast Day", "Sunset Dusk",
                                                                 "Night Moon"};

// A volume emitter's shape (`volume_shape`, a shape node's `mode`).
inline constexpr std::array<const char*, 5> kVolumeShapeLabels = {"Sphere", "Box", "Cylinder", "Cone", "Torus"};

// A mesh source's shape (`mesh_shape`). A modifier's collider offers the first
// four: it has no animated cloth.
inline constexpr std::array<const char*, 5> kMeshShapeLabels = {"Propeller Blade", "Torus Ring", "Icosphere",
                                                                "Imported File", "Animated Cloth (Proc)"};
inline constexpr int32_t kImportedMeshShape = 3;
inline constexpr int32_t kAnimatedClothShape = 4;
inline constexpr int32_t kModifierMeshShapeCount = 4;

// The viewport shading mode (the scene's `shading_mode`, `default_shading_mode`):
// the Properties and Preferences combos, and the shading pop-up's items.
struct ShadingModeLabel {
    const char* combo;
    const char* popup;
};
inline constexpr std::array<ShadingModeLabel, 4> kShadingModeRows = {{{"Wireframe", "Wireframe"},
                                                                       {"Solid (Semi)", "Solid (Semi)"},
                                                                       {"Stylized (NPR)", "Stylized (NPR)"},
                                                                       {"Rendered (PBR)", "Rendered (Realistic)"}}};
inline constexpr auto kShadingModeComboLabels = label_column(kShadingModeRows, &ShadingModeLabel::combo);
inline constexpr auto kShadingModeLabels = label_column(kShadingModeRows, &ShadingModeLabel::popup);

// The domain's grid resolution preset (`grid_preset`, a domain node's `choice`,
// `default_grid_preset`): the node inspector, the Domain tab and Preferences.
struct GridResolutionLabel {
    const char* node;
    const char* domain;
    const char* preference;
};
inline constexpr std::array<GridResolutionLabel, 3> kGridResolutionRows = {
    {{"128^3", "128^3 (2048 bricks)", "128^3 Sparse Bricks"},
     {"256^3", "256^3 (4096 bricks)", "256^3 Sparse Bricks"},
     {"512^3", "512^3 (6144 bricks)", "512^3 Sparse Bricks"}}};
inline constexpr auto kGridResolutionNodeLabels = label_column(kGridResolutionRows, &GridResolutionLabel::node);
inline constexpr auto kGridResolutionDomainLabels = label_column(kGridResolutionRows, &GridResolutionLabel::domain);
inline constexpr auto kGridResolutionPreferenceLabels =
    label_column(kGridResolutionRows, &GridResolutionLabel::preference);

// The "Mesh Shape" combo over the first `item_count` shapes, shared by objects,
// modifiers and mesh nodes: choosing "Imported File" takes the last imported shape
// mesh's path when there is one, and any change makes the source voxelise again.
// True when the shape changed.
bool prop_mesh_shape(AppShell& shell, int32_t& shape, std::string& path, int item_count);

}  // namespace qh::ui
