#pragma once
// Finding and working the widgets of one editor window in headless frames, the
// way a person would: by pointing at them, clicking, Ctrl+clicking a slider to
// type a value, and picking a combo item.
//
//   EditorHeadless editor;
//   PanelProbe probe(editor, "Properties", "PropContent");   // the child region
//   probe.type_value(probe.row_id("Exposure (EV)"), "1.5");   // a property row's slider
//   probe.choose(probe.row_id("View Transform"), "ACEScg");   // a property row's combo
//   probe.click(probe.id("Switch to Output Tab for Renders"));
//
// Widgets are found by their Dear ImGui identifier: the probe points down a column
// of the window (scrolling it page by page) until Dear ImGui reports the widget
// hovered, and remembers where every widget it passed lies, so a table of
// controls costs about one sweep. Call forget() when the window's content moved
// (a section opened, rows added).
//
// Property rows (ui/widgets.h) push their label as identifier scope and, in their
// two-column layout, a table "##PropRow"; the value widget is "##v" inside it.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "editor/tests/editor_headless.h"
#include "ui/key_codes.h"

namespace qh::ui::testing_support {

class PanelProbe {
public:
    // `child`: the name a child region was begun with inside the window, or null
    // for the window itself. `column_share`: where across the window's width the
    // probe points (0.5 lands in the value column of the property rows, which
    // starts at 0.45, past the square of a checkbox: see row_column_share).
    PanelProbe(EditorHeadless& editor, const char* window_title, const char* child = nullptr,
               float column_share = kRowValueShare)
        : editor_(editor), title_(window_title), child_(child ? child : ""), column_share_(column_share) {}

    // Where the value column of a property row begins, plus a few pixels, so a
    // checkbox's square is under the pointer as well as a slider or combo.
    static constexpr float kRowValueShare = 0.47f;

    // The window the widgets are in (the child region when one was named); null
    // when it was not drawn last frame.
    ImGuiWindow* window() const {
        ImGuiWindow* parent = ImGui::FindWindowByName(title_.c_str());
        if (parent == nullptr || child_.empty()) return parent;
        const std::string prefix = title_ + "/" + child_ + "_";
        for (ImGuiWindow* window : GImGui->Windows) {
            if (window->Active && std::strncmp(window->Name, prefix.c_str(), prefix.size()) == 0) return window;
        }
        return nullptr;
    }

    // A widget drawn directly in the window, by its label.
    ImGuiID id(const char* label) const { return ImHashStr(label, 0, seed()); }
    // The value widget of a property row.
    ImGuiID row_id(const char* label) const {
        return ImHashStr("##v", 0, ImHashStr("##PropRow", 0, ImHashStr(label, 0, seed())));
    }
    // A widget inside another one's identifier scope (a colour editor's "##X").
    static ImGuiID sub_id(ImGuiID parent, const char* label) { return ImHashStr(label, 0, parent); }

    void forget() { found_.clear(); }

    // The point over the widget (the window scrolled to show it), or nothing.
    std::optional<ImVec2> locate(ImGuiID wanted) {
        if (auto at = found_.find(wanted); at != found_.end() && point_hovers(at->second, wanted)) {
            return at->second.point;
        }
        sweep(wanted);
        if (auto at = found_.find(wanted); at != found_.end() && point_hovers(at->second, wanted)) {
            return at->second.point;
        }
        return std::nullopt;
    }

    // A left click on the widget; false when it was not found.
    bool click(ImGuiID wanted) {
        const std::optional<ImVec2> point = locate(wanted);
        if (!point) return false;
        editor_.click(point->x, point->y);
        return true;
    }

    // Ctrl+click on a slider or drag, the text typed over its selected value, Enter.
    bool type_value(ImGuiID wanted, const char* text) {
        const std::optional<ImVec2> point = locate(wanted);
        if (!point) return false;
        editor_.ui().key(kKeyLeftCtrl, true);
        editor_.click(point->x, point->y);
        editor_.ui().key(kKeyLeftCtrl, false);
        editor_.frame();
        if (!ImGui::TempInputIsActive(wanted)) return false;
        replace_text(text);
        return true;
    }

    // A click into a text field, its text selected (Ctrl+A) and replaced, Enter.
    bool type_text(ImGuiID wanted, const char* text) {
        if (!click(wanted)) return false;
        if (GImGui->ActiveId != wanted) return false;
        replace_text(text);
        return true;
    }

    // A right click on the widget (a context menu opens); false when not found.
    bool right_click(ImGuiID wanted) {
        const std::optional<ImVec2> point = locate(wanted);
        if (!point) return false;
        editor_.ui().mouse_move(point->x, point->y);
        editor_.frame();
        editor_.ui().mouse_button(1, true);
        editor_.frame();
        editor_.ui().mouse_button(1, false);
        editor_.frame();
        return true;
    }

    // Opens a combo and clicks the item with this text; false when either was
    // not found.
    bool choose(ImGuiID combo, const char* item) { return click(combo) && click_popup_item("##Combo_", item); }

    // Clicks the item with this label in the open pop-up or combo list whose window
    // name begins with `prefix`; false when there is none or it has no such item.
    // Menu items are known by their label in the pop-up's scope, a combo's items
    // by their label under their index (an int identifier).
    bool click_popup_item(const char* prefix, const char* label) {
        for (float y = 1.0f;; y += 3.0f) {
            // Re-read every frame: a pop-up takes its size a frame after it appears.
            const ImGuiWindow* popup = open_popup(prefix);
            if (popup == nullptr || y > popup->Size.y) return false;
            const ImVec2 point(popup->Pos.x + popup->Size.x * 0.5f, popup->Pos.y + y);
            editor_.ui().mouse_move(point.x, point.y);
            editor_.frame();
            if (is_item(GImGui->HoveredId, popup->ID, label)) {
                editor_.click(point.x, point.y);
                return true;
            }
        }
    }

    // Points along the line at height y (screen) from the window's left edge until
    // the widget is hovered: for widgets side by side, such as a toolbar.
    std::optional<ImVec2> locate_across(ImGuiID wanted, float y) {
        ImGuiWindow* target = window();
        if (target == nullptr) return std::nullopt;
        const ImRect inner = target->InnerRect;
        for (float x = inner.Min.x + 1.0f; x < inner.Max.x; x += 3.0f) {
            editor_.ui().mouse_move(x, y);
            editor_.frame();
            if (GImGui->HoveredId == wanted) return ImVec2(x, y);
        }
        return std::nullopt;
    }

    // The active window whose name begins with `prefix` ("##Combo_", "##Popup_").
    static ImGuiWindow* open_popup(const char* prefix) {
        for (ImGuiWindow* window : GImGui->Windows) {
            if (window->Active && std::strncmp(window->Name, prefix, std::strlen(prefix)) == 0) return window;
        }
        return nullptr;
    }

private:
    static bool is_item(ImGuiID hovered, ImGuiID popup, const char* label) {
        if (hovered == 0) return false;
        if (hovered == ImHashStr(label, 0, popup)) return true;
        for (int32_t index = 0; index < 64; ++index) {
            if (hovered == ImHashStr(label, 0, ImHashData(&index, sizeof index, popup))) return true;
        }
        return false;
    }

    struct Place {
        float scroll_y;
        ImVec2 point;
    };

    ImGuiID seed() const {
        const ImGuiWindow* target = window();
        return target ? target->ID : 0;
    }

    void scroll_to(float scroll_y) {
        ImGuiWindow* target = window();
        if (target == nullptr) return;
        if (target->Scroll.y != scroll_y) {
            ImGui::SetScrollY(target, scroll_y);
            editor_.frame();
        }
    }

    bool point_hovers(const Place& place, ImGuiID wanted) {
        scroll_to(place.scroll_y);
        editor_.ui().mouse_move(place.point.x, place.point.y);
        editor_.frame();
        return GImGui->HoveredId == wanted;
    }

    // Points down the column page by page from the top, remembering each widget it
    // passes, until `wanted` was seen or the window ends.
    void sweep(ImGuiID wanted) {
        scroll_to(0.0f);
        for (;;) {
            ImGuiWindow* target = window();
            if (target == nullptr) return;
            const ImRect inner = target->InnerRect;
            const float x = inner.Min.x + column_share_ * inner.GetWidth();
            const float scroll_y = target->Scroll.y;
            for (float y = inner.Min.y + 1.0f; y < inner.Max.y; y += 3.0f) {
                editor_.ui().mouse_move(x, y);
                editor_.frame();
                const ImGuiID hovered = GImGui->HoveredId;
                if (hovered != 0 && found_.find(hovered) == found_.end()) found_[hovered] = Place{scroll_y, ImVec2(x, y)};
            }
            if (found_.count(wanted) != 0) return;
            target = window();
            if (target == nullptr || target->Scroll.y >= target->ScrollMax.y) return;
            // The next page overlaps the last one by a row, so no widget falls between.
            scroll_to(std::min(target->ScrollMax.y, target->Scroll.y + inner.GetHeight() - 30.0f));
        }
    }

    void replace_text(const char* text) {
        press(kKeyLeftCtrl, kKeyA);
        if (*text == '\0') press(kKeyNone, kKeyBackspace);
        editor_.ui().text(text);
        editor_.frame();
        press(kKeyNone, kKeyEnter);
    }

    // A key (with a held modifier unless kKeyNone) down for one editor frame, then up.
    void press(int modifier, int key) {
        if (modifier != kKeyNone) editor_.ui().key(modifier, true);
        editor_.ui().key(key, true);
        editor_.frame();
        editor_.ui().key(key, false);
        if (modifier != kKeyNone) editor_.ui().key(modifier, false);
        editor_.frame();
    }

    EditorHeadless& editor_;
    std::string title_;
    std::string child_;
    float column_share_;
    std::map<ImGuiID, Place> found_;
};

}  // namespace qh::ui::testing_support
