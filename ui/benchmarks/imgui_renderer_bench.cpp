// CPU cost of recording Dear ImGui draw data: the vertex and index copy into the
// slot's mapped buffers and one draw per command, with and without texture changes.

#include <benchmark/benchmark.h>

#include <imgui.h>

#include "rhi/gpu_image.h"
#include "rhi/vk_context.h"
#include "ui/imgui_renderer.h"

namespace {

// Builds one Vulkan context on first use and reuses it for every run in the process; a failed init
// is cached as nullptr, so later runs skip without trying again.
qh::rhi::VkContext* bench_context() {
    static qh::rhi::VkContext* ctx = [] {
        auto* c = new qh::rhi::VkContext;
        qh::rhi::VkContextDesc desc;
        desc.app_name = "QuellhavenBench";
        if (c->init(desc) != 0) {
            delete c;
            return static_cast<qh::rhi::VkContext*>(nullptr);
        }
        return c;
    }();
    return ctx;
}

// Records a frame of 5000 filled quads (20000 vertices); every `switch_every`
// quads the texture changes between the font atlas and a second texture, which
// ends a draw command.
void BM_ImGuiRecord20kVertices(benchmark::State& state) {
    qh::rhi::VkContext* ctx = bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // 0 keeps all quads on the font atlas; otherwise quads alternate in runs of switch_every. With
    // 50, i = 50..99 gives (i / 50) % 2 == 1 and uses the second texture, so the 5000 quads make
    // 100 runs and about 100 draw commands.
    const int switch_every = static_cast<int>(state.range(0));
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 960);
    io.DeltaTime = 1.0f / 60.0f;

    qh::ui::ImGuiRenderer renderer;
    qh::ui::ImGuiRendererDesc desc;
    desc.color_format = VK_FORMAT_B8G8R8A8_UNORM;
    qh::rhi::GpuImage target = qh::rhi::create_image(*ctx, VK_FORMAT_B8G8R8A8_UNORM, {1600, 960, 1},
                                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                                     VK_IMAGE_ASPECT_COLOR_BIT);
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool_info.queueFamilyIndex = ctx->graphics_family;
    VkSampler sampler = VK_NULL_HANDLE;
    VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    if (!renderer.init(*ctx, desc) || !target.image ||
        vkCreateCommandPool(ctx->device, &pool_info, nullptr, &pool) != VK_SUCCESS ||
        vkCreateSampler(ctx->device, &sampler_info, nullptr, &sampler) != VK_SUCCESS) {
        state.SkipWithError("renderer set-up failed");
        return;
    }
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    vkAllocateCommandBuffers(ctx->device, &alloc, &cmd);
    // The render target's view doubles as the second texture, giving an ImTextureID that differs
    // from the atlas's, so PushTextureID forces a new command.
    const ImTextureID second = renderer.add_texture(sampler, target.view, VK_IMAGE_LAYOUT_GENERAL);

    // The draw data is built once before the timed loop, so each iteration measures only the
    // recording.
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    for (int i = 0; i < 5000; ++i) {
        const bool other = switch_every > 0 && (i / switch_every) % 2 == 1;
        if (other) list->PushTextureID(second);
        // A grid of 100 quads per row on a 16 px pitch: i = 250 lands at (800, 32), and the last
        // row (49) at y = 784 stays inside the 960 px target.
        const float x = float(i % 100) * 16.0f, y = float(i / 100) * 16.0f;
        list->AddRectFilled(ImVec2(x, y), ImVec2(x + 12, y + 12), IM_COL32(200, 100, 50, 255));
        if (other) list->PopTextureID();
    }
    ImGui::Render();
    const ImDrawData* draw_data = ImGui::GetDrawData();

    // The slot alternates between 0 and 1, so each iteration writes the other slot's mapped
    // buffers.
    uint32_t slot = 0;
    for (auto _ : state) {
        // Resetting the pool recycles the single command buffer; it is never submitted, so the
        // timing holds CPU recording alone.
        vkResetCommandPool(ctx->device, pool, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cmd, &begin);
        VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        color.imageView = target.view;
        color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        color.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        rendering.renderArea = {{0, 0}, {1600, 960}};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &color;
        vkCmdBeginRendering(cmd, &rendering);
        renderer.record(draw_data, cmd, slot);
        vkCmdEndRendering(cmd);
        vkEndCommandBuffer(cmd);
        slot ^= 1u;
    }
    // The counters report what one frame held: total vertices (20000) and draw commands summed
    // over every draw list, which rise with texture switches.
    state.counters["vertices"] = draw_data->TotalVtxCount;
    int commands = 0;
    for (int n = 0; n < draw_data->CmdListsCount; ++n) commands += draw_data->CmdLists[n]->CmdBuffer.Size;
    state.counters["commands"] = commands;

    // The renderer shuts down before the sampler and image it was given are destroyed.
    renderer.shutdown();
    vkDestroyCommandPool(ctx->device, pool, nullptr);
    vkDestroySampler(ctx->device, sampler, nullptr);
    qh::rhi::destroy_image(*ctx, target);
    ImGui::DestroyContext(imgui);
}
BENCHMARK(BM_ImGuiRecord20kVertices)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
