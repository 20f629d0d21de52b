/*
 * Maps a stored channel index, which puts -1 and -2 in front of the grid indices, to the combo
 * item shown and back, and draws the choice as a property row that writes back only a real change.
 */
#include "app/combo_with_specials.h"

#include <algorithm>
#include <limits>

#include "ui/widgets.h"

namespace qh::ui {

int32_t combo_shown_item(int32_t stored, size_t item_count) {
    if (item_count == 0) return -1;
    // The count is capped at the int32 range so the final cast cannot overflow; for example,
    // stored 5 with 4 items gives shown 7, which is clamped to the last item, 3.
    const int64_t last = static_cast<int64_t>(std::min<size_t>(item_count, std::numeric_limits<int32_t>::max())) - 1;
    const int64_t shown = stored == -2 ? 1 : stored >= 0 ? int64_t{stored} + 2 : 0;
    return static_cast<int32_t>(std::min(shown, last));
}

int32_t combo_stored_index(int32_t item) {
    if (item <= 0) return -1;
    if (item == 1) return -2;
    return item - 2;
}

bool combo_index_with_specials(const char* label, int32_t& stored, const std::vector<std::string>& items) {
    int shown = combo_shown_item(stored, items.size());
    const auto getter = [](void* data, int index, const char** text) {
        const auto& list = *static_cast<const std::vector<std::string>*>(data);
        if (index < 0 || static_cast<size_t>(index) >= list.size()) return false;
        *text = list[static_cast<size_t>(index)].c_str();
        return true;
    };
    const int count = static_cast<int>(std::min<size_t>(items.size(), std::numeric_limits<int>::max()));
    if (!prop_combo(label, &shown, getter, const_cast<std::vector<std::string>*>(&items), count)) return false;
    const int32_t chosen = combo_stored_index(shown);
    // Picking the item that is already shown maps back to the same index, so it does not count as
    // a change.
    if (chosen == stored) return false;
    stored = chosen;
    return true;
}

}  // namespace qh::ui
