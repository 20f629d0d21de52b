// The stored-index mapping of the choice with two special entries.

#include "app/combo_with_specials.h"

#include <gtest/gtest.h>

namespace qh::ui {
namespace {

TEST(ComboWithSpecials, StoredIndexAndShownItemMapBothWays) {
    struct Case {
        int32_t stored;
        size_t items;
        int32_t shown;
    };
    const Case cases[] = {
        {-1, 5, 0}, {-2, 5, 1}, {0, 5, 2}, {2, 5, 4},
        {3, 5, 4},   // past the list: its last item
        {-7, 5, 0},  // an unknown special shows the first
        {-2, 1, 0},  // a list of one item
        {0, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(combo_shown_item(c.stored, c.items), c.shown) << c.stored << " of " << c.items;
    }
    EXPECT_EQ(combo_stored_index(0), -1);
    EXPECT_EQ(combo_stored_index(1), -2);
    EXPECT_EQ(combo_stored_index(2), 0);
    EXPECT_EQ(combo_stored_index(9), 7);
    // Every index a list of 6 can store comes back through its item.
    for (int32_t stored = -2; stored < 4; ++stored) {
        EXPECT_EQ(combo_stored_index(combo_shown_item(stored, 6)), stored);
    }
}

}  // namespace
}  // namespace qh::ui
