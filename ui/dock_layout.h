#pragma once
// The editor's dock layer over Dear ImGui 1.86, which has no docking of its own.
//
// One dock space covers the main viewport's work area (between the main menu
// bar and the status bar). It is a binary split tree: a split node cuts its
// rectangle along one axis at a ratio (the first child's share), a leaf holds an
// ordered list of window titles, its tabs, and the selected one. Ratios, never
// pixels, are stored, so the first frame (whose work area still includes the
// bars) and later frames keep the same proportions.
//
//   DockLayout dock;                       // outlives the Dear ImGui context
//   ImGui::CreateContext();
//   dock_install(dock);                    // before the first frame: 1.86 reads imgui.ini then
//   ...
//   ImGuiID space = dock_space_over_viewport();
//   if (needs_default_layout) {            // the builder, shaped like the docking branch's
//       dock_builder_remove_node(space);
//       dock_builder_add_node(space);
//       dock_builder_set_node_size(space, viewport->Size);
//       ImGuiID left = 0, right = dock_builder_split_node(space, ImGuiDir_Right, 0.28f, nullptr, &left);
//       dock_builder_dock_window("Outliner", right);
//       dock_builder_finish(space);
//   }
//   if (dock_begin("Outliner")) { ... }    // false: a tab behind another, or clipped
//   dock_end();                            // always, as with ImGui::End
//
// Only the selected window of a leaf is a real Dear ImGui window that frame,
// placed at the leaf's rectangle with no move, resize, collapse or saved
// settings of its own; its title band carries the leaf's tab strip instead of
// the title. The other windows of the leaf are not begun, so they draw nothing
// and are never hovered. A title that is not in the tree is an ordinary
// floating window.
//
// Undocking and docking by drag: a tab pulled out of its band (past the band's
// height above or below it, or past the leaf's side) leaves its leaf and becomes
// a floating window under the mouse, still held, so the same drag places it. A
// leaf left without tabs gives its place to its sibling (the root stays, empty).
// Windows the user undocked are listed as floating, so the editor knows they are
// placed. Such a window, dragged by its title bar and released while the mouse
// is over a leaf's tab band (anywhere over an empty leaf), joins that leaf as its
// selected tab; the band shows the preview colour while it would.
//
// The layout is kept in the layout file (imgui.ini) under "[QhDock][Layout]",
// keyed by window titles; the undocked windows under "[QhDock][Floating]", one
// "Window=<title>" line each, their position and size in Dear ImGui's own
// "[Window][<title>]" entries. A file without the floating section reads as
// before, and a run that knows only the layout section skips it. The file is
// outside input: a malformed, cyclic or too deep section, an unknown child, a
// ratio that is not finite or outside 0..1, or an overlong title refuses the
// section whole with one WARN line and leaves the tree (or the floating list) as
// it was (empty at start-up, so dock_has_layout() tells the editor to build the
// default layout).
//
// Main thread only. Every function works on the dock layout installed in the
// current Dear ImGui context and does nothing (or returns 0/false) without one.
// Not built: splitting a leaf by a drop, multiple viewports.

#include <imgui.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qh::ui {

// The identifier dock_space_over_viewport() returns: the dock space's root.
constexpr ImGuiID kDockSpaceId = 0x51480D0Cu;

// Limits on the tree and on what the layout file may hold.
constexpr int kDockMaxDepth = 32;            // split levels under the root
constexpr int kDockMaxNodes = 255;           // a full tree of depth 7, far more than an editor needs
constexpr std::size_t kDockMaxTitleBytes = 256;
constexpr int kDockMaxSectionLines = 1024;

// The settings type and entry name of the layout file's section.
constexpr const char* kDockSettingsType = "QhDock";
constexpr const char* kDockSettingsEntry = "Layout";
constexpr const char* kDockFloatingEntry = "Floating";

struct DockNode {
    ImGuiID id = 0;
    ImGuiID parent = 0;                   // 0 for the root
    ImGuiID children[2] = {0, 0};         // first (left or top), second; both 0 in a leaf
    int axis = 0;                         // 0 (ImGuiAxis_X): children side by side, 1 (ImGuiAxis_Y): stacked
    float ratio = 0.5f;                   // the first child's share of the extent along axis
    std::vector<std::string> windows;     // a leaf's tabs, in order
    int selected = 0;                     // index into windows
    ImVec2 min{0, 0}, max{0, 0};          // screen rectangle of the last layout

    bool is_leaf() const { return children[0] == 0; }
};

// The dock tree and the per-frame state of the layer. Owned by the caller; it
// must outlive the context it was installed in (destroying a context saves the
// layout file through it). Destroyed first, it detaches from the current context.
struct DockLayout {
    ImGuiID root = 0;                     // 0: no tree
    std::vector<DockNode> nodes;
    std::vector<std::string> floating;    // windows the user undocked, in order; never also in the tree

    // --- Frame state, kept by the layer ---------------------------------------------------
    int laid_out_frame = -1;              // ImGui frame count of the last layout
    std::vector<unsigned char> begun;     // per open dock_begin: whether ImGui::Begin ran
    std::string pending_focus;            // window to focus when it next begins
    ImGuiID dragged_split = 0;            // split node whose splitter is being dragged
    float drag_grab_offset = 0.0f;        // mouse minus splitter position at the press
    std::string undocked_window;          // pulled out of its leaf; placed under the mouse when it next begins
    ImVec2 undock_grab{0, 0};             // mouse minus the floating window's corner
    ImVec2 undock_size{0, 0};             // the floating window's first size: its leaf's
    std::string moving_window;            // floating window the mouse moved last frame
    // Lines of the section being read from the layout file.
    std::vector<std::string> read_lines;
    bool read_section_seen = false;
    bool read_too_many_lines = false;
    std::vector<std::string> read_floating_lines;
    bool read_floating_seen = false;

    DockLayout() = default;
    ~DockLayout();
    DockLayout(const DockLayout&) = delete;
    DockLayout& operator=(const DockLayout&) = delete;
};

// Registers the layout's settings handler in the current context. Call after
// ImGui::CreateContext and before the first frame, when 1.86 reads imgui.ini.
void dock_install(DockLayout& layout);
// The layout installed in the current context, or null.
DockLayout* dock_current_layout();

// Lays the tree out over the main viewport's work area, handles the splitters
// (drag to change a ratio, resize cursor while hovered) and draws them and the
// leaves' background. Call once per frame before the docked windows. Returns
// kDockSpaceId.
ImGuiID dock_space_over_viewport();

// --- Builder ----------------------------------------------------------------------------
// Removes the node and everything under it; its windows float. Removing a child
// of a split leaves its sibling in the split's place.
void dock_builder_remove_node(ImGuiID node_id);
// Makes node_id the root of an empty tree. Returns node_id, or 0 when a tree
// exists already (one dock space) or the id is 0.
ImGuiID dock_builder_add_node(ImGuiID node_id);
// Sizes follow the work area every frame; kept for the builder's shape.
void dock_builder_set_node_size(ImGuiID node_id, ImVec2 size);
// Splits a leaf: the part towards split_dir takes ratio_for_dir of the extent,
// the opposite part the rest and the leaf's windows. Returns the id at split_dir
// (0 when refused: not a leaf, too deep, too many nodes, ratio not in 0..1).
ImGuiID dock_builder_split_node(ImGuiID node_id, ImGuiDir split_dir, float ratio_for_dir,
                                ImGuiID* out_id_at_dir, ImGuiID* out_id_at_opposite_dir);
// Appends the title to a leaf's tabs, moving it out of any other leaf and off
// the floating list. The first title of a leaf is its selected tab. False for a
// split or unknown node, or an empty, overlong or multi-line title.
bool dock_builder_dock_window(const char* title, ImGuiID node_id);
// Ends a build: the layout file is due to be saved.
void dock_builder_finish(ImGuiID node_id);

// --- Windows ----------------------------------------------------------------------------
// In place of ImGui::Begin/End. True when the window's contents should be drawn.
bool dock_begin(const char* title, ImGuiWindowFlags flags = 0);
void dock_end();
// Selects the window's tab and focuses it (now if it exists, else when it next begins).
void dock_focus_window(const char* title);

// --- Queries ----------------------------------------------------------------------------
// False while the tree is empty.
bool dock_has_layout();
const DockNode* dock_find_node(ImGuiID node_id);
// The leaf holding the title, or 0.
ImGuiID dock_leaf_of(const char* title);
// True for a window the user undocked (and has not docked again).
bool dock_is_floating(const char* title);

// The layout as the layout file's sections, and back (the settings handler uses
// these; tests and tools may too). dock_write_section writes the layout section,
// then the floating section when a window floats. The readers refuse the whole
// section with a message and leave out untouched; dock_read_floating_section
// reads the lines of the floating section alone.
std::string dock_write_section(const DockLayout& layout);
bool dock_read_section(const std::vector<std::string>& lines, DockLayout& out, std::string& error);
bool dock_read_floating_section(const std::vector<std::string>& lines, DockLayout& out, std::string& error);

}  // namespace qh::ui
