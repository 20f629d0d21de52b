// The shared test context under the validation layer: a message a test provokes on
// purpose is counted when the test declares it, and fails the test otherwise.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "testing/gpu_test_context.h"

namespace qh::rhi {
namespace {

using testing_support::ExpectValidationMessage;

constexpr const char* kNoUsage = "VUID-VkBufferCreateInfo-usage-requiredbitmask";

// A buffer without any usage bit: refused by the layer, harmless to the driver.
void create_buffer_without_usage() {
    const VkContext* ctx = testing_support::shared_context();
    ASSERT_NE(ctx, nullptr);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = 256;
    info.usage = 0;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (vkCreateBuffer(ctx->device, &info, nullptr, &buffer) == VK_SUCCESS) {
        vkDestroyBuffer(ctx->device, buffer, nullptr);
    }
}

TEST(GpuValidation, DeclaredMessageIsCountedAndPasses) {
    QH_REQUIRE_GPU(ctx);
    if (!testing_support::validation_active()) GTEST_SKIP() << "VK_LAYER_KHRONOS_validation is not installed";
    ExpectValidationMessage expected(kNoUsage);
    create_buffer_without_usage();
    EXPECT_EQ(expected.count(), 1);
}

TEST(GpuValidation, UndeclaredMessageFailsTheRunningTest) {
    QH_REQUIRE_GPU(ctx);
    if (!testing_support::validation_active()) GTEST_SKIP() << "VK_LAYER_KHRONOS_validation is not installed";
    EXPECT_NONFATAL_FAILURE(create_buffer_without_usage(), kNoUsage);
    // A declaration ends with its scope.
    { ExpectValidationMessage expected(kNoUsage); }
    EXPECT_NONFATAL_FAILURE(create_buffer_without_usage(), kNoUsage);
}

}  // namespace
}  // namespace qh::rhi
