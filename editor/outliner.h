#pragma once
// The pure parts of the "Outliner" window (editor/outliner.cpp): which objects
// the filter field lets through and the colour of each object kind's dot.

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace qh::ui {

class AppShell;

// True when the filter is empty, or when the lower-cased name contains the
// lower-cased filter (byte-wise C-locale lower-casing, plain substring search).
// The filter is read up to its first NUL and never past its 64-byte buffer.
bool matches_filter(const AppShell& shell, std::string_view name);
bool matches_filter_text(std::string_view filter, std::string_view name);

// The dot colour of an object kind (SceneObjectKind value); grey for any other value.
ImU32 outliner_kind_color(int32_t kind);

// Modifier lines sit in an identifier scope of their id plus this offset, so they
// never share one with an object row of the same id.
inline constexpr int32_t kOutlinerModifierIdOffset = 50000;

}  // namespace qh::ui
