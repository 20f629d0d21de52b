#pragma once
// The editor drawn headless: a shell constructed without a device or window, the
// editor installed, and its frames run in an ImGuiHeadless context (1600x960, font
// atlas built, no backends) with the dock layer and theme in place.
//
//   qh::ui::testing_support::EditorHeadless editor;   // or EditorHeadless editor("scratch/imgui.ini")
//   editor.frames(3);
//   const ImGuiWindow* viewport = ImGui::FindWindowByName("3D Viewport");
//
// With a layout file path, the context reads it on the first frame and writes it
// when save_layout() is called or the object is destroyed, as an interactive run
// does; without one, no file is touched.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "testing/imgui_headless.h"
#include "ui/dock_layout.h"
#include "ui/key_codes.h"
#include "ui/theme.h"

namespace qh::ui::testing_support {

class EditorHeadless {
public:
    explicit EditorHeadless(const std::string& layout_file = {}) : layout_file_(layout_file) {
        if (!layout_file_.empty()) ImGui::GetIO().IniFilename = layout_file_.c_str();
        dock_install(shell.dock);
        apply_theme(shell.ui_style);
        install_editor(shell);
    }
    ~EditorHeadless() {
        // The context saves its layout file through the dock layer while it is
        // destroyed, so it goes before the shell that owns the layer.
        ui_.reset();
    }
    EditorHeadless(const EditorHeadless&) = delete;
    EditorHeadless& operator=(const EditorHeadless&) = delete;

    ImGuiHeadless& ui() { return *ui_; }

    // One editor frame through the shell's draw_ui, with the input set so far.
    void frame() {
        ui_->begin_input_frame();
        shell.draw_ui();
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) frame();
    }
    // Frames until every event queued as the window's (ImGuiHeadless::sdl_event)
    // was taken, and one more; `each` runs after every frame. Fails after 40 frames.
    template <typename Each>
    void frames_until_taken(Each each) {
        for (int frame_count = 0; frame_count < 40; ++frame_count) {
            const bool last = key_state_queued_events() == 0;
            frame();
            each();
            if (last) return;
        }
        ADD_FAILURE() << "the queued events were never all taken";
    }
    void frames_until_taken() {
        frames_until_taken([] {});
    }
    void save_layout() {
        if (!layout_file_.empty()) ImGui::SaveIniSettingsToDisk(layout_file_.c_str());
    }

    // A left click at (x, y) over three frames: move, press, release.
    void click(float x, float y) {
        ui_->mouse_move(x, y);
        frame();
        ui_->mouse_button(0, true);
        frame();
        ui_->mouse_button(0, false);
        frame();
    }
    // A left drag from one point to another over four frames.
    void drag(ImVec2 from, ImVec2 to) {
        ui_->mouse_move(from.x, from.y);
        frame();
        ui_->mouse_button(0, true);
        frame();
        ui_->mouse_move(to.x, to.y);
        frame();
        ui_->mouse_button(0, false);
        frame();
    }

private:
    // Declared before the shell: the context exists before the shell's dock layer
    // is installed in it.
    std::string layout_file_;
    std::optional<ImGuiHeadless> ui_{std::in_place};

public:
    AppShell shell;
};

// The screen rectangle of a docked editor window: its leaf's, which the window
// fills while it is the selected tab.
inline ImRect dock_rect_of(const char* title) {
    const DockNode* leaf = dock_find_node(dock_leaf_of(title));
    return leaf ? ImRect(leaf->min, leaf->max) : ImRect();
}

}  // namespace qh::ui::testing_support
