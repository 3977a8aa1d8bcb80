// The Vulkan device core: memory, queue submission with deferred release, resource objects.
#include "platform/gpu/vulkan_core.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tessavane::platform::gpu::vk {

// Runs the GPU work of one device: finds memory types, records uploads, submits command buffers
// and keeps everything a batch uses until its fence signals. Uploads gather in one pending command
// buffer; submit_locked places it ahead of the caller's commands and files the batch in the
// in-flight list, and collect_locked later recycles the handles and hands back the kept
// references. The `_locked` methods share these lists, so the caller holds the mutex and drops the
// handed-back references after unlocking. Resource objects hold the core strongly, so kept work
// can form a reference cycle, which drain breaks.
std::string result_name(VkResult result) {
    switch (result) {
        case VK_SUCCESS: return "VK_SUCCESS";
        case VK_NOT_READY: return "VK_NOT_READY";
        case VK_TIMEOUT: return "VK_TIMEOUT";
        case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
        case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
        case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
        case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
        case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
        case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
        case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
        case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
        default: return fmt::format("VkResult {}", static_cast<int>(result));
    }
}

VkFormat to_vk(TextureFormat format) {
    switch (format) {
        case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
        case TextureFormat::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
        case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
        case TextureFormat::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can flag a
    // newly added format; a value outside the list ends up here.
    return VK_FORMAT_UNDEFINED;
}

// The messenger goes first because it is a child of the instance and its callback holds a raw
// pointer to this object. Its destroy function belongs to an extension and has to be looked up
// while the instance still exists.
InstanceCore::~InstanceCore() {
    if (messenger != VK_NULL_HANDLE) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy != nullptr) destroy(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

// A null device means creation never got that far, so there is nothing to wait for or destroy. The
// `instance` member is released only after this body, which keeps the Vulkan instance alive past
// its device.
DeviceCore::~DeviceCore() {
    if (device == VK_NULL_HANDLE) return;
    vkDeviceWaitIdle(device);
    for (InFlight& f : in_flight) {
        vkDestroyFence(device, f.fence, nullptr);
        for (VkSemaphore s : f.semaphores) vkDestroySemaphore(device, s, nullptr);
    }
    in_flight.clear();
    upload_keep.clear();
    for (VkFence f : free_fences) vkDestroyFence(device, f, nullptr);
    for (VkSemaphore s : free_semaphores) vkDestroySemaphore(device, s, nullptr);
    // Destroying the pool frees its command buffers too, which is why no loop above walks them.
    if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
    vkDestroyDevice(device, nullptr);
}

// Does nothing without the debug utils function, which Instance::create looks up only when
// validation is requested, or for an empty label or null handle.
void DeviceCore::name_object(VkObjectType type, std::uint64_t handle, const std::string& label) const {
    if (instance->set_object_name == nullptr || label.empty() || handle == 0) return;
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = label.c_str();
    instance->set_object_name(device, &info);
}

// Returns the first type that `bits` allows and that has at least all of `flags`. With bits 0b1010
// and a host-visible request, types 0 and 2 are passed over, type 1 is refused if it is only
// device-local, and 3 is returned if it is host-visible.
std::expected<std::uint32_t, std::string> DeviceCore::memory_type(std::uint32_t bits,
                                                                  VkMemoryPropertyFlags flags) const {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & flags) == flags) return i;
    }
    return std::unexpected(std::string("no suitable GPU memory type"));
}

// Returns a buffer already in the recording state. Those in the free list have finished on the GPU
// or were never queued, so resetting one here cannot disturb running work.
std::expected<VkCommandBuffer, std::string> DeviceCore::begin_commands_locked() {
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (!free_commands.empty()) {
        cmd = free_commands.back();
        free_commands.pop_back();
        vkResetCommandBuffer(cmd, 0);
    } else {
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.commandPool = pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        VkResult r = vkAllocateCommandBuffers(device, &info, &cmd);
        if (r != VK_SUCCESS) return std::unexpected("Failed to allocate a command buffer: " + result_name(r));
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    return cmd;
}

// Polls every fence without waiting, so a later batch may be collected before an earlier one.
// After an erase the next batch slides into slot `i`, so the index advances only when nothing was
// removed.
void DeviceCore::collect_locked(std::vector<std::shared_ptr<const void>>& released) {
    for (std::size_t i = 0; i < in_flight.size();) {
        InFlight& f = in_flight[i];
        if (vkGetFenceStatus(device, f.fence) == VK_SUCCESS) {
            // A fence must be unsignalled when it is handed to a submit, so it is reset before it
            // enters the free list.
            vkResetFences(device, 1, &f.fence);
            free_fences.push_back(f.fence);
            for (VkCommandBuffer c : f.commands) free_commands.push_back(c);
            // The batch waited on these semaphores, which unsignalled them, so they can be
            // signalled again.
            for (VkSemaphore s : f.semaphores) free_semaphores.push_back(s);
            for (auto& k : f.keep) released.push_back(std::move(k));
            in_flight.erase(in_flight.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

namespace {
// Makes all earlier commands on the queue, including those of previous submissions, finish and
// their writes become visible before any later command starts. It trades some parallelism for not
// tracking each resource's use.
void full_barrier(VkCommandBuffer cmd) {
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_MEMORY_READ_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_MEMORY_READ_BIT;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dep);
}
}  // namespace

void transition(VkCommandBuffer cmd, TextureImpl& texture, VkImageLayout to, bool discard) {
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_MEMORY_READ_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_MEMORY_READ_BIT;
    // An undefined old layout allows the driver to throw the pixels away, so `discard` suits only
    // callers that overwrite the whole image.
    barrier.oldLayout = discard ? VK_IMAGE_LAYOUT_UNDEFINED : texture.layout;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dep);
    // The tracked layout changes when the barrier is recorded, not when it runs, so command
    // buffers must reach the queue in the order their transitions were recorded.
    texture.layout = to;
}

// Opens the pending upload buffer on first use and returns the same one until submit_locked or
// drain takes it. On failure `uploads` stays null, so the next call tries again.
std::expected<VkCommandBuffer, std::string> DeviceCore::uploads_locked() {
    if (uploads != VK_NULL_HANDLE) return uploads;
    auto cmd = begin_commands_locked();
    if (!cmd) return cmd;
    uploads = *cmd;
    // The uploads come after everything submitted before them.
    full_barrier(uploads);
    return uploads;
}

std::expected<VkSemaphore, std::string> DeviceCore::semaphore_locked() {
    if (!free_semaphores.empty()) {
        VkSemaphore s = free_semaphores.back();
        free_semaphores.pop_back();
        return s;
    }
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore s = VK_NULL_HANDLE;
    VkResult r = vkCreateSemaphore(device, &info, nullptr, &s);
    if (r != VK_SUCCESS) return std::unexpected("Failed to create a semaphore: " + result_name(r));
    return s;
}

// Finished batches are collected first, so their fences and command buffers are available again
// for this one.
std::expected<void, std::string> DeviceCore::submit_locked(VkCommandBuffer commands, std::vector<VkSemaphore> waits,
                                                           VkSemaphore signal,
                                                           std::vector<std::shared_ptr<const void>> keep,
                                                           std::vector<std::shared_ptr<const void>>& released) {
    collect_locked(released);
    InFlight flight;
    if (uploads != VK_NULL_HANDLE) {
        // The closing barrier makes the uploaded data visible to `commands`, which follow in the
        // same batch, and to later submissions.
        full_barrier(uploads);
        vkEndCommandBuffer(uploads);
        flight.commands.push_back(uploads);
        uploads = VK_NULL_HANDLE;
        for (auto& k : upload_keep) flight.keep.push_back(std::move(k));
        upload_keep.clear();
    }
    if (commands != VK_NULL_HANDLE) flight.commands.push_back(commands);
    for (auto& k : keep) flight.keep.push_back(std::move(k));
    // A batch without command buffers still goes out if it has a semaphore to wait on or signal;
    // only a wholly empty one stops here, before it takes a fence.
    if (flight.commands.empty() && waits.empty() && signal == VK_NULL_HANDLE) return {};

    if (!free_fences.empty()) {
        flight.fence = free_fences.back();
        free_fences.pop_back();
    } else {
        VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        VkResult r = vkCreateFence(device, &info, nullptr, &flight.fence);
        if (r != VK_SUCCESS) return std::unexpected("Failed to create a fence: " + result_name(r));
    }
    // Vulkan wants one stage mask per wait semaphore. Using all commands holds back the entire
    // batch, uploads included, until each wait is satisfied.
    std::vector<VkPipelineStageFlags> stages(waits.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.waitSemaphoreCount = static_cast<std::uint32_t>(waits.size());
    info.pWaitSemaphores = waits.data();
    info.pWaitDstStageMask = stages.data();
    info.commandBufferCount = static_cast<std::uint32_t>(flight.commands.size());
    info.pCommandBuffers = flight.commands.data();
    info.signalSemaphoreCount = signal != VK_NULL_HANDLE ? 1 : 0;
    info.pSignalSemaphores = &signal;
    VkResult r = vkQueueSubmit(queue, 1, &info, flight.fence);
    if (r != VK_SUCCESS) {
        // Nothing was queued: wait for the device so the kept objects can go safely.
        vkQueueWaitIdle(queue);
        // The failed submit never signalled the fence, so it goes back without a reset.
        free_fences.push_back(flight.fence);
        for (VkCommandBuffer c : flight.commands) free_commands.push_back(c);
        for (auto& k : flight.keep) released.push_back(std::move(k));
        return std::unexpected("Failed to submit to the GPU queue: " + result_name(r));
    }
    // `waits` is moved only now because the submit info pointed into its storage. The semaphores
    // stay with the batch until its fence signals, as they may not be reused sooner.
    flight.semaphores = std::move(waits);
    in_flight.push_back(std::move(flight));
    return {};
}

// Once the queue is idle every submitted fence has signalled, so one collect empties the in-flight
// list. Uploads still pending are not submitted: their command buffer is recycled and their kept
// objects are let go.
void DeviceCore::drain() {
    std::vector<std::shared_ptr<const void>> released;
    {
        std::lock_guard lock(mutex);
        vkQueueWaitIdle(queue);
        collect_locked(released);
        if (uploads != VK_NULL_HANDLE) {
            vkEndCommandBuffer(uploads);
            free_commands.push_back(uploads);
            uploads = VK_NULL_HANDLE;
        }
        for (auto& k : upload_keep) released.push_back(std::move(k));
        upload_keep.clear();
    }
    // The lock is already released here, so destructors of the kept objects run without holding
    // the mutex, which is not recursive.
    released.clear();
}

// The buffer goes before the memory bound to it, and freeing the memory also ends any mapping.
// `core` is released after the body, so the device is still there for both calls.
BufferImpl::~BufferImpl() {
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(core->device, buffer, nullptr);
    if (memory != VK_NULL_HANDLE) vkFreeMemory(core->device, memory, nullptr);
}

// Null memory marks a swap chain image, which the chain owns and destroys, so it is left alone
// here.
TextureImpl::~TextureImpl() {
    if (memory != VK_NULL_HANDLE) {
        vkDestroyImage(core->device, image, nullptr);
        vkFreeMemory(core->device, memory, nullptr);
    }
}

std::expected<std::shared_ptr<TextureView>, std::string> TextureImpl::create_view() {
    std::shared_ptr<const void> chain;
    if (memory == VK_NULL_HANDLE) {
        // A swap chain image lives as long as its chain: the view keeps the chain.
        chain = owner.lock();
        if (!chain) {
            return std::unexpected(fmt::format("Texture \"{}\": its surface was configured anew", label()));
        }
    }
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = vk_format;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    auto view = std::make_shared<TextureViewImpl>();
    VkResult r = vkCreateImageView(core->device, &info, nullptr, &view->view);
    if (r != VK_SUCCESS) return std::unexpected("Failed to create a texture view: " + result_name(r));
    view->tex = shared_from_this();
    view->owner = std::move(chain);
    return view;
}

// The device is reached through the texture, so `tex` has to be set whenever `view` holds a
// handle. Both `tex` and `owner` are released after this body, so the image and its swap chain
// outlast the view.
TextureViewImpl::~TextureViewImpl() {
    if (view != VK_NULL_HANDLE) vkDestroyImageView(impl().core->device, view, nullptr);
}

SamplerImpl::~SamplerImpl() {
    if (sampler != VK_NULL_HANDLE) vkDestroySampler(core->device, sampler, nullptr);
}

BindGroupLayoutImpl::~BindGroupLayoutImpl() {
    if (layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(core->device, layout, nullptr);
}

// Destroying the pool frees the descriptor set allocated from it, so `set` needs no call of its
// own.
BindGroupImpl::~BindGroupImpl() {
    if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(core->device, pool, nullptr);
}

PipelineLayoutImpl::~PipelineLayoutImpl() {
    if (layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(core->device, layout, nullptr);
}

ShaderModuleImpl::~ShaderModuleImpl() {
    if (module != VK_NULL_HANDLE) vkDestroyShaderModule(core->device, module, nullptr);
}

// The `layout` reference is a member and is dropped after this body, so the pipeline is destroyed
// before its hold on the layout ends.
RenderPipelineImpl::~RenderPipelineImpl() {
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(core->device, pipeline, nullptr);
}

}  // namespace tessavane::platform::gpu::vk
