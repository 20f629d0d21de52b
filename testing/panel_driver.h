#pragma once
// One editor panel drawn alone in a window of its own, frame by frame, in the
// current Dear ImGui context (an ImGuiHeadless one, or a started shell's), with
// clicks on its items found by their labels.
//
//     PanelDriver panel([&] { shell.draw_export_panel_tab(); });
//     panel.frame();
//     ASSERT_TRUE(panel.click("Load Custom Mesh"));
//     EXPECT_TRUE(panel.has_item("Export Surface Mesh (OBJ / GLB / ABC)"));
//
// Items are found by hovering down the middle of the window until Dear ImGui
// reports the item's identifier as hovered, so they are found where a person
// would point. A label pushed as an identifier scope (the property rows do this,
// with their value widget "##v") is found with `scope`.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <utility>

namespace qh::test_support {

class PanelDriver {
public:
    static constexpr const char* kWindowTitle = "Panel Under Test";
    static constexpr float kWidth = 560.0f;
    static constexpr float kHeight = 1400.0f;
    // Where the pointer looks for items, as a share of the width: the value
    // column of property rows, and its left end (where a check box sits).
    static constexpr float kValueColumn = 0.7f;
    static constexpr float kValueColumnStart = 0.49f;

    explicit PanelDriver(std::function<void()> draw) : draw_(std::move(draw)) {}

    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1600.0f, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin(kWindowTitle, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw_();
        ImGui::End();
        ImGui::EndFrame();
    }

    // The point over the item, or nothing when no row of the window shows it.
    std::optional<ImVec2> find(const char* label, const char* scope = nullptr, float x_share = kValueColumn) {
        ImGui::GetIO().MouseDown[0] = false;
        for (float y = 1.0f; y < kHeight; y += 2.0f) {
            const ImVec2 point(kWidth * x_share, y);
            ImGui::GetIO().MousePos = point;
            frame();
            const ImGuiWindow* window = ImGui::FindWindowByName(kWindowTitle);
            if (window == nullptr) return std::nullopt;
            const ImGuiID hovered = GImGui->HoveredId;
            if (hovered == 0) continue;
            if (scope == nullptr) {
                if (hovered == ImHashStr(label, 0, window->ID)) return point;
                continue;
            }
            // A property row: the label's scope, and inside it the two-column table
            // "##PropRow" when the row is wide enough for one.
            const ImGuiID row = ImHashStr(scope, 0, window->ID);
            const ImGuiID table = ImHashStr("##PropRow", 0, row);
            if (hovered == ImHashStr(label, 0, row) || hovered == ImHashStr(label, 0, table)) return point;
        }
        return std::nullopt;
    }
    bool has_item(const char* label, const char* scope = nullptr, float x_share = kValueColumn) {
        return find(label, scope, x_share).has_value();
    }

    // Move, press, release: the item reports the click in the last of the three
    // frames. False when the item is not there.
    bool click(const char* label, const char* scope = nullptr, float x_share = kValueColumn) {
        const std::optional<ImVec2> point = find(label, scope, x_share);
        if (!point) return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = *point;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        return true;
    }

    // Drags the item sideways by dx over one frame per step, mouse held throughout.
    bool drag(const char* label, const char* scope, float dx, int steps) {
        const std::optional<ImVec2> point = find(label, scope);
        if (!point) return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = *point;
        frame();
        io.MouseDown[0] = true;
        frame();
        for (int i = 1; i <= steps; ++i) {
            io.MousePos = ImVec2(point->x + dx * float(i) / float(steps), point->y);
            frame();
        }
        io.MouseDown[0] = false;
        frame();
        return true;
    }

private:
    std::function<void()> draw_;
};

}  // namespace qh::test_support
