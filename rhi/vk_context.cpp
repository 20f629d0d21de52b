/*
 * Sets up and tears down one Vulkan context: the loader and instance, an optional window surface,
 * the chosen physical device, the logical device with its queues, and the per-device objects
 * (allocator, one-off command pool, buffer and fence, pipeline cache). init runs create_instance,
 * the surface, select_physical_device, create_device and create_device_objects in that order, each
 * using handles the step before filled in. Any failure after the instance goes through shutdown,
 * which destroys in reverse order. The process-wide volk device table is moved to each new device
 * and back when one ends, under a mutex, and immediate_submit records one command buffer on the
 * graphics queue and waits for it.
 */
#include "rhi/vk_context.h"

#include <cassert>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/log.h"
#include "rhi/pipeline.h"
#include "rhi/window.h"

namespace {

// volk keeps one global table of device-level entry points, loaded for one device
// and called directly, past the loader. Those entry points are only valid for the
// device (and layer stack) they were loaded for, so when a process holds several
// contexts (the tests' shared context beside a test's own), the table follows the
// newest live device and goes back to the previous one when that device ends.
std::mutex g_device_table_mutex;
// Live devices in creation order, so back() is the newest; only the three helpers below touch it,
// each under g_device_table_mutex.
std::vector<VkDevice> g_live_devices;

// Called right after vkCreateDevice and before any device-level call on the new device, since
// those calls go through the table loaded here.
void device_table_push(VkDevice device) {
    const std::lock_guard<std::mutex> lock(g_device_table_mutex);
    g_live_devices.push_back(device);
    volkLoadDevice(device);
}

// Makes the table this device's own before it is destroyed.
void device_table_select(VkDevice device) {
    const std::lock_guard<std::mutex> lock(g_device_table_mutex);
    // The device-level destroy calls in shutdown go through the global table; with another
    // context's device loaded they would use that device's entry points. volkLoadDevice refills
    // the whole table, so it is skipped when this device is already loaded.
    if (volkGetLoadedDevice() != device) volkLoadDevice(device);
}

void device_table_pop(VkDevice device) {
    const std::lock_guard<std::mutex> lock(g_device_table_mutex);
    // Erase-remove drops every entry equal to device; a device that was never pushed leaves the
    // list unchanged.
    g_live_devices.erase(std::remove(g_live_devices.begin(), g_live_devices.end(), device), g_live_devices.end());
    // With devices A then B live, ending B reloads A's entry points, and ending A while B lives
    // reloads B; with no device left the table is not reloaded.
    if (!g_live_devices.empty()) volkLoadDevice(g_live_devices.back());
}

}  // namespace

namespace qh::rhi {
namespace {

constexpr uint32_t kAppVersion = VK_MAKE_VERSION(0, 1, 0);  // 4096
// Engine name, and the application name when the description gives none.
constexpr const char* kProductName = "Quellhaven";

// An extension of the loader and its drivers, or with `layer` one that the layer offers.
bool has_instance_extension(const char* name, const char* layer = nullptr) {
    uint32_t count = 0;
    // Two-call enumeration: first the count, then the list; with a layer name only that layer's
    // extensions are listed.
    if (vkEnumerateInstanceExtensionProperties(layer, &count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> list(count);
    // VK_INCOMPLETE is a positive result that still fills the array, so only negative errors
    // reject; count then holds the number written, and the resize drops unfilled slots, e.g. 5
    // reported then 4 written leaves 4.
    if (vkEnumerateInstanceExtensionProperties(layer, &count, list.data()) < 0) return false;
    list.resize(count);
    for (const VkExtensionProperties& e : list) {
        if (std::strcmp(e.extensionName, name) == 0) return true;
    }
    return false;
}

bool has_instance_layer(const char* name) {
    uint32_t count = 0;
    if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkLayerProperties> list(count);
    if (vkEnumerateInstanceLayerProperties(&count, list.data()) < 0) return false;
    list.resize(count);
    for (const VkLayerProperties& l : list) {
        if (std::strcmp(l.layerName, name) == 0) return true;
    }
    return false;
}

// Same two-call pattern as the instance queries, over the device's own extensions with no layer.
bool has_device_extension(VkPhysicalDevice device, const char* name) {
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> list(count);
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, list.data()) < 0) return false;
    list.resize(count);
    for (const VkExtensionProperties& e : list) {
        if (std::strcmp(e.extensionName, name) == 0) return true;
    }
    return false;
}

// The queue families of a device as the selection rules see them; presenting
// is asked only when there is a surface.
std::vector<QueueFamilyTraits> queue_family_traits(VkPhysicalDevice device, VkSurfaceKHR surface) {
    uint32_t count = 0;
    // This query returns no result code; a device reporting no families gives an empty vector.
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> properties(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, properties.data());
    std::vector<QueueFamilyTraits> families(count);
    for (uint32_t i = 0; i < count; ++i) {
        families[i].flags = properties[i].queueFlags;
        families[i].timestamp_valid_bits = properties[i].timestampValidBits;
        if (surface) {
            // present starts false, so a support query that writes nothing counts as not
            // presenting; without a surface can_present keeps the struct's default.
            VkBool32 present = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface, &present);
            families[i].can_present = present == VK_TRUE;
        }
    }
    return families;
}

}  // namespace

// Default debug messenger callback: drops messages without text and those below warning, and sends
// warnings and errors to the engine log.
VKAPI_ATTR VkBool32 VKAPI_CALL debug_messenger_callback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    if (!data || !data->pMessage) return VK_FALSE;
    // The severity bits rise in value from verbose through info and warning to error, so ordered
    // comparison picks out the level bands.
    if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) return VK_FALSE;
    if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        QH_LOG_WARN("Vulkan", "%s", data->pMessage);
    } else {
        QH_LOG_ERROR("Vulkan", "%s", data->pMessage);
    }
    // Returning VK_FALSE lets the Vulkan call that raised the message carry on as usual.
    return VK_FALSE;
}

// Every handle starts null, so the destructor's shutdown on a context that was never initialised
// finds nothing to destroy.
VkContext::VkContext() { reset_members(); }

VkContext::~VkContext() { shutdown(); }

void VkContext::reset_members() {
    instance = VK_NULL_HANDLE;
    debug_messenger = VK_NULL_HANDLE;
    surface = VK_NULL_HANDLE;
    physical_device = VK_NULL_HANDLE;
    device = VK_NULL_HANDLE;
    allocator = nullptr;
    pipeline_cache = VK_NULL_HANDLE;
    graphics_queue = compute_queue = transfer_queue = VK_NULL_HANDLE;
    // kNoQueueFamily marks the roles as having no family chosen.
    graphics_family = compute_family = transfer_family = kNoQueueFamily;
    timestamp_valid_bits = 0;
    immediate_pool = VK_NULL_HANDLE;
    immediate_cmd = VK_NULL_HANDLE;
    immediate_fence = VK_NULL_HANDLE;
    memory_budget = false;
    fill_mode_non_solid = false;
    std::memset(&info, 0, sizeof(info));
}

// Gathers the candidate's version, type, features, subgroup operations, surface support, queue
// families and memory heaps into DeviceTraits and returns what score_device makes of them; false
// means the device is not usable.
bool VkContext::score_physical_device(VkPhysicalDevice candidate, uint32_t& score) const {
    // Zeroed first, so an early rejection leaves score at 0.
    score = 0;
    DeviceTraits traits;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(candidate, &properties);
    traits.api_version = properties.apiVersion;
    traits.type = properties.deviceType;
    // The 1.1-1.3 structures below may only be chained on a device that knows them.
    if (traits.api_version < kRequiredApiVersion) return false;

    // Presentation traits only matter when init made a surface; a headless context scores devices
    // without them.
    traits.has_surface = surface != VK_NULL_HANDLE;
    traits.has_swapchain_extension = has_device_extension(candidate, VK_KHR_SWAPCHAIN_EXTENSION_NAME);

    DeviceFeatureChain features;
    // One call fills core and the v11 to v13 members that the chain links behind it.
    vkGetPhysicalDeviceFeatures2(candidate, &features.core);
    traits.shader_int64 = features.core.features.shaderInt64;
    traits.storage_buffer_16bit_access = features.v11.storageBuffer16BitAccess;
    traits.uniform_and_storage_buffer_16bit_access = features.v11.uniformAndStorageBuffer16BitAccess;
    traits.buffer_device_address = features.v12.bufferDeviceAddress;
    traits.descriptor_indexing = features.v12.descriptorIndexing;
    traits.shader_float16 = features.v12.shaderFloat16;
    traits.timeline_semaphore = features.v12.timelineSemaphore;
    traits.dynamic_rendering = features.v13.dynamicRendering;
    traits.synchronization2 = features.v13.synchronization2;

    VkPhysicalDeviceVulkan11Properties v11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES};
    VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    properties2.pNext = &v11;
    // Only the Vulkan 1.1 properties are chained here, for the supported subgroup operations.
    vkGetPhysicalDeviceProperties2(candidate, &properties2);
    traits.subgroup_operations = v11.subgroupSupportedOperations;

    if (traits.has_surface) {
        uint32_t count = 0;
        // Only the counts are asked for; a failed query leaves the traits' count as it was.
        if (vkGetPhysicalDeviceSurfaceFormatsKHR(candidate, surface, &count, nullptr) == VK_SUCCESS) {
            traits.surface_format_count = count;
        }
        count = 0;
        if (vkGetPhysicalDeviceSurfacePresentModesKHR(candidate, surface, &count, nullptr) == VK_SUCCESS) {
            traits.present_mode_count = count;
        }
    }

    // The same family description that create_device later hands to choose_queue_families.
    traits.queue_families = queue_family_traits(candidate, surface);

    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(candidate, &memory);
    // One entry per heap, size and flags, in the device's heap order.
    for (uint32_t h = 0; h < memory.memoryHeapCount; ++h) {
        traits.memory_heaps.push_back({memory.memoryHeaps[h].size, memory.memoryHeaps[h].flags});
    }
    return score_device(traits, &score);
}

int VkContext::init(const VkContextDesc& desc) {
    // Releases any previous context first, so init can be called again on the same object.
    shutdown();
    // Nothing exists yet when the instance cannot be made.
    const int instance_result = create_instance(desc);
    if (instance_result != kContextOk) return instance_result;

    // From here on every failure releases what exists through shutdown.
    int result = kContextOk;
    // The surface is made right after the instance so device scoring and queue choice can test
    // presentation against it.
    if (desc.window && !window_create_vulkan_surface(desc.window, instance, &surface)) {
        QH_LOG_ERROR("RHI", "SDL_Vulkan_CreateSurface failed.");
        result = kContextSetupFailed;
    }
    // Each step runs only while result is still kContextOk, so init returns the first failure's
    // code.
    if (result == kContextOk) result = select_physical_device();
    if (result == kContextOk) result = create_device();
    if (result == kContextOk) result = create_device_objects();
    if (result != kContextOk) {
        shutdown();
        return result;
    }

    // Logged only after every step succeeded, from the info filled in by create_device.
    QH_LOG_INFO("RHI", "Selected GPU: %s (Vulkan %u.%u.%u, subgroup=%u, async_compute=%u, transfer=%u)",
                info.device_name, version_major(info.api_version), version_minor(info.api_version),
                version_patch(info.api_version), info.subgroup_size, info.async_compute ? 1u : 0u,
                info.dedicated_transfer ? 1u : 0u);
    return kContextOk;
}

// Loader, instance (with the window's extensions and, when asked and present,
// the validation layer) and the debug messenger.
int VkContext::create_instance(const VkContextDesc& desc) {
    // volkInitialize loads the loader's global entry points; without a loader nothing else can be
    // called, so this is reported as no device.
    if (volkInitialize() != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "volkInitialize failed. Ensure a Vulkan loader is installed.");
        return kContextNoDevice;
    }
    const uint32_t loader_version = volkGetInstanceVersion();
    QH_LOG_INFO("RHI", "Vulkan loader version %u.%u.%u", version_major(loader_version),
                version_minor(loader_version), version_patch(loader_version));

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = desc.app_name ? desc.app_name : kProductName;
    app.applicationVersion = kAppVersion;
    app.pEngineName = kProductName;
    app.engineVersion = kAppVersion;
    app.apiVersion = kRequiredApiVersion;

    std::vector<const char*> extensions;
    if (desc.window) {
        // The window's required instance extensions come first; failing to get them ends init
        // before any instance exists.
        if (!window_vulkan_instance_extensions(desc.window, &extensions)) {
            QH_LOG_ERROR("RHI", "SDL_Vulkan_GetInstanceExtensions failed.");
            return kContextNoDevice;
        }
    }
    bool debug_utils = false;
    // debug_utils is enabled whenever available, but a messenger is made below only when
    // validation is on as well.
    if (has_instance_extension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        debug_utils = true;
    }

    std::vector<const char*> layers;
    bool validation = false;
    // Synchronisation validation is switched on through the layer's own extension.
    const VkValidationFeatureEnableEXT sync_feature = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    bool sync_validation = false;
    // A missing validation layer is logged at info level and the instance is made without it.
    if (desc.enable_validation) {
        if (has_instance_layer("VK_LAYER_KHRONOS_validation")) {
            layers.push_back("VK_LAYER_KHRONOS_validation");
            validation = true;
            if (desc.synchronization_validation &&
                has_instance_extension(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME, "VK_LAYER_KHRONOS_validation")) {
                extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
                features.enabledValidationFeatureCount = 1;
                features.pEnabledValidationFeatures = &sync_feature;
                sync_validation = true;
            }
        } else {
            QH_LOG_INFO("RHI",
                        "VK_LAYER_KHRONOS_validation not present on system; continuing without "
                        "validation layer.");
        }
    }

    VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instance_info.pApplicationInfo = &app;
    instance_info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    instance_info.ppEnabledExtensionNames = extensions.data();
    instance_info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    instance_info.ppEnabledLayerNames = layers.data();
    // features points at sync_feature; both are locals that only need to live until
    // vkCreateInstance returns.
    if (sync_validation) instance_info.pNext = &features;
    if (vkCreateInstance(&instance_info, nullptr, &instance) != VK_SUCCESS) {
        // Kept null on failure so no later shutdown calls vkDestroyInstance on it.
        instance = VK_NULL_HANDLE;
        QH_LOG_ERROR("RHI", "vkCreateInstance failed.");
        return kContextNoDevice;
    }
    // Loads the instance-level entry points, including the debug-utils ones tested below and in
    // shutdown.
    volkLoadInstance(instance);

    // A messenger that cannot be made only costs the validation messages.
    if (debug_utils && validation && vkCreateDebugUtilsMessengerEXT) {
        VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        // A caller's callback receives the caller's user data; the default callback gets none.
        messenger.pfnUserCallback = desc.debug_callback ? desc.debug_callback : debug_messenger_callback;
        messenger.pUserData = desc.debug_callback ? desc.debug_user_data : nullptr;
        if (vkCreateDebugUtilsMessengerEXT(instance, &messenger, nullptr, &debug_messenger) != VK_SUCCESS) {
            // Left null so shutdown does not destroy a messenger that was never made.
            debug_messenger = VK_NULL_HANDLE;
        }
    }
    return kContextOk;
}

// The best-scoring physical device; the earlier one on a tie.
int VkContext::select_physical_device() {
    uint32_t device_count = 0;
    vkEnumeratePhysicalDevices(instance, &device_count, nullptr);
    std::vector<VkPhysicalDevice> devices(device_count);
    // The second enumeration is skipped when there is nothing to list; resize keeps only the
    // handles actually written.
    if (device_count > 0) vkEnumeratePhysicalDevices(instance, &device_count, devices.data());
    devices.resize(device_count);
    if (devices.empty()) {
        QH_LOG_ERROR("RHI", "No Vulkan physical devices found.");
        return kContextNoDevice;
    }
    // One entry per device in enumeration order, nullopt for a rejected one, so the index
    // pick_device returns points straight into devices.
    std::vector<std::optional<uint32_t>> scores;
    for (VkPhysicalDevice candidate : devices) {
        uint32_t score = 0;
        scores.push_back(score_physical_device(candidate, score) ? std::optional<uint32_t>(score) : std::nullopt);
    }
    const uint32_t best = pick_device(scores);
    if (best == kNoDevice) {
        QH_LOG_ERROR("RHI",
                     "No Vulkan 1.3 GPU supporting required features (BDA, FP16, dynamicRendering, "
                     "synchronization2) found.");
        return kContextNoDevice;
    }
    physical_device = devices[best];
    return kContextOk;
}

// Queue families, the logical device with its features and extensions, its
// queues, and the device information.
int VkContext::create_device() {
    // Queue roles are chosen from the same family traits the scoring used; presentation only
    // counts when there is a surface.
    const QueueFamilyChoice choice =
        choose_queue_families(queue_family_traits(physical_device, surface), surface != VK_NULL_HANDLE);
    graphics_family = choice.graphics;
    compute_family = choice.compute;
    transfer_family = choice.transfer;
    timestamp_valid_bits = choice.timestamp_valid_bits;

    // pQueuePriorities points at this local, which has to stay alive until vkCreateDevice below.
    const float priority = 1.0f;
    std::vector<VkDeviceQueueCreateInfo> queue_infos;
    // One create entry asking for one queue per family that distinct_queue_families returns for
    // the choice.
    for (uint32_t family : distinct_queue_families(choice)) {
        VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        q.queueFamilyIndex = family;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        queue_infos.push_back(q);
    }

    DeviceFeatureChain supported;
    vkGetPhysicalDeviceFeatures2(physical_device, &supported.core);
    DeviceFeatureChain enabled;
    enable_device_features(supported, &enabled);
    // Taken from what enable_device_features actually enabled, not from what the device merely
    // supports.
    fill_mode_non_solid = enabled.core.features.fillModeNonSolid == VK_TRUE;

    std::vector<const char*> device_extensions;
    // The swapchain extension is only requested with a surface; a headless device never presents.
    if (surface) device_extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    // Memory budget is optional: enabled when the device offers it and remembered for the
    // allocator.
    memory_budget = has_device_extension(physical_device, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    if (memory_budget) device_extensions.push_back(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);

    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    // The enabled feature chain goes in pNext, so pEnabledFeatures stays null, as Vulkan requires
    // when VkPhysicalDeviceFeatures2 is chained.
    device_info.pNext = &enabled.core;
    device_info.queueCreateInfoCount = static_cast<uint32_t>(queue_infos.size());
    device_info.pQueueCreateInfos = queue_infos.data();
    device_info.enabledExtensionCount = static_cast<uint32_t>(device_extensions.size());
    device_info.ppEnabledExtensionNames = device_extensions.data();
    // Kept null on failure so shutdown skips every device-level destroy.
    if (vkCreateDevice(physical_device, &device_info, nullptr, &device) != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        QH_LOG_ERROR("RHI", "vkCreateDevice failed.");
        return kContextNoDevice;
    }
    // The device table must point at this device before vkGetDeviceQueue and every later
    // device-level call.
    device_table_push(device);
    // Each role takes queue 0 of its family, so if graphics, compute and transfer all chose family
    // 0, the three calls return the same VkQueue.
    vkGetDeviceQueue(device, graphics_family, 0, &graphics_queue);
    vkGetDeviceQueue(device, compute_family, 0, &compute_queue);
    vkGetDeviceQueue(device, transfer_family, 0, &transfer_queue);

    VkPhysicalDeviceVulkan11Properties v11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES};
    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    properties.pNext = &v11;
    vkGetPhysicalDeviceProperties2(physical_device, &properties);
    const VkPhysicalDeviceProperties& p = properties.properties;
    // strncpy stops one byte short and the next line terminates, so a name longer than the field
    // is cut rather than left unterminated.
    std::strncpy(info.device_name, p.deviceName, sizeof(info.device_name) - 1);
    info.device_name[sizeof(info.device_name) - 1] = '\0';
    info.api_version = p.apiVersion;
    info.driver_version = p.driverVersion;
    info.vendor_id = p.vendorID;
    info.device_id = p.deviceID;
    info.subgroup_size = v11.subgroupSize;
    info.graphics_family = graphics_family;
    info.compute_family = compute_family;
    info.transfer_family = transfer_family;
    info.discrete = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    info.async_compute = choice.async_compute;
    info.dedicated_transfer = choice.dedicated_transfer;
    info.fp16 = true;
    info.bda = true;
    info.timestamp_period = p.limits.timestampPeriod;
    return kContextOk;
}

// The allocator, the one-off submission objects and the pipeline cache.
int VkContext::create_device_objects() {
    AllocatorDesc allocator_desc;
    allocator_desc.instance = instance;
    allocator_desc.physical_device = physical_device;
    allocator_desc.device = device;
    allocator_desc.use_memory_budget = memory_budget;
    // memory_budget tells the allocator whether the budget extension was enabled on this device.
    allocator = create_allocator(allocator_desc);
    if (!allocator) {
        QH_LOG_ERROR("RHI", "vmaCreateAllocator failed.");
        return kContextSetupFailed;
    }

    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Transient and resettable, since immediate_submit resets the pool before every recording.
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // On the graphics family because immediate_submit submits to graphics_queue.
    pool_info.queueFamilyIndex = graphics_family;
    if (vkCreateCommandPool(device, &pool_info, nullptr, &immediate_pool) != VK_SUCCESS) {
        immediate_pool = VK_NULL_HANDLE;
        QH_LOG_ERROR("RHI", "Failed to create immediate command pool.");
        return kContextSetupFailed;
    }
    VkCommandBufferAllocateInfo cmd_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cmd_info.commandPool = immediate_pool;
    cmd_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cmd_info.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &cmd_info, &immediate_cmd) != VK_SUCCESS) {
        immediate_cmd = VK_NULL_HANDLE;
        QH_LOG_ERROR("RHI", "Failed to allocate immediate command buffer.");
        return kContextSetupFailed;
    }
    // Created unsignaled, so the first wait in immediate_submit waits for its own submission.
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (vkCreateFence(device, &fence_info, nullptr, &immediate_fence) != VK_SUCCESS) {
        immediate_fence = VK_NULL_HANDLE;
        QH_LOG_ERROR("RHI", "Failed to create immediate fence.");
        return kContextSetupFailed;
    }

    VkPipelineCacheCreateInfo cache_info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    // A missing pipeline cache is not fatal: pipeline_cache stays null and shutdown skips it.
    if (vkCreatePipelineCache(device, &cache_info, nullptr, &pipeline_cache) != VK_SUCCESS) {
        pipeline_cache = VK_NULL_HANDLE;
    }
    return kContextOk;
}

// Destroys in reverse order of creation and ends in reset_members, so a second call finds only
// null handles.
void VkContext::shutdown() {
    if (device) device_table_select(device);
    // Waits for the GPU to finish before destroying objects it may still be using.
    if (device) vkDeviceWaitIdle(device);
    if (device) {
        if (pipeline_cache) vkDestroyPipelineCache(device, pipeline_cache, nullptr);
        if (immediate_fence) vkDestroyFence(device, immediate_fence, nullptr);
        // Destroying the pool frees the immediate command buffer.
        if (immediate_pool) vkDestroyCommandPool(device, immediate_pool, nullptr);
    }
    // The allocator goes before the device it was created on.
    destroy_allocator(allocator);
    if (device) {
        // Called while the device still exists, just before vkDestroyDevice.
        forget_shared_compute_passes(device);
        vkDestroyDevice(device, nullptr);
        // After the destroy, the table returns to the newest remaining device.
        device_table_pop(device);
    }
    if (instance) {
        // Surface and messenger belong to the instance and are destroyed before it.
        if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
        if (debug_messenger && vkDestroyDebugUtilsMessengerEXT) {
            vkDestroyDebugUtilsMessengerEXT(instance, debug_messenger, nullptr);
        }
        vkDestroyInstance(instance, nullptr);
    }
    reset_members();
}

void VkContext::wait_idle() const {
    if (device) vkDeviceWaitIdle(device);
}

// Sums usage and budget over device-local heaps only: a device-local heap at 1 GiB usage and 6 GiB
// budget plus a host heap gives usage 1 GiB and budget 6 GiB.
void VkContext::query_vram_budget(uint64_t& usage, uint64_t& budget) const {
    usage = 0;
    budget = 0;
    // Before init or after shutdown both outputs stay 0.
    if (!allocator || !physical_device) return;
    for (const HeapBudget& heap : allocator_heap_budgets(allocator)) {
        if (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            usage += heap.usage;
            budget += heap.budget;
        }
    }
}

// Records one command buffer through record, submits it to the graphics queue and blocks until the
// GPU is done; calls from several threads run one at a time under immediate_mutex.
bool VkContext::immediate_submit(const std::function<void(VkCommandBuffer)>& record) const {
    if (!device || !immediate_pool) return false;
    // A null function records nothing; the call counts as success without touching the GPU.
    if (!record) return true;
    // immediate_owner_ names the thread currently holding the lock; another thread simply waits on
    // the mutex below, while the same thread would deadlock.
    if (immediate_owner_.load() == std::this_thread::get_id()) {
        // The mutex is already ours: locking it again would hang this thread for good.
        assert(!"immediate_submit called from inside its own recording function");
        QH_LOG_ERROR("RHI", "immediate_submit: nested call from inside the recording function refused.");
        return false;
    }
    std::lock_guard<std::mutex> lock(immediate_mutex);
    // Set once the lock is held and cleared by the destructor on every return path below.
    struct OwnerScope {
        std::atomic<std::thread::id>& owner;
        explicit OwnerScope(std::atomic<std::thread::id>& o) : owner(o) { owner = std::this_thread::get_id(); }
        ~OwnerScope() { owner = std::thread::id(); }
    } owner_scope(immediate_owner_);

    // Resetting the pool returns immediate_cmd to the initial state for a fresh recording.
    if (vkResetCommandPool(device, immediate_pool, 0) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "immediate_submit: vkResetCommandPool failed.");
        return false;
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(immediate_cmd, &begin) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "immediate_submit: vkBeginCommandBuffer failed.");
        return false;
    }
    // record runs while the mutex is held; a nested immediate_submit from inside it is refused by
    // the check above.
    record(immediate_cmd);
    if (vkEndCommandBuffer(immediate_cmd) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "immediate_submit: vkEndCommandBuffer failed.");
        return false;
    }
    VkCommandBufferSubmitInfo cmd_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    cmd_info.commandBuffer = immediate_cmd;
    cmd_info.deviceMask = 0;
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &cmd_info;
    if (vkQueueSubmit2(graphics_queue, 1, &submit, immediate_fence) != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "immediate_submit: vkQueueSubmit2 failed.");
        return false;
    }
    // No timeout: a submission that never completes blocks here.
    const VkResult waited = vkWaitForFences(device, 1, &immediate_fence, VK_TRUE, UINT64_MAX);
    // The fence is reset whether or not the wait succeeded, since the next vkQueueSubmit2 needs it
    // unsignaled.
    vkResetFences(device, 1, &immediate_fence);
    if (waited != VK_SUCCESS) {
        QH_LOG_ERROR("RHI", "immediate_submit: vkWaitForFences failed.");
        return false;
    }
    return true;
}

}  // namespace qh::rhi
