/*
 * Tests the pure device-selection rules on plain DeviceTraits and QueueFamilyTraits values, so no
 * Vulkan device is needed. capable_device builds traits that meet every requirement, and the tests
 * change one field at a time. score_device must either give a type bonus plus a capped memory
 * bonus or reject the device. choose_queue_families and distinct_queue_families must pick and list
 * families, and pick_device must choose among optional scores. The last test walks the feature
 * structures member by member to count what enable_device_features turns on.
 */
#include "rhi/device_selection.h"

#include <gtest/gtest.h>


namespace qh::rhi {
namespace {

constexpr VkQueueFlags kUniversal = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags kComputeOnly = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags kTransferOnly = VK_QUEUE_TRANSFER_BIT;

// A device that passes every rule: one universal family, no device-local memory.
DeviceTraits capable_device(VkPhysicalDeviceType type, uint64_t local_mib) {
    DeviceTraits t;
    // Vulkan 1.3; the rejection table shows that a 1.2 version fails whatever its patch number.
    t.api_version = VK_MAKE_API_VERSION(0, 1, 3, 250);
    t.type = type;
    t.has_swapchain_extension = true;
    t.surface_format_count = 2;
    t.present_mode_count = 1;
    t.subgroup_operations = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_ARITHMETIC_BIT;
    t.shader_int64 = t.storage_buffer_16bit_access = t.uniform_and_storage_buffer_16bit_access = true;
    t.buffer_device_address = t.descriptor_indexing = t.shader_float16 = t.timeline_semaphore = true;
    t.dynamic_rendering = t.synchronization2 = true;
    t.queue_families = {{kUniversal, true, 64}};
    // The second heap has no DEVICE_LOCAL flag, so its 16 GiB never reach the memory bonus.
    t.memory_heaps = {{local_mib << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {uint64_t(16) << 30, 0}};
    return t;
}

TEST(DeviceSelection, ScoreIsTypeBonusPlusCappedMemoryBonus) {
    struct Case {
        const char* name;
        VkPhysicalDeviceType type;
        uint64_t local_mib;
        uint32_t score;
    };
    // The bonus is one point per whole 256 MiB of device-local memory, at most 500. So 8192 / 256
    // = 32, 512 / 256 = 2, 255 / 256 = 0, 256 / 256 = 1, and 204800 / 256 = 800 is capped to 500.
    // CPU and virtual GPUs both get a type bonus of 10.
    const Case cases[] = {
        {"discrete 8 GiB", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8192, 1000 + 32},
        {"integrated 512 MiB", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 512, 100 + 2},
        {"cpu 255 MiB", VK_PHYSICAL_DEVICE_TYPE_CPU, 255, 10},
        {"virtual 256 MiB", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, 256, 10 + 1},
        {"discrete 200 GiB hits the cap", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 200 * 1024, 1000 + 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A nonzero start shows that score_device overwrites the score instead of adding to it.
        uint32_t score = 7;
        ASSERT_TRUE(score_device(capable_device(c.type, c.local_mib), &score));
        EXPECT_EQ(score, c.score);
    }
}

TEST(DeviceSelection, MemoryBonusCountsWholeMebibytesPerHeap) {
    // 255.6 MiB + 0.6 MiB: 255 + 0 whole MiB per heap gives no point, although the
    // bytes together pass 256 MiB.
    DeviceTraits t = capable_device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 0);
    // 600 KiB. 255 MiB plus twice this passes 256 MiB, yet rounding each heap down to whole MiB
    // first leaves 255 + 0 = 255.
    const uint64_t fraction = 600 * 1024;
    t.memory_heaps = {{(uint64_t(255) << 20) + fraction, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT},
                      {fraction, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT},
                      {uint64_t(64) << 30, 0}};  // host heaps never count
    uint32_t score = 0;
    ASSERT_TRUE(score_device(t, &score));
    EXPECT_EQ(score, 1000u);
}

TEST(DeviceSelection, RejectionRules) {
    struct Case {
        const char* name;
        // Each case breaks exactly one rule of an otherwise capable discrete device.
        void (*spoil)(DeviceTraits&);
    };
    const Case cases[] = {
        {"Vulkan 1.2", [](DeviceTraits& t) { t.api_version = VK_MAKE_API_VERSION(0, 1, 2, 999); }},
        {"no subgroup arithmetic", [](DeviceTraits& t) { t.subgroup_operations = VK_SUBGROUP_FEATURE_BASIC_BIT; }},
        {"no shaderInt64", [](DeviceTraits& t) { t.shader_int64 = false; }},
        {"no 16-bit storage", [](DeviceTraits& t) { t.storage_buffer_16bit_access = false; }},
        {"no uniform 16-bit storage", [](DeviceTraits& t) { t.uniform_and_storage_buffer_16bit_access = false; }},
        {"no buffer device address", [](DeviceTraits& t) { t.buffer_device_address = false; }},
        {"no descriptor indexing", [](DeviceTraits& t) { t.descriptor_indexing = false; }},
        {"no float16", [](DeviceTraits& t) { t.shader_float16 = false; }},
        {"no timeline semaphores", [](DeviceTraits& t) { t.timeline_semaphore = false; }},
        {"no dynamic rendering", [](DeviceTraits& t) { t.dynamic_rendering = false; }},
        {"no synchronization2", [](DeviceTraits& t) { t.synchronization2 = false; }},
        {"compute-only families", [](DeviceTraits& t) { t.queue_families = {{kComputeOnly, true, 64}}; }},
        {"surface without swapchain extension",
         [](DeviceTraits& t) { t.has_surface = true; t.has_swapchain_extension = false; }},
        {"surface without formats", [](DeviceTraits& t) { t.has_surface = true; t.surface_format_count = 0; }},
        {"surface without present modes", [](DeviceTraits& t) { t.has_surface = true; t.present_mode_count = 0; }},
        {"surface and no presenting family",
         [](DeviceTraits& t) { t.has_surface = true; t.queue_families = {{kUniversal, false, 64}}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTraits t = capable_device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8192);
        c.spoil(t);
        // Only the return value is checked; whatever score is left behind is not looked at.
        uint32_t score = 99;
        EXPECT_FALSE(score_device(t, &score));
    }
    // Headless, the surface-only rules do not apply.
    DeviceTraits headless = capable_device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8192);
    // capable_device never sets has_surface, and with it unset this device passes with no
    // swapchain extension, no formats, no present modes and no presenting family.
    headless.has_swapchain_extension = false;
    headless.surface_format_count = headless.present_mode_count = 0;
    headless.queue_families = {{kUniversal, false, 64}};
    uint32_t score = 0;
    EXPECT_TRUE(score_device(headless, &score));
}

TEST(DeviceSelection, QueueFamilyChoice) {
    struct Case {
        const char* name;
        std::vector<QueueFamilyTraits> families;
        bool need_present;
        QueueFamilyChoice expected;
    };
    // Expected values are in QueueFamilyChoice order: graphics, compute, transfer, timestamp valid
    // bits, async compute, dedicated transfer. The timestamp bits follow the graphics family, as
    // the third case shows with 48 rather than the compute family's 36. Without a compute-only
    // family, compute shares the graphics family. Without a transfer-only family, transfer goes
    // with compute.
    const Case cases[] = {
        {"one universal family", {{kUniversal, true, 64}}, false, {0, 0, 0, 64, false, false}},
        {"compute-only family also carries transfers",
         {{kUniversal, true, 64}, {kComputeOnly, false, 0}}, false, {0, 1, 1, 64, true, false}},
        {"compute-only and transfer-only families",
         {{kTransferOnly, false, 0}, {kComputeOnly, false, 36}, {kUniversal, true, 48}}, false,
         {2, 1, 0, 48, true, true}},
        {"transfer-only family without async compute",
         {{kUniversal, true, 64}, {kTransferOnly, false, 0}}, false, {0, 0, 1, 64, false, true}},
        {"graphics without compute is passed over",
         {{VK_QUEUE_GRAPHICS_BIT, true, 64}, {kUniversal, true, 32}}, false, {1, 1, 1, 32, false, false}},
        {"presenting family wins with a surface",
         {{kUniversal, false, 64}, {kUniversal, true, 40}}, true, {1, 1, 1, 40, false, false}},
        {"headless ignores presenting", {{kUniversal, false, 64}, {kUniversal, true, 40}}, false,
         {0, 0, 0, 64, false, false}},
        {"nothing usable", {{kComputeOnly, false, 0}}, false,
         {kNoQueueFamily, 0, 0, 0, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QueueFamilyChoice got = choose_queue_families(c.families, c.need_present);
        EXPECT_EQ(got.graphics, c.expected.graphics);
        EXPECT_EQ(got.compute, c.expected.compute);
        EXPECT_EQ(got.transfer, c.expected.transfer);
        EXPECT_EQ(got.timestamp_valid_bits, c.expected.timestamp_valid_bits);
        EXPECT_EQ(got.async_compute, c.expected.async_compute);
        EXPECT_EQ(got.dedicated_transfer, c.expected.dedicated_transfer);
    }
}

TEST(DeviceSelection, DistinctFamiliesAscending) {
    // The result is sorted ascending with repeats removed, so a family shared by several roles
    // appears once: {3, 1, 1} gives {1, 3}.
    EXPECT_EQ(distinct_queue_families({2, 1, 0, 0, true, true}), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(distinct_queue_families({0, 0, 0, 0, false, false}), (std::vector<uint32_t>{0}));
    EXPECT_EQ(distinct_queue_families({3, 1, 1, 0, true, false}), (std::vector<uint32_t>{1, 3}));
}

TEST(DeviceSelection, HighestScoreWinsAndTheEarlierOnATie) {
    // Turns capable_device's traits into the optional score that pick_device takes, with nullopt
    // for a rejected device.
    const auto score_of = [](VkPhysicalDeviceType type, uint64_t local_mib) -> std::optional<uint32_t> {
        uint32_t score = 0;
        if (!score_device(capable_device(type, local_mib), &score)) return std::nullopt;
        return score;
    };
    const std::optional<uint32_t> integrated = score_of(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 512);
    const std::optional<uint32_t> discrete = score_of(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8192);
    struct Case {
        const char* name;
        std::vector<std::optional<uint32_t>> scores;
        uint32_t expected;
    };
    // The score rules give integrated 102 and discrete 1032, so the second device wins. Of two
    // equal scores, the lower index wins.
    const Case cases[] = {
        {"integrated 512 MiB then discrete 8 GiB", {integrated, discrete}, 1},
        {"two identical GPUs", {discrete, discrete}, 0},
        {"a rejected device never wins", {std::nullopt, integrated}, 1},
        {"score 0 is still a usable device", {std::nullopt, 0u}, 1},
        {"every device rejected", {std::nullopt, std::nullopt}, kNoDevice},
        {"no devices", {}, kNoDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pick_device(c.scores), c.expected);
    }
}

// Calls fn on every VkBool32 member of the four feature structures (first to
// last member, so the structures' tail padding is left alone).
template <typename Chain, typename Fn>
void for_each_feature(Chain& chain, Fn fn) {
    // Steps a pointer from the first to the last named member, which relies on the VkBool32
    // members between them lying next to each other.
    const auto walk = [&](auto& first, auto& last) {
        for (auto* f = &first; f <= &last; ++f) fn(*f);
    };
    walk(chain.core.features.robustBufferAccess, chain.core.features.inheritedQueries);
    walk(chain.v11.storageBuffer16BitAccess, chain.v11.shaderDrawParameters);
    walk(chain.v12.samplerMirrorClampToEdge, chain.v12.subgroupBroadcastDynamicId);
    walk(chain.v13.robustImageAccess, chain.v13.maintenance4);
}

size_t count_features_on(const DeviceFeatureChain& chain) {
    size_t on = 0;
    for_each_feature(chain, [&](VkBool32 f) { on += f ? 1 : 0; });
    return on;
}

TEST(DeviceSelection, FeatureChainEnablesExactlyTheListedFeatures) {
    // A device that supports everything gets the required and optional features
    // and nothing more.
    DeviceFeatureChain everything;
    // Every walked member is set, so the result shows which of them enable_device_features
    // chooses.
    for_each_feature(everything, [](VkBool32& f) { f = VK_TRUE; });
    DeviceFeatureChain enabled;
    enable_device_features(everything, &enabled);
    // The enabled structures are chained core, 1.1, 1.2, 1.3, ending in null.
    EXPECT_EQ(enabled.core.pNext, &enabled.v11);
    EXPECT_EQ(enabled.v11.pNext, &enabled.v12);
    EXPECT_EQ(enabled.v12.pNext, &enabled.v13);
    EXPECT_EQ(enabled.v13.pNext, nullptr);

    const VkPhysicalDeviceFeatures& core = enabled.core.features;
    EXPECT_TRUE(core.shaderInt64 && core.fillModeNonSolid && core.independentBlend);
    const VkPhysicalDeviceVulkan12Features& v12 = enabled.v12;
    EXPECT_TRUE(v12.shaderInt8 && v12.descriptorBindingPartiallyBound && v12.runtimeDescriptorArray &&
                v12.scalarBlockLayout && v12.shaderSubgroupExtendedTypes);
    EXPECT_TRUE(enabled.v13.subgroupSizeControl && enabled.v13.maintenance4);
    // 3 core features, 2 from 1.1, and 9 from 1.2: the five above plus shaderFloat16,
    // descriptorIndexing, timelineSemaphore and bufferDeviceAddress. 4 more come from 1.3: the two
    // above plus synchronization2 and dynamicRendering. That makes 18 in all.
    EXPECT_EQ(count_features_on(enabled), 3u + 2u + 9u + 4u);

    // A device that reports nothing still gets the required 1.1-1.3 features
    // asked for (the selection has rejected such a device before); the optional
    // ones stay off.
    DeviceFeatureChain nothing;
    DeviceFeatureChain required;
    enable_device_features(nothing, &required);
    EXPECT_TRUE(required.v11.storageBuffer16BitAccess && required.v11.uniformAndStorageBuffer16BitAccess);
    EXPECT_TRUE(required.v12.shaderFloat16 && required.v12.descriptorIndexing && required.v12.timelineSemaphore &&
                required.v12.bufferDeviceAddress);
    EXPECT_TRUE(required.v13.synchronization2 && required.v13.dynamicRendering);
    // 2 + 4 + 2 = 8, the required ones only. So the 10 optional features of the first half are
    // enabled only when the device reports them.
    EXPECT_EQ(count_features_on(required), 2u + 4u + 2u);
}

}  // namespace
}  // namespace qh::rhi
