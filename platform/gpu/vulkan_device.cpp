// Instance, adapters, device and queue of the GPU layer over Vulkan.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/gpu/vulkan_core.hpp"
#include "platform/gpu/vulkan_internal.hpp"
#include "platform/log/log.hpp"

namespace tessavane::platform::gpu::vk {
namespace {

// Brings Vulkan up in steps: Instance::create picks extensions and layers, request_adapter chooses
// a physical device and queue family, and request_device checks limits and returns a device and a
// queue sharing one DeviceCore. The device passes resource creation on to free functions that take
// this core, while the queue records texture writes into its pending uploads and flushes them in
// wait_idle. Adapters and device cores hold the instance core strongly, so the Vulkan instance
// outlives them in whatever order callers let go. Device and queue each drain the core when
// destroyed, since kept work can refer back to it.
constexpr const char* LOG_TARGET = "tessavane_platform::gpu";
constexpr const char* VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation";
// Counts errors across all instances and so survives the destruction of any one of them; each
// InstanceCore keeps its own count as well. Both are atomic because the callback runs on whichever
// thread made the Vulkan call.
std::atomic<std::uint32_t> process_validation_errors{0};

// `user` is the InstanceCore that Instance::create registered with the messenger. An error is
// logged and raises both counters, while a warning is only logged.
VKAPI_ATTR VkBool32 VKAPI_CALL on_validation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    auto* core = static_cast<InstanceCore*>(user);
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0) {
        core->validation_errors.fetch_add(1);
        process_validation_errors.fetch_add(1);
        log::error(LOG_TARGET, "Vulkan validation: {}", data->pMessage != nullptr ? data->pMessage : "");
    } else if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) != 0) {
        log::warn(LOG_TARGET, "Vulkan validation: {}", data->pMessage != nullptr ? data->pMessage : "");
    }
    // False lets the Vulkan call that triggered the message carry on; true would ask the layer to
    // abort it.
    return VK_FALSE;
}

DeviceType device_type(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
        // Takes in the "other" type as well as any value a newer driver might report.
        default: return DeviceType::Other;
    }
}

// Lower ranks sort first in request_adapter. Cpu has the highest rank of the listed types, so a
// software device is picked only when no other candidate remains.
int type_rank(DeviceType type) {
    switch (type) {
        case DeviceType::DiscreteGpu: return 0;
        case DeviceType::IntegratedGpu: return 1;
        case DeviceType::VirtualGpu: return 2;
        case DeviceType::Other: return 3;
        case DeviceType::Cpu: return 4;
    }
    // Reached only by a value outside the enumerators above, which then sorts after all of them.
    return 5;
}

// ---- queue -------------------------------------------------------------------------------------

class QueueImpl final : public Queue {
public:
    explicit QueueImpl(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
    // Batches in flight and pending uploads keep objects that themselves hold the core, a cycle
    // that would keep the core alive for good. Draining waits for the queue and drops those
    // references. The device does the same, because either of the two may be the last to go.
    ~QueueImpl() override { core_->drain(); }

    std::expected<void, std::string> write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                                  std::span<const std::byte> data) override {
        return vk::write_buffer(core_, buffer, offset, data);
    }

    // Replaces the whole texture. The copy is only recorded here, into the pending uploads, and
    // runs ahead of the command buffers in the next submission.
    std::expected<void, std::string> write_texture(const std::shared_ptr<Texture>& texture,
                                                   std::span<const std::byte> data,
                                                   std::uint32_t bytes_per_row) override {
        if (!texture) return std::unexpected(std::string("write_texture: no texture"));
        // The cast is unchecked, so the texture must have been created by this Vulkan backend.
        auto& tex = static_cast<TextureImpl&>(*texture);
        if ((tex.usage() & TextureUsage::COPY_DST) == 0) {
            return std::unexpected(fmt::format("write_texture: texture \"{}\" lacks COPY_DST usage", tex.label()));
        }
        // The formats that to_vk maps all take four bytes per texel. The product is computed in 64
        // bits so that a large width cannot wrap.
        std::uint64_t row = static_cast<std::uint64_t>(tex.width()) * 4;
        if (bytes_per_row < row || bytes_per_row % 4 != 0) {
            return std::unexpected(fmt::format("write_texture: {} bytes per row is too few or unaligned for a width of {}",
                                               bytes_per_row, tex.width()));
        }
        // The last row needs no padding after its texels. For a 100 by 50 texture with 512 bytes
        // per row, a row holds 400 bytes of texels and 512 * 49 + 400 = 25488 bytes are needed,
        // not 25600. Data beyond that is ignored.
        std::uint64_t needed = static_cast<std::uint64_t>(bytes_per_row) * (tex.height() - 1) + row;
        if (data.size() < needed) {
            return std::unexpected(fmt::format("write_texture: {} bytes given, {} needed", data.size(), needed));
        }
        // Staging comes before the lock and before any recording, so a failure here leaves the
        // pending uploads and the texture's tracked layout untouched.
        auto staging = create_staging(core_, data.data(), needed);
        if (!staging) return std::unexpected(staging.error());
        std::vector<std::shared_ptr<const void>> released;
        std::lock_guard lock(core_->mutex);
        auto cmd = core_->uploads_locked();
        if (!cmd) return std::unexpected(cmd.error());
        // The old contents can be discarded because the copy below covers the full width and
        // height. The image stays in the transfer layout afterwards, and the tracked layout
        // records this for the next transition.
        transition(*cmd, tex, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, true);
        VkBufferImageCopy region{};
        // Vulkan counts the row length in texels, not bytes: 512 bytes per row become 128. This is
        // why the check above insists on a multiple of four.
        region.bufferRowLength = bytes_per_row / 4;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {tex.width(), tex.height(), 1};
        vkCmdCopyBufferToImage(*cmd, (*staging)->buffer, tex.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // The GPU reads the staging buffer and writes the texture only after a later submit, so
        // both are kept until that batch's fence signals, even if the caller drops the texture at
        // once.
        core_->upload_keep.push_back(std::move(*staging));
        core_->upload_keep.push_back(texture);
        return {};
    }

    std::expected<void, std::string> submit(std::span<const std::shared_ptr<CommandBuffer>> buffers) override {
        return submit_command_buffers(core_, buffers);
    }

    // `released` is declared ahead of the lock so that it is destroyed after it: the collected
    // objects then run their destructors with the mutex free.
    void wait_idle() override {
        std::vector<std::shared_ptr<const void>> released;
        std::lock_guard lock(core_->mutex);
        // Pending writes are flushed first, so "idle" covers them too.
        (void)core_->submit_locked(VK_NULL_HANDLE, {}, VK_NULL_HANDLE, {}, released);
        vkQueueWaitIdle(core_->queue);
        // The queue is idle by now, so this finds the fences of all submitted batches signalled
        // and frees what they kept.
        core_->collect_locked(released);
    }

    std::expected<Image, std::string> read_texture(const std::shared_ptr<Texture>& texture) override {
        return vk::read_texture(core_, texture);
    }

private:
    std::shared_ptr<DeviceCore> core_;
};

// ---- device ------------------------------------------------------------------------------------

class DeviceImpl final : public Device {
public:
    explicit DeviceImpl(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
    // Waits for the GPU and breaks the cycle between the core and the objects its work keeps, as
    // the queue's destructor does. Resources the caller still holds keep the core, and with it the
    // Vulkan device, alive beyond this point.
    ~DeviceImpl() override { core_->drain(); }

    const Limits& limits() const override { return core_->limits; }
    // Gives the size of the largest device-local heap, not the sum of them. Heaps of 8 GiB local,
    // 16 GiB host and 256 MiB local yield 8 GiB; with no device-local heap the result is 0.
    std::uint64_t texture_memory_size() const override {
        const VkPhysicalDeviceMemoryProperties& memory = core_->memory;
        std::uint64_t largest = 0;
        for (std::uint32_t i = 0; i < memory.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
            if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
                largest = std::max<std::uint64_t>(largest, memory.memoryHeaps[i].size);
            }
        }
        return largest;
    }

    std::expected<std::shared_ptr<Buffer>, std::string> create_buffer(const BufferDescriptor& desc) override {
        return vk::create_buffer(core_, desc);
    }

    std::expected<std::shared_ptr<Buffer>, std::string> create_buffer_init(std::string label,
                                                                           std::span<const std::byte> contents,
                                                                           std::uint32_t usage) override {
        // COPY_DST is added to the caller's usage because the contents arrive through a buffer
        // write. The size is taken from the contents, so the write at offset 0 fills the buffer
        // exactly.
        BufferDescriptor desc{std::move(label), contents.size(), usage | BufferUsage::COPY_DST, false};
        auto buffer = vk::create_buffer(core_, desc);
        if (!buffer) return buffer;
        auto written = vk::write_buffer(core_, *buffer, 0, contents);
        // Returning the error drops the only reference to the new buffer, so a half-initialised
        // one never reaches the caller.
        if (!written) return std::unexpected(written.error());
        return buffer;
    }

    std::expected<std::shared_ptr<Texture>, std::string> create_texture(const TextureDescriptor& desc) override {
        return vk::create_texture(core_, desc, 0);
    }

    std::expected<std::shared_ptr<Sampler>, std::string> create_sampler(const SamplerDescriptor& desc) override {
        return vk::create_sampler(core_, desc);
    }

    std::expected<std::shared_ptr<BindGroupLayout>, std::string> create_bind_group_layout(
        const BindGroupLayoutDescriptor& desc) override {
        return vk::create_bind_group_layout(core_, desc);
    }

    std::expected<std::shared_ptr<BindGroup>, std::string> create_bind_group(const BindGroupDescriptor& desc) override {
        return vk::create_bind_group(core_, desc);
    }

    std::expected<std::shared_ptr<PipelineLayout>, std::string> create_pipeline_layout(
        const PipelineLayoutDescriptor& desc) override {
        return vk::create_pipeline_layout(core_, desc);
    }

    std::expected<std::shared_ptr<ShaderModule>, std::string> create_shader_module(
        std::string label, std::span<const std::byte> spirv) override {
        return vk::create_shader_module(core_, std::move(label), spirv);
    }

    std::expected<std::shared_ptr<RenderPipeline>, std::string> create_render_pipeline(
        const RenderPipelineDescriptor& desc) override {
        return vk::create_render_pipeline(core_, desc);
    }

    std::unique_ptr<CommandEncoder> create_command_encoder(std::string label) override {
        return vk::create_command_encoder(core_, std::move(label));
    }

    const std::shared_ptr<DeviceCore>& core() const { return core_; }

private:
    std::shared_ptr<DeviceCore> core_;
};

// ---- adapter -----------------------------------------------------------------------------------

class AdapterImpl final : public Adapter {
public:
    AdapterImpl(std::shared_ptr<InstanceCore> instance, VkPhysicalDevice physical, std::uint32_t family,
                AdapterInfo info)
        : instance_(std::move(instance)), physical_(physical), family_(family), info_(std::move(info)) {}

    const AdapterInfo& info() const override { return info_; }

    // Checks each requested limit against the adapter, then creates the logical device, its queue
    // and its command pool. The first limit that falls short ends the call with a message giving
    // both numbers, before anything has been created.
    std::expected<DeviceAndQueue, std::string> request_device(const DeviceDescriptor& desc) override {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(physical_, &props);
        const VkPhysicalDeviceLimits& l = props.limits;
        const Limits& want = desc.required_limits;
        auto short_of = [](const char* what, std::uint64_t have, std::uint64_t need) {
            return std::unexpected(fmt::format("the adapter's {} is {}, {} was requested", what, have, need));
        };
        if (l.maxImageDimension1D < want.max_texture_dimension_1d)
            return short_of("1D texture limit", l.maxImageDimension1D, want.max_texture_dimension_1d);
        if (l.maxImageDimension2D < want.max_texture_dimension_2d)
            return short_of("2D texture limit", l.maxImageDimension2D, want.max_texture_dimension_2d);
        if (l.maxImageDimension3D < want.max_texture_dimension_3d)
            return short_of("3D texture limit", l.maxImageDimension3D, want.max_texture_dimension_3d);
        if (l.maxImageArrayLayers < want.max_texture_array_layers)
            return short_of("texture array layer limit", l.maxImageArrayLayers, want.max_texture_array_layers);
        if (l.maxBoundDescriptorSets < want.max_bind_groups)
            return short_of("bind group limit", l.maxBoundDescriptorSets, want.max_bind_groups);
        if (l.maxUniformBufferRange < want.max_uniform_buffer_binding_size)
            return short_of("uniform binding size limit", l.maxUniformBufferRange, want.max_uniform_buffer_binding_size);
        // This comparison runs the other way because a smaller alignment is the more capable one.
        // An adapter that needs 64 satisfies a request for 256, as every multiple of 256 is one of
        // 64; an adapter that needs 256 cannot honour a request for 64.
        if (l.minUniformBufferOffsetAlignment > want.min_uniform_buffer_offset_alignment)
            return short_of("uniform offset alignment", l.minUniformBufferOffsetAlignment,
                            want.min_uniform_buffer_offset_alignment);
        if (l.maxVertexInputBindings < want.max_vertex_buffers)
            return short_of("vertex buffer limit", l.maxVertexInputBindings, want.max_vertex_buffers);
        if (l.maxVertexInputAttributes < want.max_vertex_attributes)
            return short_of("vertex attribute limit", l.maxVertexInputAttributes, want.max_vertex_attributes);
        if (l.maxColorAttachments < want.max_color_attachments)
            return short_of("colour attachment limit", l.maxColorAttachments, want.max_color_attachments);
        if (l.maxDescriptorSetUniformBuffersDynamic < want.max_dynamic_uniform_buffers_per_pipeline_layout)
            return short_of("dynamic uniform buffer limit", l.maxDescriptorSetUniformBuffersDynamic,
                            want.max_dynamic_uniform_buffers_per_pipeline_layout);

        VkPhysicalDeviceFeatures supported;
        vkGetPhysicalDeviceFeatures(physical_, &supported);
        VkPhysicalDeviceVulkan13Features features13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
        // Vulkan features are off unless enabled at device creation. The barriers in transition
        // and full_barrier need synchronization2, and request_adapter has already refused devices
        // lacking either of these two.
        features13.dynamicRendering = VK_TRUE;
        features13.synchronization2 = VK_TRUE;
        VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        features.pNext = &features13;
        // Out-of-range buffer reads read zero instead of stray memory.
        features.features.robustBufferAccess = supported.robustBufferAccess;

        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queue_info.queueFamilyIndex = family_;
        queue_info.queueCount = 1;
        queue_info.pQueuePriorities = &priority;

        std::vector<const char*> extensions;
        // The swap chain extension depends on the surface extensions of the instance. Without them
        // the device is created for offscreen work only.
        if (instance_->has_xlib_surface) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);

        VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        // The features travel in this chain as a VkPhysicalDeviceFeatures2, so pEnabledFeatures
        // has to stay null: Vulkan does not allow both.
        info.pNext = &features;
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &queue_info;
        info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();

        // The core owns each handle as soon as it is created, so an early return below cleans up
        // through its destructor; if the command pool fails, for instance, the device is destroyed
        // there.
        auto core = std::make_shared<DeviceCore>();
        core->instance = instance_;
        core->physical = physical_;
        core->family = family_;
        // Callers see the limits they asked for, not the adapter's larger ones, so code that
        // respects them does not come to depend on one particular GPU.
        core->limits = want;
        core->adapter_name = info_.name;
        VkResult r = vkCreateDevice(physical_, &info, nullptr, &core->device);
        if (r != VK_SUCCESS) return std::unexpected("vkCreateDevice failed: " + result_name(r));
        vkGetDeviceQueue(core->device, family_, 0, &core->queue);
        // memory_type searches this copy later, and texture_memory_size reads its heaps, without
        // asking the driver again.
        vkGetPhysicalDeviceMemoryProperties(physical_, &core->memory);
        VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // begin_commands_locked resets recycled command buffers one at a time, which Vulkan
        // permits only for pools created with this flag.
        pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pool.queueFamilyIndex = family_;
        r = vkCreateCommandPool(core->device, &pool, nullptr, &core->pool);
        if (r != VK_SUCCESS) return std::unexpected("vkCreateCommandPool failed: " + result_name(r));
        // Both objects share the one core, so what the device's functions leave in its pending
        // uploads goes out with the queue's next submission.
        return DeviceAndQueue{std::make_shared<DeviceImpl>(core), std::make_shared<QueueImpl>(core)};
    }

    VkPhysicalDevice physical() const { return physical_; }
    std::uint32_t family() const { return family_; }

private:
    // Keeps the Vulkan instance alive, since `physical_` belongs to it and becomes invalid once it
    // is destroyed.
    std::shared_ptr<InstanceCore> instance_;
    VkPhysicalDevice physical_;
    // Selected by request_adapter along with the device. The queue and the command pool must both
    // come from this family.
    std::uint32_t family_;
    AdapterInfo info_;
};

// ---- instance ----------------------------------------------------------------------------------

class InstanceImpl final : public Instance {
public:
    explicit InstanceImpl(std::shared_ptr<InstanceCore> core) : core_(std::move(core)) {}

    // Filters the devices down to candidates that meet the requirements, noting why others were
    // refused, then sorts them and returns the best. The refusals matter only when no candidate is
    // left.
    std::expected<std::shared_ptr<Adapter>, std::string> request_adapter(const RequestAdapterOptions& options) override {
        std::uint32_t count = 0;
        VkResult r = vkEnumeratePhysicalDevices(core_->instance, &count, nullptr);
        if (r != VK_SUCCESS) return std::unexpected("vkEnumeratePhysicalDevices failed: " + result_name(r));
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(core_->instance, &count, devices.data());
        // The second call may report fewer devices than the first, in which case the unused null
        // handles at the end are cut off.
        devices.resize(count);
        if (devices.empty()) return std::unexpected(std::string("no Vulkan device was found"));

        struct Candidate { VkPhysicalDevice device; std::uint32_t family; AdapterInfo info; };
        std::vector<Candidate> candidates;
        std::vector<std::string> refusals;
        for (VkPhysicalDevice d : devices) {
            VkPhysicalDeviceProperties props;
            vkGetPhysicalDeviceProperties(d, &props);
            AdapterInfo info{props.deviceName, Backend::Vulkan, device_type(props.deviceType)};
            // The version is tested before the feature query because
            // VkPhysicalDeviceVulkan13Features is meaningful only for a 1.3 device. Patch numbers
            // sit in the lowest bits, so any 1.3.x passes.
            if (props.apiVersion < VK_API_VERSION_1_3) {
                refusals.push_back(fmt::format("{} supports only Vulkan {}.{}", info.name,
                                               VK_API_VERSION_MAJOR(props.apiVersion),
                                               VK_API_VERSION_MINOR(props.apiVersion)));
                continue;
            }
            // A device skipped here leaves no refusal. If the list is still empty at the end, then
            // no CPU device turned up at all, and this is what the separate message below relies
            // on.
            if (options.force_fallback_adapter && info.device_type != DeviceType::Cpu) continue;
            VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
            VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
            f.pNext = &f13;
            vkGetPhysicalDeviceFeatures2(d, &f);
            if (!f13.dynamicRendering || !f13.synchronization2) {
                refusals.push_back(info.name + " lacks dynamic rendering");
                continue;
            }
            std::uint32_t qcount = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(d, &qcount, nullptr);
            std::vector<VkQueueFamilyProperties> families(qcount);
            vkGetPhysicalDeviceQueueFamilyProperties(d, &qcount, families.data());
            std::optional<std::uint32_t> chosen;
            // Takes the first graphics family that can also present to the given surface, as
            // request_device creates a single queue that has to do both. Without a surface, the
            // first graphics family is enough.
            for (std::uint32_t q = 0; q < qcount && !chosen; ++q) {
                if ((families[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) == 0) continue;
                if (options.compatible_surface != nullptr &&
                    !surface_supports(*options.compatible_surface, d, q)) {
                    continue;
                }
                chosen = q;
            }
            if (!chosen) {
                refusals.push_back(info.name + (options.compatible_surface != nullptr
                                                    ? " cannot present to the surface"
                                                    : " has no graphics queue"));
                continue;
            }
            candidates.push_back({d, *chosen, std::move(info)});
        }
        if (candidates.empty()) {
            if (options.force_fallback_adapter && refusals.empty()) {
                return std::unexpected(std::string("no fallback (CPU) adapter was found"));
            }
            std::string reason = "no suitable Vulkan device";
            // Joins the reasons into one line, such as "no suitable Vulkan device: A supports only
            // Vulkan 1.2; B lacks dynamic rendering".
            for (std::size_t i = 0; i < refusals.size(); ++i) reason += (i == 0 ? ": " : "; ") + refusals[i];
            return std::unexpected(reason);
        }
        // A stable sort keeps devices of the same type in the order the driver listed them, so the
        // choice among equals is predictable.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return type_rank(a.info.device_type) < type_rank(b.info.device_type);
        });
        // Moves integrated GPUs to the front and leaves the rest in rank order, which relies on
        // this sort being stable too. A list of Cpu, Discrete, Integrated becomes Discrete,
        // Integrated, Cpu above and Integrated, Discrete, Cpu here.
        if (options.power_preference == PowerPreference::LowPower) {
            std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
                return (a.info.device_type == DeviceType::IntegratedGpu) > (b.info.device_type == DeviceType::IntegratedGpu);
            });
        }
        Candidate& c = candidates.front();
        return std::make_shared<AdapterImpl>(core_, c.device, c.family, c.info);
    }

    std::expected<std::shared_ptr<Surface>, std::string> create_surface(const SurfaceTarget& target,
                                                                        std::shared_ptr<const void> owner) override {
        return vk::create_surface(core_, target, std::move(owner));
    }

    std::uint32_t validation_errors() const override { return core_->validation_errors.load(); }

private:
    std::shared_ptr<InstanceCore> core_;
};

// Extension names are C strings, so their characters are compared; comparing the pointers would
// not match equal names.
bool has_instance_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

}  // namespace

// The cast is unchecked: the adapter must be one that request_adapter of this backend returned.
VkPhysicalDevice adapter_physical(const Adapter& adapter) {
    return static_cast<const AdapterImpl&>(adapter).physical();
}

// The cast is unchecked here too. The returned reference points at a member of the device, so a
// caller that needs the core for longer than the device lives has to copy the shared pointer.
const std::shared_ptr<DeviceCore>& device_core(const Device& device) {
    return static_cast<const DeviceImpl&>(device).core();
}

}  // namespace tessavane::platform::gpu::vk

namespace tessavane::platform::gpu {

std::uint32_t validation_errors_in_process() { return vk::process_validation_errors.load(); }

// Enables the window surface extensions if they are available, and the validation layer only on
// request. A missing surface extension is tolerated, while a missing validation layer is an error.
std::expected<std::shared_ptr<Instance>, std::string> Instance::create(const InstanceDescriptor& desc) {
    using namespace vk;
    std::uint32_t count = 0;
    VkResult r = vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available;
    // If the query fails the list stays empty, so the instance is created without surface support
    // instead of failing here.
    if (r == VK_SUCCESS) {
        available.resize(count);
        vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
        available.resize(count);
    }
    auto core = std::make_shared<InstanceCore>();
    std::vector<const char*> extensions;
    // The Xlib extension builds on the general surface one, so they are enabled as a pair or not
    // at all. request_device later reads `has_xlib_surface` to decide on the swap chain extension.
    if (has_instance_extension(available, VK_KHR_SURFACE_EXTENSION_NAME) &&
        has_instance_extension(available, VK_KHR_XLIB_SURFACE_EXTENSION_NAME)) {
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
        extensions.push_back(VK_KHR_XLIB_SURFACE_EXTENSION_NAME);
        core->has_xlib_surface = true;
    }
    std::vector<const char*> layers;
    if (desc.validation) {
        std::uint32_t lcount = 0;
        vkEnumerateInstanceLayerProperties(&lcount, nullptr);
        std::vector<VkLayerProperties> available_layers(lcount);
        vkEnumerateInstanceLayerProperties(&lcount, available_layers.data());
        bool found = std::any_of(available_layers.begin(), available_layers.end(), [](const VkLayerProperties& l) {
            return std::strcmp(l.layerName, VALIDATION_LAYER) == 0;
        });
        // Checking first gives a message that names the layer, where vkCreateInstance would only
        // return VK_ERROR_LAYER_NOT_PRESENT.
        if (!found) return std::unexpected(fmt::format("the Vulkan validation layer {} is not installed", VALIDATION_LAYER));
        layers.push_back(VALIDATION_LAYER);
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Sorvel";
    app.pEngineName = "Tessavane";
    // Declares that the program uses Vulkan 1.3, whose core functions, such as
    // vkCmdPipelineBarrier2, are called directly.
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    r = vkCreateInstance(&info, nullptr, &core->instance);
    if (r != VK_SUCCESS) {
        // `core` is destroyed on return, and its destructor destroys any handle that is not null,
        // so the handle must not keep whatever the failed call left in it.
        core->instance = VK_NULL_HANDLE;
        if (r == VK_ERROR_INCOMPATIBLE_DRIVER) {
            return std::unexpected(std::string("no Vulkan driver could be loaded (VK_ERROR_INCOMPATIBLE_DRIVER)"));
        }
        return std::unexpected("vkCreateInstance failed: " + result_name(r));
    }
    if (desc.validation) {
        // Debug utils functions come from an extension, so they are looked up by name for this
        // instance. A null result for this one means no messenger is created and the error
        // counters stay at zero.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
        VkDebugUtilsMessengerCreateInfoEXT m{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
        m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                        VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        m.pfnUserCallback = on_validation;
        // A raw pointer is enough because the InstanceCore destructor removes the messenger before
        // the object's memory goes away.
        m.pUserData = core.get();
        if (create != nullptr) create(core->instance, &m, nullptr, &core->messenger);
        core->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(core->instance, "vkSetDebugUtilsObjectNameEXT"));
    }
    // From here on the instance object shares the core with the adapters it hands out, and the
    // Vulkan instance is destroyed with the last holder.
    return std::make_shared<InstanceImpl>(core);
}

}  // namespace tessavane::platform::gpu
