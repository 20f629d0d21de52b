// The Properties tabs that edit the scene: "Domain & Scene", "Object" and
// "Modifiers".
//
// Contents
//   Shared rows       byte flags as checkboxes, combo item tables
//   Domain & Scene    domain box, grid resolution, atlas telemetry, timeline range
//   Object            the selected object's name, transform and kind sections
//   Modifiers         the stack as cards, one structural request per frame

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/app_shell.h"
#include "app/graph_sync.h"
#include "editor/choice_labels.h"
#include "editor/properties_tab_rules.h"
#include "ui/widgets.h"

namespace qh::ui {
namespace {

// ---------------------------------------------------------------------------
// Shared rows
// ---------------------------------------------------------------------------

constexpr ImU32 kInfoColor = IM_COL32(94, 184, 255, 255);
// Fill colour of each modifier card, drawn behind its rows.
constexpr ImU32 kCardBackground = IM_COL32(29, 30, 37, 255);

// The item index is cast straight to ForceType, so the order here must match that enum's values.
constexpr const char* kForceTypes[] = {"Wind",    "Vortex", "Curl Turbulence", "Attractor",    "Gravity", "Drag",
                                       "Twist",   "Toroidal", "Line",          "Vector Field", "Kill Box"};

// Any non-zero byte shows as checked; the byte is rewritten as 0 or 1 only when the box is
// clicked, so a stored 2 stays 2 until then.
bool prop_flag(const char* label, uint8_t& flag) {
    bool value = flag != 0;
    if (!prop_checkbox(label, &value)) return false;
    flag = value ? 1 : 0;
    return true;
}

bool prop_vec3(const char* label, glm::vec3& value, float speed, float min, float max, const char* format,
               ImGuiSliderFlags flags = 0) {
    // Passes the address of x so the three components are edited as one contiguous float array.
    return prop_drag_float3(label, &value.x, speed, min, max, format, flags);
}

// A text row on a string: the text copied into a 128-byte buffer, an edit
// replaces the string.
bool prop_name(const char* label, std::string& name) {
    // A name longer than 127 bytes is cut short in the buffer, and the shortened text replaces the
    // string only after an edit.
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "%s", name.c_str());
    if (!prop_input_text(label, buffer, sizeof(buffer))) return false;
    name = buffer;
    return true;
}

}  // namespace

// Used by both the Object tab and modifier cards. Choosing the imported shape copies the shell's
// loaded mesh path when one exists; any change clears mesh_sdf_uploaded so the SDF is uploaded
// again. item_count limits how many shape labels the combo offers.
bool prop_mesh_shape(AppShell& shell, int32_t& shape, std::string& path, int item_count) {
    if (!prop_combo("Mesh Shape", &shape, kMeshShapeLabels.data(), item_count)) return false;
    if (shape == kImportedMeshShape && !shell.shapes.path.empty()) path = shell.shapes.path;
    shell.mesh_sdf_uploaded = false;
    return true;
}

// ---------------------------------------------------------------------------
// Domain & Scene
// ---------------------------------------------------------------------------

void AppShell::draw_domain_scene_tab() {
    if (section_header("Simulation Domain Bounds", fonts, true)) {
        SceneObject* domain = scene.find_domain();
        // The create button appears only when no domain exists; after adding one, the lookup runs
        // again so its rows show on the same frame.
        if (domain == nullptr && wide_button("Create Sparse Domain", true)) {
            add_scene_object(SceneObjectKind::SparseDomain);
            domain = scene.find_domain();
        }
        if (domain != nullptr) {
            // moved collects every domain edit so the domain is synced to the graph once at the
            // end.
            bool moved = prop_vec3("Domain Center", domain->location, 0.05f, -50.0f, 50.0f, "%.2f");
            if (prop_vec3("Domain Size", domain->scale, 0.05f, 1.0f, 40.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp)) {
                // The component-wise max keeps each axis at least 1, even if a value gets past the
                // drag's clamp.
                domain->scale = glm::max(domain->scale, glm::vec3(1.0f));
                moved = true;
            }
            // The bounds are derived from the domain each frame, and an edit is written back
            // through set_domain_bounds rather than kept in this copy.
            DomainBounds box = domain_bounds_of(*domain);
            const bool min_changed = prop_vec3("Bounds Min", box.min, 0.05f, -50.0f, 50.0f, "%.2f");
            const bool max_changed = prop_vec3("Bounds Max", box.max, 0.05f, -50.0f, 50.0f, "%.2f");
            if (min_changed || max_changed) {
                set_domain_bounds(*domain, box.min, box.max);
                moved = true;
            }
            if (moved) sync_object_to_graph(*domain);
        }
        // The combo edits a copy; grid_preset changes only through apply_domain_resolution.
        int32_t resolution = grid_preset;
        if (prop_combo("Grid Resolution", &resolution, kGridResolutionDomainLabels)) {
            apply_domain_resolution(resolution);
        }
        prop_checkbox("Closed Tank Walls", &liquid_params.closed_walls);
    }

    if (section_header("Sparse Atlas Telemetry", fonts, true)) {
        const bool liquid_mode = solver_mode == 1;
        // Telemetry follows the active mode: liquid atlas in mode 1, gas atlas otherwise.
        const sim::BrickAtlasConfig& config = liquid_mode ? liquid.atlas.config : pyro.atlas.config;
        const float voxel = liquid_mode ? liquid.atlas.header.voxel_size : pyro.atlas.header.voxel_size;
        char text[128];
        // Each atlas dimension is multiplied by 8 for display, e.g. dims 16 x 16 x 32 read "128 x
        // 128 x 256".
        std::snprintf(text, sizeof(text), "%u x %u x %u (%.4f m)", config.dims.x * 8, config.dims.y * 8,
                      config.dims.z * 8, voxel);
        prop_read_only("Virtual Grid", text, fonts);
        // One domain plus the extra gas domains: with two extras this reads "3 / 4 active".
        std::snprintf(text, sizeof(text), "%zu / 4 active", extra_pyro.size() + 1);
        prop_read_only("Composited Domains", text, fonts);
        if (liquid_mode) {
            prop_read_only("Active Bricks",
                           active_bricks_text(liquid_stats.active_bricks, liquid_stats.max_bricks,
                                              liquid_stats.grid_cells)
                               .c_str(),
                           fonts, kInfoColor);
            std::snprintf(text, sizeof(text), "%u / %u", liquid_stats.particles, liquid_stats.particle_capacity);
            prop_read_only("Liquid Particles", text, fonts);
            std::snprintf(text, sizeof(text), "%u / %u", liquid_stats.whitewater_particles,
                          liquid_stats.whitewater_capacity);
            prop_read_only("Whitewater", text, fonts);
            std::snprintf(text, sizeof(text), "%u tris (%u verts)", liquid_stats.mesh_triangles,
                          liquid_stats.mesh_vertices);
            prop_read_only("Surface Nets", text, fonts);
        } else {
            prop_read_only("Active Bricks",
                           active_bricks_text(pyro_stats.active_bricks, pyro_stats.max_bricks, pyro_stats.grid_cells)
                               .c_str(),
                           fonts, kInfoColor);
        }
    }

    if (section_header("Timeline Range", fonts, true)) {
        // The extra clamp keeps the rate in 1..240 even if a value arrives past the drag's flag.
        if (prop_drag_float("Target FPS", &scene.fps, 1.0f, 1.0f, 240.0f, "%.0f", ImGuiSliderFlags_AlwaysClamp)) {
            scene.fps = std::clamp(scene.fps, 1.0f, 240.0f);
        }
        // The upper bound is end − 1 but never below 1: end 100 gives 0..99, end 1 gives 0..1;
        // clamp_start_frame then applies its own rule.
        if (prop_slider_int("Start Frame", &scene.start_frame, 0, std::max(1, scene.end_frame - 1), "%d")) {
            clamp_start_frame(scene);
        }
        // The lower bound sits one frame past the start, so end is shown above start.
        if (prop_slider_int("End Frame", &scene.end_frame, scene.start_frame + 1, kMaxEndFrame, "%d")) {
            clamp_end_frame(scene);
        }
        if (wide_button("Reset Simulation", true)) {
            reset_requested = true;
            // Rewinds the playhead to the start frame along with the reset request.
            scene.current_frame = scene.start_frame;
        }
    }
}

// ---------------------------------------------------------------------------
// Object
// ---------------------------------------------------------------------------

void AppShell::draw_keyed_hint(const SceneObject& object) {
    // The hint appears only when the graph drives the scene and the object is linked to a node
    // that still exists.
    if (!drive_from_sim_graph || object.graph_node_id == 0) return;
    const nodes::SimNode* node = sim_graph.find_node(object.graph_node_id);
    if (node == nullptr) return;
    // No keyed fields means no hint line.
    const std::string keyed = keyed_field_names(*node, object);
    if (keyed.empty()) return;
    ImGui::PushStyleColor(ImGuiCol_Text, kInfoColor);
    ImGui::TextWrapped("Keyed in the graph: %s. Shown as at frame %d; an edit sets the key at this frame.",
                       keyed.c_str(), scene.current_frame);
    ImGui::PopStyleColor();
}

void AppShell::draw_object_tab() {
    SceneObject* object = scene.selected_object();
    if (object == nullptr) {
        ImGui::TextDisabled("No active object selected.");
        return;
    }
    SceneObject& o = *object;
    // Kept as an integer for the light range check further down.
    const int32_t kind = static_cast<int32_t>(o.kind);
    const float s = ui_style.ui_scale;
    bool changed = false;

    if (section_header("Active Object", fonts, true)) {
        prop_read_only("Type", object_kind_name(o.kind), fonts, kInfoColor);
        // changed collects edits from every section so the object is synced once, before the
        // action buttons.
        changed |= prop_name("Name", o.name);
        changed |= prop_flag("Visible in Viewport", o.visible);
    }

    if (section_header("Transform (G / R / S)", fonts, true)) {
        draw_keyed_hint(o);
        changed |= prop_vec3("Location", o.location, 0.05f, -50.0f, 50.0f, "%.3f");
        changed |= prop_vec3("Rotation", o.rotation, 0.5f, -360.0f, 360.0f, "%.1f");
        if (prop_vec3("Scale", o.scale, 0.05f, 0.05f, 50.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp)) {
            // The component-wise max keeps each axis at least 0.05.
            o.scale = glm::max(o.scale, glm::vec3(0.05f));
            changed = true;
        }
        if (ImGui::Button("Reset Pos (Alt+G)")) {
            // The three flags pick position, rotation and scale; each button resets only one.
            scene.reset_selected_transform(true, false, false);
            changed = true;
        }
        // Puts the next button on this line only when the given width still fits.
        same_line_if_room(130.0f * s);
        if (ImGui::Button("Reset Rot (Alt+R)")) {
            scene.reset_selected_transform(false, true, false);
            changed = true;
        }
        same_line_if_room(135.0f * s);
        if (ImGui::Button("Reset Scale (Alt+S)")) {
            scene.reset_selected_transform(false, false, true);
            changed = true;
        }
    }

    const bool emitter = o.kind == SceneObjectKind::SmokeEmitter || o.kind == SceneObjectKind::LiquidEmitter ||
                         o.kind == SceneObjectKind::MeshEmitter;
    if (emitter && section_header("Emitter Parameters", fonts, true)) {
        // Mesh emitters take their shape from the mesh section, so the volume shape combo is
        // hidden for them.
        if (o.kind != SceneObjectKind::MeshEmitter) {
            changed |= prop_combo("Volume Shape", &o.volume_shape, kVolumeShapeLabels);
        }
        changed |= prop_vec3("Initial Velocity", o.initial_velocity, 0.05f, -30.0f, 30.0f, "%.2f");
        changed |= prop_slider_float("Density Rate", &o.density_rate, 0.0f, 5.0f, "%.2f");
        changed |= prop_slider_float("Temperature", &o.temperature, 0.0f, 4.0f, "%.2f");
        changed |= prop_slider_float("Fuel Rate", &o.fuel_rate, 0.0f, 4.0f, "%.2f");
        changed |= prop_slider_float("Noise Mask", &o.noise_mask, 0.0f, 1.0f, "%.2f");
        changed |= prop_color("Smoke Color Tint", &o.smoke_tint.x);
        changed |= prop_slider_float("Color Tint Mix", &o.tint_mix, 0.0f, 1.0f, "%.2f");
    }

    const bool force = o.kind == SceneObjectKind::ForceField || o.kind == SceneObjectKind::KillBox;
    if (force && section_header("Force Field Parameters", fonts, true)) {
        if (o.kind == SceneObjectKind::KillBox) {
            // Whatever a file stored, a kill box only ever clears.
            if (o.force_type != ForceType::KillBox) {
                o.force_type = ForceType::KillBox;
                changed = true;
            }
            prop_read_only("Force Mode", "Kill Box (Zeros scalars & velocity)", fonts);
        } else {
            // A stored type outside the list is clamped for display; o.force_type changes only
            // when an item is picked.
            int32_t type = std::clamp(static_cast<int32_t>(o.force_type), 0, kForceTypeCount - 1);
            if (prop_combo("Force Type", &type, kForceTypes, IM_ARRAYSIZE(kForceTypes))) {
                o.force_type = static_cast<ForceType>(type);
                changed = true;
            }
        }
        changed |= prop_drag_float("Strength", &o.strength, 0.1f, -40.0f, 40.0f, "%.2f");
        changed |= prop_slider_float("Radius (m)", &o.radius, 0.2f, 16.0f, "%.2f");
        changed |= prop_slider_float("Falloff", &o.falloff, 0.0f, 4.0f, "%.2f");
        changed |= prop_slider_float("Frequency", &o.frequency, 0.1f, 6.0f, "%.2f");
        changed |= prop_slider_float("Swirl Lift", &o.swirl_lift, -2.0f, 3.0f, "%.2f");
        changed |= prop_vec3("Direction / Axis", o.direction, 0.05f, -1.0f, 1.0f, "%.2f");
    }

    // A range check over the enum values from DirectionalLight to SpotLight, so it includes every
    // kind numbered between them.
    const bool light = kind >= static_cast<int32_t>(SceneObjectKind::DirectionalLight) &&
                       kind <= static_cast<int32_t>(SceneObjectKind::SpotLight);
    if (light && section_header("Light Source Parameters", fonts, true)) {
        changed |= prop_color("Light Color", &o.light_color.x);
        changed |= prop_slider_float("Intensity", &o.intensity, 0.0f, 20.0f, "%.2f");
        if (o.kind != SceneObjectKind::DirectionalLight) {
            changed |= prop_slider_float("Range (m)", &o.range, 0.5f, 40.0f, "%.2f");
        }
        if (o.kind == SceneObjectKind::SpotLight) {
            changed |= prop_slider_float("Inner Cone", &o.inner_cone, 2.0f, 80.0f, "%.0f deg");
            // The outer cone's slider starts one degree above the inner cone: inner 30 gives
            // 31..89.
            changed |= prop_slider_float("Outer Cone", &o.outer_cone, o.inner_cone + 1.0f, 89.0f, "%.0f deg");
        }
        changed |= prop_slider_float("Shadow Weight", &o.shadow_weight, 0.0f, 1.0f, "%.2f");
    }

    const bool mesh = o.kind == SceneObjectKind::MeshCollider || o.kind == SceneObjectKind::MeshEmitter;
    if (mesh && section_header("Mesh SDF & Animated Geometry", fonts, true)) {
        if (prop_mesh_shape(*this, o.mesh_shape, o.mesh_path, int(kMeshShapeLabels.size()))) {
            // Choosing the animated cloth shape also turns per-frame animation on.
            if (o.mesh_shape == kAnimatedClothShape) o.animate_mesh = 1;
            changed = true;
        }
        changed |= prop_flag("Animate Mesh Per Frame", o.animate_mesh);
        if (o.animate_mesh != 0 || o.mesh_shape == kAnimatedClothShape) {
            changed |= prop_slider_float("Mesh Anim FPS", &o.mesh_fps, 1.0f, 60.0f, "%.1f");
            // shapes.animate belongs to the shell, not the object, so it is not part of changed
            // and never synced.
            prop_checkbox("Play Mesh Anim", &shapes.animate);
            if (!shapes.animated.frames.empty()) {
                char clip[64];
                std::snprintf(clip, sizeof(clip), "%zu frames (%.2fs)", shapes.animated.frames.size(),
                              shapes.animated.duration);
                prop_read_only("Loaded Clip", clip, fonts);
            }
        }
        if (wide_button("Import Mesh (.abc / .glb / .obj)...", false)) {
            file_dialogs.show(window, FileDialogKind::import_mesh);
        }
    }

    // Pushed now because duplicating or deleting below invalidates o.
    if (changed) sync_object_to_graph(o);

    // Duplicating or deleting invalidates `o`: its edits were pushed above.
    if (section_header("Object Actions", fonts, true)) {
        const bool duplicate = wide_button("Duplicate Object (Shift+D)", false);
        // The Delete button is drawn only while at least two objects exist; the && skips the
        // button call otherwise.
        const bool remove = scene.objects.size() >= 2 && wide_button("Delete Object (X)", false);
        // If both report a click, duplicate wins.
        if (duplicate) {
            duplicate_selected_object();
        } else if (remove) {
            delete_selected_object();
        }
    }
}

// ---------------------------------------------------------------------------
// Modifiers
// ---------------------------------------------------------------------------
namespace {

// Dear ImGui 1.86 has no auto-resizing child: a card is a group whose background
// and border are drawn behind it, on the splitter's lower channel, once its size
// is known.
class CardBackground {
public:
    // Content goes to channel 1 and the background later to channel 0, so on merge the background
    // sits behind rows drawn before it. The top-left and full width are recorded here for that
    // rectangle.
    CardBackground() {
        draw_list_ = ImGui::GetWindowDrawList();
        splitter_.Split(draw_list_, 2);
        splitter_.SetCurrentChannel(draw_list_, 1);
        min_ = ImGui::GetCursorScreenPos();
        width_ = ImGui::GetContentRegionAvail().x;
        const ImVec2 padding = ImGui::GetStyle().WindowPadding;
        // Half the window padding above the first row, matched by the same gap at the bottom in
        // the destructor.
        ImGui::Dummy(ImVec2(0.0f, padding.y * 0.5f));
        ImGui::Indent(padding.x);
        ImGui::BeginGroup();
        // Rows inside the card end short of its right border.
        ImGui::PushItemWidth(-padding.x);
    }
    // Closes everything in reverse order of the constructor; a card must live in one scope so both
    // run in the same window.
    ~CardBackground() {
        const ImVec2 padding = ImGui::GetStyle().WindowPadding;
        ImGui::PopItemWidth();
        ImGui::EndGroup();
        ImGui::Unindent(padding.x);
        ImGui::Dummy(ImVec2(0.0f, padding.y * 0.5f));
        // The bottom comes from the last item, the closing Dummy, so the rectangle covers the
        // padding gap below the rows.
        const ImVec2 max(min_.x + width_, ImGui::GetItemRectMax().y);
        splitter_.SetCurrentChannel(draw_list_, 0);
        const float rounding = ImGui::GetStyle().ChildRounding;
        draw_list_->AddRectFilled(min_, max, kCardBackground, rounding);
        draw_list_->AddRect(min_, max, ImGui::GetColorU32(ImGuiCol_Border), rounding, 0,
                            std::max(1.0f, ImGui::GetStyle().ChildBorderSize));
        splitter_.Merge(draw_list_);
    }
    // Not copyable: a copy would end the group and merge the channels a second time.
    CardBackground(const CardBackground&) = delete;
    CardBackground& operator=(const CardBackground&) = delete;

private:
    ImDrawList* draw_list_ = nullptr;
    ImDrawListSplitter splitter_;
    ImVec2 min_;
    float width_ = 0.0f;
};

// The ## label has no visible text; the ID stays unique because each card pushes its modifier's
// id.
bool enabled_checkbox(uint8_t& flag) {
    bool value = flag != 0;
    if (!ImGui::Checkbox("##en", &value)) return false;
    flag = value ? 1 : 0;
    return true;
}

// A small button after the previous item, wrapping to the next line when the
// card is too narrow for it.
bool card_button(const char* label) {
    // The width checked is the button's own: the label's visible text plus frame padding on both
    // sides.
    same_line_if_room(ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x);
    return ImGui::Button(label);
}

// The rows of an expanded card; true when a value changed.
bool draw_modifier_fields(AppShell& shell, SceneModifier& m) {
    // Every kind has a Label row; the branches below add rows by kind.
    bool changed = prop_name("Label", m.name);
    const int32_t kind = static_cast<int32_t>(m.kind);
    if (m.kind == SceneModifierKind::MeshSdfCollider) {
        changed |= prop_mesh_shape(shell, m.mesh_shape, m.mesh_path, kModifierMeshShapeCount);
        changed |= prop_vec3("Position", m.position, 0.05f, -30.0f, 30.0f, "%.2f");
        changed |= prop_vec3("Rotation", m.rotation, 1.0f, -360.0f, 360.0f, "%.1f");
        if (prop_vec3("Scale", m.scale, 0.05f, 0.05f, 20.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp)) {
            m.scale = glm::max(m.scale, glm::vec3(0.05f));
            changed = true;
        }
        changed |= prop_drag_float("Spin (deg/s)", &m.spin, 2.0f, -720.0f, 720.0f, "%.0f");
    } else if (m.kind == SceneModifierKind::SecondaryParticles) {
        changed |= prop_slider_float("Emit Rate", &m.emit_rate, 100.0f, 12000.0f, "%.0f");
        changed |= prop_slider_float("Glow Intensity", &m.glow_intensity, 0.2f, 8.0f, "%.2f");
        changed |= prop_slider_float("Turbulence", &m.frequency, 0.0f, 5.0f, "%.2f");
    } else if (kind >= 0 && kind <= static_cast<int32_t>(SceneModifierKind::GravityOverride)) {
        changed |= prop_vec3("Center", m.position, 0.05f, -30.0f, 30.0f, "%.2f");
        changed |= prop_vec3("Direction", m.direction, 0.05f, -1.0f, 1.0f, "%.2f");
        changed |= prop_drag_float("Strength", &m.strength, 0.1f, -40.0f, 40.0f, "%.2f");
        changed |= prop_slider_float("Radius (m)", &m.radius, 0.2f, 16.0f, "%.2f");
        changed |= prop_slider_float("Falloff", &m.falloff, 0.0f, 4.0f, "%.2f");
        // Only these two kinds show Frequency and Swirl Lift.
        if (m.kind == SceneModifierKind::VortexForce || m.kind == SceneModifierKind::CurlTurbulence) {
            changed |= prop_slider_float("Frequency", &m.frequency, 0.1f, 6.0f, "%.2f");
            changed |= prop_slider_float("Swirl Lift", &m.swirl_lift, -2.0f, 3.0f, "%.2f");
        }
    }
    return changed;
}

}  // namespace

void AppShell::draw_modifiers_tab() {
    if (wide_button("+ Add Modifier", false)) ImGui::OpenPopup("AddModifierPopup");
    if (ImGui::BeginPopup("AddModifierPopup")) {
        // One menu item per modifier kind, in kind order.
        for (int32_t kind = 0; kind < kSceneModifierKindCount; ++kind) {
            if (ImGui::MenuItem(modifier_kind_name(kind))) add_scene_modifier(static_cast<SceneModifierKind>(kind));
        }
        ImGui::EndPopup();
    }
    if (scene.modifiers.empty()) {
        ImGui::Spacing();
        ImGui::TextWrapped(
            "No modifiers on stack yet. Add forces, mesh SDF colliders, or secondary particle emitters above.");
        return;
    }

    // Structural edits wait until every card is drawn, so no card is drawn from a
    // stack that changed under it.
    ModifierRequests requests;
    // The count is fixed before the loop; no structural change happens inside it, so indices stay
    // valid.
    const size_t count = scene.modifiers.size();
    for (size_t i = 0; i < count; ++i) {
        SceneModifier& m = scene.modifiers[i];
        // The modifier's id scopes the card's widget IDs, so a card keeps its state when moved.
        ImGui::PushID(m.id);
        ImGui::Spacing();
        {
            // The card's destructor draws the background when this block ends, before PopID.
            CardBackground card;
            bool values_changed = enabled_checkbox(m.enabled);
            // A long name in a narrow panel moves below the box and wraps there.
            if (fonts.bold != nullptr) ImGui::PushFont(fonts.bold);
            // Stays beside the checkbox only if the name's width fits; otherwise it wraps below.
            same_line_if_room(ImGui::CalcTextSize(m.name.c_str()).x);
            ImGui::AlignTextToFramePadding();
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(m.name.c_str());
            ImGui::PopTextWrapPos();
            if (fonts.bold != nullptr) ImGui::PopFont();
            if (card_button(m.expanded != 0 ? "Collapse" : "Expand")) m.expanded = m.expanded != 0 ? 0 : 1;
            ImGui::BeginDisabled(i == 0);
            // The i > 0 check holds even if a disabled button reports a click, so the first card
            // never asks to move up.
            if (card_button("Up") && i > 0) {
                requests.move_id = m.id;
                requests.move_offset = -1;
            }
            ImGui::EndDisabled();
            ImGui::BeginDisabled(i + 1 == count);
            if (card_button("Down") && i + 1 < count) {
                requests.move_id = m.id;
                requests.move_offset = 1;
            }
            ImGui::EndDisabled();
            // Later clicks in the same frame overwrite earlier ones in requests, so at most one of
            // each kind is carried out.
            if (card_button("Copy")) requests.copy_id = m.id;
            if (card_button("Remove")) requests.remove_id = m.id;
            if (m.expanded != 0) {
                ImGui::Separator();
                values_changed |= draw_modifier_fields(*this, m);
            }
            // Value edits sync per card at once; only structural changes wait for the loop's end.
            if (values_changed) sync_modifier_to_graph(m);
        }
        ImGui::PopID();
    }

    // The mirrored nodes are listed before the request runs, so the structure sync gets the
    // graph's state from before the change.
    const std::vector<int32_t> mirrored = mirrored_sim_nodes();
    // The graph structure is synced only when a request was actually carried out.
    if (carry_out_modifier_request(scene, requests)) sync_sim_graph_structure(mirrored);
}

}  // namespace qh::ui
