#pragma once
// One headless context shared by the GPU tests of a test process, started on
// first use and shut down after the last test.

#include <gtest/gtest.h>

#include "rhi/vk_context.h"

namespace qh::rhi::testing_support {

inline VkContext*& shared_context_slot() {
    static VkContext* context = nullptr;
    return context;
}

class SharedContextEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete shared_context_slot();
        shared_context_slot() = nullptr;
    }
};

// Registered once for the whole test program (an inline variable), before main.
inline ::testing::Environment* const shared_context_environment =
    ::testing::AddGlobalTestEnvironment(new SharedContextEnvironment);

// Null (with a test failure) when no usable device exists.
inline const VkContext* shared_context() {
    VkContext*& slot = shared_context_slot();
    if (!slot) {
        slot = new VkContext;
        VkContextDesc desc;
        desc.app_name = "QuellhavenTests";
        if (slot->init(desc) != 0) {
            ADD_FAILURE() << "headless Vulkan context failed to start";
            delete slot;
            slot = nullptr;
        }
    }
    // volk's entry points are process-wide and follow the last context started;
    // tests that start contexts of their own leave them pointing at a device that
    // is gone, so point them back at the shared one.
    if (slot) {
        volkLoadInstance(slot->instance);
        volkLoadDevice(slot->device);
    }
    return slot;
}

}  // namespace qh::rhi::testing_support

#define QH_REQUIRE_GPU(ctx)                                              \
    const ::qh::rhi::VkContext* ctx##_ptr = ::qh::rhi::testing_support::shared_context(); \
    ASSERT_NE(ctx##_ptr, nullptr);                                        \
    const ::qh::rhi::VkContext& ctx = *ctx##_ptr
