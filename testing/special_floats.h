#pragma once
// The special float values the tests feed to clamps and validators. A test file
// names them with `using test_support::kNaN;` (a using-declaration may repeat, so
// files compiled together in one unit never clash over them).

#include <limits>

namespace qh::test_support {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace qh::test_support
