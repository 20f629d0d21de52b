#pragma once
// The 16-byte push block of shaders/grid/bda_verify.comp, the self-test's probe of
// buffer device addresses, 16-bit floats and subgroup arithmetic. The shader pins
// the same offsets with layout(offset = ...).

#include <cstddef>
#include <cstdint>

namespace qh::rhi {

struct BdaVerifyPush {
    uint64_t result_addr;  // device address of 512 floats
    uint32_t count;        // elements to write
    uint32_t zero;         // always 0
};
static_assert(sizeof(BdaVerifyPush) == 16);
static_assert(offsetof(BdaVerifyPush, result_addr) == 0);
static_assert(offsetof(BdaVerifyPush, count) == 8);
static_assert(offsetof(BdaVerifyPush, zero) == 12);

}  // namespace qh::rhi
