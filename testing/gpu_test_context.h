#pragma once
// One headless context shared by the GPU tests of a test process, started on
// first use and shut down after the last test.
//
// When the Khronos validation layer is installed the context runs under it with
// synchronisation validation, and every warning or error it reports fails the
// test that is running (best-practices notes aside, which are advice, not faults).
// A test that provokes a message on purpose declares it first:
//
//     ExpectValidationMessage expected("VUID-VkBufferCreateInfo-size-00912");
//     ... the call that is refused ...
//     EXPECT_TRUE(expected.seen());
//
// The test program needs qh_rhi linked (tests of rhi and the layers above it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rhi/vk_context.h"

namespace qh::rhi::testing_support {

// ---- Validation messages -------------------------------------------------------

struct ValidationState {
    std::mutex mutex;
    bool layer_active = false;
    std::vector<std::string> expected;  // fragments of the messages a test provokes
    std::vector<int> seen;              // per expected fragment, how often it came
    int unexpected = 0;                 // messages that failed a test
};

inline ValidationState& validation_state() {
    static ValidationState state;
    return state;
}

// True for advice that never fails a test: best-practices notes.
inline bool is_advice(const VkDebugUtilsMessengerCallbackDataEXT* data) {
    const char* id = data->pMessageIdName ? data->pMessageIdName : "";
    return std::strstr(id, "BestPractices") != nullptr;
}

inline VKAPI_ATTR VkBool32 VKAPI_CALL test_validation_callback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    if (!data || severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT || is_advice(data)) return VK_FALSE;
    const std::string id = data->pMessageIdName ? data->pMessageIdName : "";
    const std::string text = data->pMessage ? data->pMessage : "";
    ValidationState& state = validation_state();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (size_t i = 0; i < state.expected.size(); ++i) {
            if (id.find(state.expected[i]) != std::string::npos || text.find(state.expected[i]) != std::string::npos) {
                ++state.seen[i];
                return VK_FALSE;
            }
        }
        ++state.unexpected;
    }
    ADD_FAILURE() << "Vulkan validation "
                  << (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error" : "warning") << " [" << id
                  << "]: " << text;
    return VK_FALSE;
}

// Declares a validation message (a fragment of its id or text) that the calls of
// this scope provoke on purpose: matching messages do not fail the test.
class ExpectValidationMessage {
public:
    explicit ExpectValidationMessage(std::string fragment) {
        ValidationState& state = validation_state();
        std::lock_guard<std::mutex> lock(state.mutex);
        index_ = state.expected.size();
        state.expected.push_back(std::move(fragment));
        state.seen.push_back(0);
    }
    ~ExpectValidationMessage() {
        ValidationState& state = validation_state();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.expected.resize(index_);
        state.seen.resize(index_);
    }
    ExpectValidationMessage(const ExpectValidationMessage&) = delete;
    ExpectValidationMessage& operator=(const ExpectValidationMessage&) = delete;

    int count() const {
        ValidationState& state = validation_state();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.seen[index_];
    }
    bool seen() const { return count() > 0; }

private:
    size_t index_ = 0;
};

// True when the shared context runs under the validation layer (after its start).
inline bool validation_active() { return validation_state().layer_active; }

// ---- The shared context ----------------------------------------------------------

// The settings of the shared context: validation with synchronisation checks, its
// messages routed to the running test. A test that starts a context of its own (a
// window's) starts it with these too.
inline VkContextDesc validated_context_desc() {
    VkContextDesc desc;
    desc.app_name = "QuellhavenTests";
    // QH_TEST_VALIDATION=0 runs without the layer and QH_TEST_VALIDATION=core with
    // the layer but without its synchronisation checks, to measure what each costs.
    const char* wanted = std::getenv("QH_TEST_VALIDATION");
    desc.enable_validation = !(wanted && std::strcmp(wanted, "0") == 0);
    desc.synchronization_validation = !(wanted && std::strcmp(wanted, "core") == 0);
    desc.debug_callback = test_validation_callback;
    return desc;
}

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
        if (slot->init(validated_context_desc()) != 0) {
            ADD_FAILURE() << "headless Vulkan context failed to start";
            delete slot;
            slot = nullptr;
        } else {
            validation_state().layer_active = slot->debug_messenger != VK_NULL_HANDLE;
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
    [[maybe_unused]] const ::qh::rhi::VkContext& ctx = *ctx##_ptr
