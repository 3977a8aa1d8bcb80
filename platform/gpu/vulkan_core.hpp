#pragma once
// Internal to the GPU layer: the Vulkan objects behind the public interfaces.
#define VK_USE_PLATFORM_XLIB_KHR
#include <vulkan/vulkan.h>

#include <X11/Xlib.h>
#undef None
#undef Status
#undef Bool
#undef Always

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpu/gpu.hpp"
#include "platform/gpu/spirv_check.hpp"

namespace tessavane::platform::gpu::vk {

std::string result_name(VkResult result);

struct InstanceCore {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool has_xlib_surface = false;
    std::atomic<std::uint32_t> validation_errors{0};
    PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
    ~InstanceCore();
};

// Work submitted to the queue and not known to be finished: its fence, command buffers, the
// semaphores it consumed and everything it uses, kept alive until the fence signals.
struct InFlight {
    VkFence fence = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> commands;
    std::vector<VkSemaphore> semaphores;
    std::vector<std::shared_ptr<const void>> keep;
};

struct DeviceCore {
    std::shared_ptr<InstanceCore> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t family = 0;
    VkPhysicalDeviceMemoryProperties memory{};
    Limits limits;
    std::string adapter_name;

    // Everything below is guarded by `mutex`.
    std::mutex mutex;
    VkCommandPool pool = VK_NULL_HANDLE;
    std::vector<InFlight> in_flight;
    std::vector<VkFence> free_fences;
    std::vector<VkCommandBuffer> free_commands;
    std::vector<VkSemaphore> free_semaphores;
    // Uploads recorded since the last submit; they run first in the next one.
    VkCommandBuffer uploads = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<const void>> upload_keep;

    ~DeviceCore();

    void name_object(VkObjectType type, std::uint64_t handle, const std::string& label) const;
    std::expected<std::uint32_t, std::string> memory_type(std::uint32_t bits, VkMemoryPropertyFlags flags) const;

    // With `mutex` held:
    std::expected<VkCommandBuffer, std::string> begin_commands_locked();
    // Moves finished work's keep-alive objects into `released` (to be dropped after unlocking).
    void collect_locked(std::vector<std::shared_ptr<const void>>& released);
    std::expected<VkCommandBuffer, std::string> uploads_locked();
    // Submits the pending uploads, then `commands` (may be null), waiting on `waits` (consumed and
    // recycled) and signalling `signal`; `keep` lives until the work is done.
    std::expected<void, std::string> submit_locked(VkCommandBuffer commands, std::vector<VkSemaphore> waits,
                                                   VkSemaphore signal, std::vector<std::shared_ptr<const void>> keep,
                                                   std::vector<std::shared_ptr<const void>>& released);
    std::expected<VkSemaphore, std::string> semaphore_locked();
    // Waits for all work and releases everything it kept; used when a device's handles go away.
    void drain();
};

// A Vulkan buffer with its own memory.
struct BufferImpl final : Buffer {
    using Buffer::label_;
    using Buffer::size_;
    using Buffer::usage_;
    std::shared_ptr<DeviceCore> core;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;  // host-visible buffers (staging) only
    ~BufferImpl() override;
};

struct TextureImpl final : Texture, std::enable_shared_from_this<TextureImpl> {
    using Texture::label_;
    using Texture::width_;
    using Texture::height_;
    using Texture::format_;
    using Texture::usage_;
    std::shared_ptr<DeviceCore> core;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;  // null for swap chain images
    VkFormat vk_format = VK_FORMAT_UNDEFINED;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;  // guarded by core->mutex
    // The swap chain of a swap chain image (the chain owns its images, so only weakly); every
    // view of the image holds the chain strongly.
    std::weak_ptr<const void> owner;
    VkSemaphore acquire_wait = VK_NULL_HANDLE;          // guarded by core->mutex
    ~TextureImpl() override;
    std::expected<std::shared_ptr<TextureView>, std::string> create_view() override;
};

struct TextureViewImpl final : TextureView {
    std::shared_ptr<Texture> tex;
    std::shared_ptr<const void> owner;  // the swap chain of a swap chain image, kept alive
    VkImageView view = VK_NULL_HANDLE;
    ~TextureViewImpl() override;
    const std::shared_ptr<Texture>& texture() const override { return tex; }
    TextureImpl& impl() const { return static_cast<TextureImpl&>(*tex); }
};

struct SamplerImpl final : Sampler {
    using Sampler::label_;
    std::shared_ptr<DeviceCore> core;
    VkSampler sampler = VK_NULL_HANDLE;
    ~SamplerImpl() override;
};

struct BindGroupLayoutImpl final : BindGroupLayout {
    using BindGroupLayout::label_;
    using BindGroupLayout::entries_;
    std::shared_ptr<DeviceCore> core;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    std::uint32_t dynamic_count = 0;
    ~BindGroupLayoutImpl() override;
};

struct BindGroupImpl final : BindGroup {
    using BindGroup::label_;
    std::shared_ptr<DeviceCore> core;
    std::shared_ptr<BindGroupLayoutImpl> layout;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<const void>> resources;
    std::vector<TextureImpl*> textures;  // sampled textures, kept alive by `resources`
    // Per dynamic binding, in binding order: buffer size and bound range.
    struct Dynamic { std::uint64_t buffer_size; std::uint64_t offset; std::uint64_t range; };
    std::vector<Dynamic> dynamics;
    ~BindGroupImpl() override;
};

struct PipelineLayoutImpl final : PipelineLayout {
    using PipelineLayout::label_;
    std::shared_ptr<DeviceCore> core;
    std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ~PipelineLayoutImpl() override;
};

struct ShaderModuleImpl final : ShaderModule {
    using ShaderModule::label_;
    std::shared_ptr<DeviceCore> core;
    VkShaderModule module = VK_NULL_HANDLE;
    spirv::Interface interface;
    ~ShaderModuleImpl() override;
};

struct RenderPipelineImpl final : RenderPipeline {
    using RenderPipeline::label_;
    std::shared_ptr<DeviceCore> core;
    std::shared_ptr<PipelineLayoutImpl> layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    TextureFormat target_format = TextureFormat::Rgba8Unorm;
    std::vector<std::uint64_t> vertex_strides;  // per vertex buffer slot
    std::vector<bool> per_instance;
    ~RenderPipelineImpl() override;
};

VkFormat to_vk(TextureFormat format);

// Records a transition of a texture's tracked layout (with a full memory barrier).
void transition(VkCommandBuffer cmd, TextureImpl& texture, VkImageLayout to, bool discard = false);

}  // namespace tessavane::platform::gpu::vk
