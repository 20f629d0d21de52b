#pragma once
// A choice whose stored index has two special values in front of the list: the
// VDB channel mapping stores -1 for "Auto-Detect" and -2 for "None", and 0, 1, ...
// for the grids of the file. The list shows the two specials as its items 0 and 1.

#include <cstdint>
#include <string>
#include <vector>

namespace qh::ui {

// The item shown for a stored index: -1 shows 0, -2 shows 1, n >= 0 shows n + 2
// (at most the last item); any other negative value shows 0. -1 for an empty list.
int32_t combo_shown_item(int32_t stored, size_t item_count);

// The index stored for a chosen item: 0 stores -1, 1 stores -2, k stores k - 2.
int32_t combo_stored_index(int32_t item);

// A property row (label, then the combo over `items`) for the stored index; true when
// the user chose an item that stores a different index. Needs a Dear ImGui frame.
bool combo_index_with_specials(const char* label, int32_t& stored, const std::vector<std::string>& items);

}  // namespace qh::ui
