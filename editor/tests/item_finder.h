#pragma once
// Finds where a Dear ImGui item lies on screen in a headless editor, by moving
// the mouse over a rectangle row by row until Dear ImGui reports the item's
// identifier as hovered. Every identifier seen on the way is remembered, so
// the items of one panel cost one sweep together.
//
//   ItemFinder finder(editor);
//   const ImGuiWindow* timeline = ImGui::FindWindowByName("Timeline");
//   std::optional<ImVec2> play = finder.find(timeline->GetID("Play"), content_rect(timeline));
//   if (play) editor.click(play->x, play->y);
//
// The points found are those of the frame they were seen in: forget() after
// anything that moves the items (a new tab, a resized window).

#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <optional>

#include "editor/tests/editor_headless.h"

namespace qh::ui::testing_support {

// The part of a window that holds its items: inside the padding, below the title.
inline ImRect content_rect(const ImGuiWindow* window) {
    return window ? window->InnerRect : ImRect();
}

class ItemFinder {
public:
    explicit ItemFinder(EditorHeadless& editor, float step_x = 8.0f, float step_y = 4.0f)
        : editor_(editor), step_x_(step_x), step_y_(step_y) {}

    // A point over the item inside `area`, or nothing when no point of the sweep
    // hovers it. A rectangle of zero width sweeps one column.
    std::optional<ImVec2> find(ImGuiID id, const ImRect& area) {
        if (auto at = seen_.find(id); at != seen_.end()) return at->second;
        for (float y = area.Min.y + 1.0f; y < area.Max.y; y += step_y_) {
            for (float x = area.Min.x + 1.0f; x <= std::max(area.Min.x + 1.0f, area.Max.x - 1.0f); x += step_x_) {
                editor_.ui().mouse_move(x, y);
                editor_.frame();
                const ImGuiID hovered = GImGui->HoveredId;
                if (hovered != 0) seen_.emplace(hovered, ImVec2(x, y));
                if (hovered == id) return ImVec2(x, y);
            }
        }
        return std::nullopt;
    }
    // Finds the item and clicks it; false when it was not found.
    bool click(ImGuiID id, const ImRect& area) {
        const std::optional<ImVec2> at = find(id, area);
        if (!at) return false;
        editor_.click(at->x, at->y);
        return true;
    }
    void forget() { seen_.clear(); }

private:
    EditorHeadless& editor_;
    float step_x_;
    float step_y_;
    std::map<ImGuiID, ImVec2> seen_;
};

}  // namespace qh::ui::testing_support
