// Buffers, textures, samplers, layouts, bind groups, shader modules and pipelines over Vulkan,
// each checked against the WebGPU rules before the driver sees it.
//
// Sections, in order: memory and the translations of our enums into Vulkan's; buffers
// (create_buffer, create_staging, write_buffer); textures and samplers; layouts and bind groups
// (create_bind_group_layout, create_bind_group, create_pipeline_layout); shaders and pipelines
// (create_shader_module, check_stage, create_render_pipeline).
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/gpu/vulkan_internal.hpp"

namespace tessavane::platform::gpu::vk {
namespace {

// Wraps a text as the error side of a std::expected. It converts to whatever value type the
// calling function returns, so a single helper serves them all.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Takes a memory type that is allowed by req.memoryTypeBits and has the wanted flags, then makes
// one allocation of req.size bytes for a single resource. The caller owns the returned handle and
// has to bind it at offset 0 itself, as make_buffer and create_texture do.
std::expected<VkDeviceMemory, std::string> allocate(const DeviceCore& core, VkMemoryRequirements req,
                                                    VkMemoryPropertyFlags flags) {
    auto type = core.memory_type(req.memoryTypeBits, flags);
    // Device-local memory is a preference, so a failed search is repeated with no flags and
    // accepts any type the resource allows. Host-visible requests get no second try, because
    // make_buffer maps that memory and could not do so with an arbitrary type.
    if (!type && (flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
        type = core.memory_type(req.memoryTypeBits, 0);
    }
    if (!type) return fail(type.error());
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = req.size;
    info.memoryTypeIndex = *type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult r = vkAllocateMemory(core.device, &info, nullptr, &memory);
    if (r != VK_SUCCESS) return fail("Failed to allocate GPU memory: " + result_name(r));
    return memory;
}

// Shared by create_buffer and create_staging: creates the handle, allocates and binds memory, and
// maps it if host_visible is set. It does no checks on size or usage and leaves label_, size_ and
// usage_ unset, so callers validate first and fill in those fields when they need them.
std::expected<std::shared_ptr<BufferImpl>, std::string> make_buffer(const std::shared_ptr<DeviceCore>& core,
                                                                    const std::string& label, std::uint64_t size,
                                                                    VkBufferUsageFlags usage, bool host_visible) {
    auto buffer = std::make_shared<BufferImpl>();
    buffer->core = core;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult r = vkCreateBuffer(core->device, &info, nullptr, &buffer->buffer);
    if (r != VK_SUCCESS) return fail(fmt::format("Failed to create buffer \"{}\": {}", label, result_name(r)));
    VkMemoryRequirements req;
    // The driver may ask for more bytes than info.size and restricts the usable memory types, so
    // the requirements have to be read from the created buffer before anything is allocated.
    vkGetBufferMemoryRequirements(core->device, buffer->buffer, &req);
    // Coherent memory makes CPU writes visible to the device without vkFlushMappedMemoryRanges,
    // which is why create_staging can simply memcpy into it. Dropping that flag would call for
    // explicit flushes.
    auto memory = allocate(*core, req,
                           host_visible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                                        : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!memory) return fail(fmt::format("Failed to create buffer \"{}\": {}", label, memory.error()));
    buffer->memory = *memory;
    vkBindBufferMemory(core->device, buffer->buffer, buffer->memory, 0);
    if (host_visible) {
        // The mapping stays in place after this function, so buffer->mapped can be used directly
        // later. For device-local buffers it is not set here, and they are filled through
        // write_buffer instead.
        r = vkMapMemory(core->device, buffer->memory, 0, VK_WHOLE_SIZE, 0, &buffer->mapped);
        if (r != VK_SUCCESS) return fail(fmt::format("Failed to map buffer \"{}\": {}", label, result_name(r)));
    }
    core->name_object(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(buffer->buffer), label);
    return buffer;
}

// The switch lists each mode without a default label, so a compiler can warn when an enumerator is
// added. The return after it is reached just for values outside the listed ones; the other
// translations below follow the same pattern.
VkSamplerAddressMode to_vk(AddressMode m) {
    switch (m) {
        case AddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    }
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

VkFilter to_vk(FilterMode m) { return m == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

// Src and Dst use the colour channel by channel, while the Alpha variants apply the single alpha
// value to all channels. Constant and OneMinusConstant read the blend constants, which
// create_render_pipeline declares as dynamic state, so they come from the command buffer and not
// from the pipeline.
VkBlendFactor to_vk(BlendFactor f) {
    switch (f) {
        case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
        case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
        case BlendFactor::Src: return VK_BLEND_FACTOR_SRC_COLOR;
        case BlendFactor::OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
        case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case BlendFactor::Dst: return VK_BLEND_FACTOR_DST_COLOR;
        case BlendFactor::OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
        case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        case BlendFactor::Constant: return VK_BLEND_FACTOR_CONSTANT_COLOR;
        case BlendFactor::OneMinusConstant: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    }
    return VK_BLEND_FACTOR_ONE;
}

VkBlendOp to_vk(BlendOperation o) {
    switch (o) {
        case BlendOperation::Add: return VK_BLEND_OP_ADD;
        case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
        case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
        case BlendOperation::Min: return VK_BLEND_OP_MIN;
        case BlendOperation::Max: return VK_BLEND_OP_MAX;
    }
    return VK_BLEND_OP_ADD;
}

VkFormat to_vk(VertexFormat f) {
    switch (f) {
        case VertexFormat::Float32: return VK_FORMAT_R32_SFLOAT;
        case VertexFormat::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
        case VertexFormat::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
        case VertexFormat::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    }
    return VK_FORMAT_UNDEFINED;
}

// Bytes taken by one attribute, at 4 per float component: Float32x3 gives 12. It has to agree with
// the VkFormat chosen by to_vk(VertexFormat), so a new format needs a case in both switches.
std::uint64_t vertex_format_size(VertexFormat f) {
    switch (f) {
        case VertexFormat::Float32: return 4;
        case VertexFormat::Float32x2: return 8;
        case VertexFormat::Float32x3: return 12;
        case VertexFormat::Float32x4: return 16;
    }
    return 0;
}

VkShaderStageFlags to_vk_stages(std::uint32_t stages) {
    VkShaderStageFlags out = 0;
    if ((stages & ShaderStage::VERTEX) != 0) out |= VK_SHADER_STAGE_VERTEX_BIT;
    if ((stages & ShaderStage::FRAGMENT) != 0) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
    return out;
}

// The set layout, the pool sizes and the descriptor writes all take their type from here. Vulkan
// requires the three to agree, so a dynamic uniform buffer must not be treated as a plain one in
// any of them.
VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e) {
    switch (e.type) {
        case BindingType::UniformBuffer:
            return e.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        case BindingType::Texture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        case BindingType::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    }
    return VK_DESCRIPTOR_TYPE_SAMPLER;
}

// Puts a layout's binding type in the terms of the SPIR-V reflection, so that check_stage can
// compare the two. None of the listed types maps to Other, so a shader resource of that kind
// matches no layout entry and its pipeline is refused.
spirv::ResourceKind resource_kind(BindingType t) {
    switch (t) {
        case BindingType::UniformBuffer: return spirv::ResourceKind::UniformBuffer;
        case BindingType::Texture: return spirv::ResourceKind::Texture;
        case BindingType::Sampler: return spirv::ResourceKind::Sampler;
    }
    return spirv::ResourceKind::Other;
}

}  // namespace

// ---- buffers -----------------------------------------------------------------------------------

std::expected<std::shared_ptr<Buffer>, std::string> create_buffer(const std::shared_ptr<DeviceCore>& core,
                                                                  const BufferDescriptor& desc) {
    // Every check comes before any Vulkan call, so a refused descriptor leaves nothing to release.
    // The limit check also keeps the size far enough from the top of the 64-bit range for the
    // rounding further down, given any realistic device limit.
    if (desc.mapped_at_creation) return fail(fmt::format("Buffer \"{}\": mapping at creation is not supported", desc.label));
    if (desc.size == 0) return fail(fmt::format("Buffer \"{}\" has a size of 0", desc.label));
    if (desc.size > core->limits.max_buffer_size) {
        return fail(fmt::format("Buffer \"{}\" of {} bytes exceeds the device's limit of {}", desc.label, desc.size,
                                core->limits.max_buffer_size));
    }
    if (desc.usage == 0) return fail(fmt::format("Buffer \"{}\" has no usage", desc.label));
    // The translated bits go to the driver alone. The caller's own bits are kept in usage_, and
    // those are what write_buffer and create_bind_group test later.
    VkBufferUsageFlags usage = 0;
    if ((desc.usage & BufferUsage::COPY_SRC) != 0) usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if ((desc.usage & BufferUsage::COPY_DST) != 0) usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if ((desc.usage & BufferUsage::INDEX) != 0) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if ((desc.usage & BufferUsage::VERTEX) != 0) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if ((desc.usage & BufferUsage::UNIFORM) != 0) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    // Sizes are rounded up to 4 bytes, as copies need.
    auto buffer = make_buffer(core, desc.label, (desc.size + 3) & ~std::uint64_t{3}, usage, false);
    // Only the storage is rounded. A buffer requested with 10 bytes occupies 12 but still reports
    // a size of 10, so bounds checks work with what the caller asked for.
    if (!buffer) return fail(buffer.error());
    (*buffer)->label_ = desc.label;
    (*buffer)->size_ = desc.size;
    (*buffer)->usage_ = desc.usage;
    return std::shared_ptr<Buffer>(*buffer);
}

std::expected<std::shared_ptr<BufferImpl>, std::string> create_staging(const std::shared_ptr<DeviceCore>& core,
                                                                       const void* data, std::uint64_t size) {
    // Vulkan forbids buffers of size 0, so an empty request still gets 4 bytes. Both transfer
    // directions are enabled, which lets the buffer be the source or the destination of a copy.
    auto buffer = make_buffer(core, "Staging", std::max<std::uint64_t>(size, 4),
                              VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
    if (!buffer) return buffer;
    // With null data the buffer is returned with its contents unset, which suits a caller that
    // wants the memory to be written later.
    if (data != nullptr && size > 0) std::memcpy((*buffer)->mapped, data, size);
    return buffer;
}

std::expected<void, std::string> write_buffer(const std::shared_ptr<DeviceCore>& core,
                                              const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                              std::span<const std::byte> data) {
    if (!buffer) return fail("write_buffer: no buffer");
    // The downcast is unchecked: the buffer must have been made by this Vulkan layer, as
    // create_buffer does. The same holds for the other static casts from public types to Impl
    // types in the functions below.
    auto& b = static_cast<BufferImpl&>(*buffer);
    if ((b.usage() & BufferUsage::COPY_DST) == 0) {
        return fail(fmt::format("write_buffer: buffer \"{}\" lacks COPY_DST usage", b.label()));
    }
    // Vulkan's vkCmdUpdateBuffer demands a 4-byte multiple for both values. The rule is applied to
    // large writes too, so whether a call is accepted does not depend on which path its size
    // selects.
    if (offset % 4 != 0 || data.size() % 4 != 0) {
        return fail(fmt::format("write_buffer: offset {} and size {} must be multiples of 4", offset, data.size()));
    }
    // The offset is tested first so that the subtraction cannot wrap, and offset plus size is
    // never computed because that sum could overflow. For a 16-byte buffer, 8 bytes at offset 12
    // fail since 8 > 4, while 4 bytes there fit exactly.
    if (offset > b.size() || data.size() > b.size() - offset) {
        return fail(fmt::format("write_buffer: {} bytes at offset {} overrun buffer \"{}\" of {} bytes", data.size(),
                                offset, b.label(), b.size()));
    }
    // An empty write returns after the checks, so a bad offset is still reported, and before any
    // recording, because Vulkan does not accept updates or copies of zero bytes.
    if (data.empty()) return {};
    // 65536 bytes is the most that vkCmdUpdateBuffer takes, and exactly that size is still allowed
    // here. Anything larger goes through a staging buffer and a recorded copy.
    if (data.size() <= 65536) {
        // Small writes (uniforms, quads) travel inside the command buffer itself.
        std::lock_guard lock(core->mutex);
        // uploads_locked is called with core->mutex held, and the lock stays until the command is
        // recorded and the buffer added to upload_keep. Command buffers must not be recorded from
        // two threads at once, so the lock cannot be released in between.
        auto cmd = core->uploads_locked();
        if (!cmd) return fail(cmd.error());
        vkCmdUpdateBuffer(*cmd, b.buffer, offset, data.size(), data.data());
        // The command refers to the buffer by its raw handle, which Vulkan does not keep alive.
        // This reference stops the buffer from being destroyed if the caller drops it while the
        // upload is still pending.
        core->upload_keep.push_back(buffer);
        return {};
    }
    // Allocating and filling the staging buffer may take a while for large data, so it is done
    // before the mutex is taken. The lock then covers just the recording.
    auto staging = create_staging(core, data.data(), data.size());
    if (!staging) return fail(staging.error());
    std::lock_guard lock(core->mutex);
    auto cmd = core->uploads_locked();
    if (!cmd) return fail(cmd.error());
    // The fields are source offset, destination offset and size: the staging buffer is read from
    // its start, and the caller's offset applies to the destination.
    VkBufferCopy region{0, offset, data.size()};
    vkCmdCopyBuffer(*cmd, (*staging)->buffer, b.buffer, 1, &region);
    // The copy reads one buffer and writes the other when it runs, so both have to outlive this
    // call. The staging buffer has no other owner, and moving it here hands over its last
    // reference.
    core->upload_keep.push_back(std::move(*staging));
    core->upload_keep.push_back(buffer);
    return {};
}

// ---- textures and samplers ---------------------------------------------------------------------

std::expected<std::shared_ptr<Texture>, std::string> create_texture(const std::shared_ptr<DeviceCore>& core,
                                                                    const TextureDescriptor& desc,
                                                                    VkImageUsageFlags extra_usage) {
    // This limit applies to each side separately, not to the pixel count. As in create_buffer, the
    // whole descriptor is checked before the first Vulkan call.
    const std::uint32_t limit = core->limits.max_texture_dimension_2d;
    if (desc.dimension != TextureDimension::D2) return fail(fmt::format("Texture \"{}\": only 2D textures are supported", desc.label));
    if (desc.size.width == 0 || desc.size.height == 0) {
        return fail(fmt::format("Texture \"{}\" of {}x{} pixels is empty", desc.label, desc.size.width, desc.size.height));
    }
    if (desc.size.width > limit || desc.size.height > limit) {
        return fail(fmt::format("Texture \"{}\" of {}x{} pixels exceeds the device's limit of {} pixels a side",
                                desc.label, desc.size.width, desc.size.height, limit));
    }
    // These three are fixed at 1 because the image below is created with one layer, one mip level
    // and one sample. Supporting more means changing those fields together with this check.
    if (desc.depth_or_array_layers != 1 || desc.mip_level_count != 1 || desc.sample_count != 1) {
        return fail(fmt::format("Texture \"{}\": only one layer, one mip level and one sample are supported", desc.label));
    }
    if (desc.usage == 0) return fail(fmt::format("Texture \"{}\" has no usage", desc.label));
    // Repeating the texture's own format is harmless and accepted. A different one is refused,
    // since the image is created without the mutable-format flag that Vulkan needs for views in
    // other formats.
    for (TextureFormat f : desc.view_formats) {
        if (f != desc.format) return fail(fmt::format("Texture \"{}\": other view formats are not supported", desc.label));
    }
    // The extra bits reach the Vulkan image but are not added to usage_. Checks against the public
    // usage, such as the one for TEXTURE_BINDING in create_bind_group, therefore see just what the
    // caller asked for.
    VkImageUsageFlags usage = extra_usage;
    if ((desc.usage & TextureUsage::COPY_SRC) != 0) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if ((desc.usage & TextureUsage::COPY_DST) != 0) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if ((desc.usage & TextureUsage::TEXTURE_BINDING) != 0) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if ((desc.usage & TextureUsage::RENDER_ATTACHMENT) != 0) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

    auto tex = std::make_shared<TextureImpl>();
    tex->core = core;
    tex->vk_format = to_vk(desc.format);
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = tex->vk_format;
    info.extent = {desc.size.width, desc.size.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The image starts with undefined contents and in no usable layout, so a layout transition has
    // to be recorded before its first use. create_bind_group, for example, declares that sampled
    // textures will be in SHADER_READ_ONLY_OPTIMAL.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult r = vkCreateImage(core->device, &info, nullptr, &tex->image);
    if (r != VK_SUCCESS) return fail(fmt::format("Failed to create texture \"{}\": {}", desc.label, result_name(r)));
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(core->device, tex->image, &req);
    auto memory = allocate(*core, req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!memory) {
        // The image has no memory at this point, so it is destroyed here by hand. Clearing the
        // handle afterwards keeps tex from carrying a destroyed image when it goes out of scope.
        vkDestroyImage(core->device, tex->image, nullptr);
        tex->image = VK_NULL_HANDLE;
        return fail(fmt::format("Failed to create texture \"{}\": {}", desc.label, memory.error()));
    }
    tex->memory = *memory;
    vkBindImageMemory(core->device, tex->image, tex->memory, 0);
    core->name_object(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<std::uint64_t>(tex->image), desc.label);
    tex->label_ = desc.label;
    tex->width_ = desc.size.width;
    tex->height_ = desc.size.height;
    tex->format_ = desc.format;
    tex->usage_ = desc.usage;
    return std::shared_ptr<Texture>(tex);
}

std::expected<std::shared_ptr<Sampler>, std::string> create_sampler(const std::shared_ptr<DeviceCore>& core,
                                                                    const SamplerDescriptor& desc) {
    // The comparisons are negated so that NaN is refused as well: each comparison with NaN is
    // false, which makes its negation true. A clamp of 0..32 passes, as does an equal pair such as
    // 2..2, while 3..1 fails.
    if (!(desc.lod_min_clamp >= 0.0f) || !(desc.lod_max_clamp >= desc.lod_min_clamp)) {
        return fail(fmt::format("Sampler \"{}\": the level-of-detail clamp {}..{} is invalid", desc.label,
                                desc.lod_min_clamp, desc.lod_max_clamp));
    }
    if (desc.anisotropy_clamp != 1) return fail(fmt::format("Sampler \"{}\": anisotropy is not supported", desc.label));
    auto s = std::make_shared<SamplerImpl>();
    s->core = core;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = to_vk(desc.mag_filter);
    info.minFilter = to_vk(desc.min_filter);
    // Vulkan has a separate enum for filtering between mip levels, so the to_vk overload for
    // FilterMode, which returns a VkFilter, cannot be used here.
    info.mipmapMode = desc.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = to_vk(desc.address_mode_u);
    info.addressModeV = to_vk(desc.address_mode_v);
    info.addressModeW = to_vk(desc.address_mode_w);
    info.minLod = desc.lod_min_clamp;
    info.maxLod = desc.lod_max_clamp;
    // anisotropyEnable stays false from the zero initialisation, in line with the check above that
    // accepts a clamp of 1 alone.
    info.maxAnisotropy = 1.0f;
    VkResult r = vkCreateSampler(core->device, &info, nullptr, &s->sampler);
    if (r != VK_SUCCESS) return fail(fmt::format("Failed to create sampler \"{}\": {}", desc.label, result_name(r)));
    core->name_object(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<std::uint64_t>(s->sampler), desc.label);
    s->label_ = desc.label;
    return std::shared_ptr<Sampler>(s);
}

// ---- layouts and bind groups -------------------------------------------------------------------

std::expected<std::shared_ptr<BindGroupLayout>, std::string> create_bind_group_layout(
    const std::shared_ptr<DeviceCore>& core, const BindGroupLayoutDescriptor& desc) {
    if (desc.entries.size() > core->limits.max_bindings_per_bind_group) {
        return fail(fmt::format("Bind group layout \"{}\" has too many entries", desc.label));
    }
    // A sorted copy is made because the descriptor is const. Ascending order puts duplicates side
    // by side for the check in the loop, and it also fixes the order in which create_bind_group
    // collects its dynamic buffers.
    std::vector<BindGroupLayoutEntry> entries = desc.entries;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.binding < b.binding; });
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::uint32_t dynamic = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // After sorting, equal bindings are neighbours, so comparing with the previous entry is
        // enough. Bindings 2, 0, 2 become 0, 2, 2, and the third entry is reported.
        if (i > 0 && entries[i - 1].binding == e.binding) {
            return fail(fmt::format("Bind group layout \"{}\" repeats binding {}", desc.label, e.binding));
        }
        // The mask clears the vertex and fragment bits, so anything left over is a stage this
        // layer does not handle. to_vk_stages would silently drop such a bit, hence the refusal
        // here.
        if (e.visibility == 0 || (e.visibility & ~(ShaderStage::VERTEX | ShaderStage::FRAGMENT)) != 0) {
            return fail(fmt::format("Bind group layout \"{}\": binding {} has no valid visibility", desc.label, e.binding));
        }
        if (e.type == BindingType::Texture && e.multisampled) {
            return fail(fmt::format("Bind group layout \"{}\": multisampled textures are not supported", desc.label));
        }
        if (e.type == BindingType::UniformBuffer && e.has_dynamic_offset) ++dynamic;
        VkDescriptorSetLayoutBinding b{};
        b.binding = e.binding;
        b.descriptorType = descriptor_type(e);
        b.descriptorCount = 1;
        b.stageFlags = to_vk_stages(e.visibility);
        bindings.push_back(b);
    }
    if (dynamic > core->limits.max_dynamic_uniform_buffers_per_pipeline_layout) {
        return fail(fmt::format("Bind group layout \"{}\" has too many dynamic uniform buffers", desc.label));
    }
    auto layout = std::make_shared<BindGroupLayoutImpl>();
    layout->core = core;
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkResult r = vkCreateDescriptorSetLayout(core->device, &info, nullptr, &layout->layout);
    if (r != VK_SUCCESS) return fail(fmt::format("Failed to create bind group layout \"{}\": {}", desc.label, result_name(r)));
    core->name_object(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<std::uint64_t>(layout->layout), desc.label);
    layout->label_ = desc.label;
    // The sorted entries are kept for create_bind_group, which matches resources against them, and
    // for check_stage, which compares them with what the shaders use.
    layout->entries_ = std::move(entries);
    layout->dynamic_count = dynamic;
    return std::shared_ptr<BindGroupLayout>(layout);
}

std::expected<std::shared_ptr<BindGroup>, std::string> create_bind_group(const std::shared_ptr<DeviceCore>& core,
                                                                         const BindGroupDescriptor& desc) {
    if (!desc.layout) return fail(fmt::format("Bind group \"{}\" has no layout", desc.label));
    auto layout = std::static_pointer_cast<BindGroupLayoutImpl>(desc.layout);
    const auto& entries = layout->entries();
    // Binding numbers within a layout are unique, so equal counts together with a match for each
    // layout entry in the loop below rule out both surplus and repeated entries in the descriptor.
    if (desc.entries.size() != entries.size()) {
        return fail(fmt::format("Bind group \"{}\" has {} entries, its layout \"{}\" {}", desc.label, desc.entries.size(),
                                layout->label(), entries.size()));
    }
    auto group = std::make_shared<BindGroupImpl>();
    group->core = core;
    group->layout = layout;

    // Each group has its own pool, sized for exactly one set. A layout with two textures, one
    // sampler and one uniform buffer gives three pool sizes, with counts of 2, 1 and 1.
    std::map<VkDescriptorType, std::uint32_t> counts;
    for (const auto& e : entries) counts[descriptor_type(e)]++;
    std::vector<VkDescriptorPoolSize> sizes;
    for (auto [type, n] : counts) sizes.push_back({type, n});
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    pool_info.pPoolSizes = sizes.data();

    // Keeps a descriptor write next to the info structure it points to. Vulkan takes those
    // structures by pointer, so they need storage that lasts until vkUpdateDescriptorSets; just
    // one of buffer and image is used per binding.
    struct Pending {
        VkWriteDescriptorSet write;
        VkDescriptorBufferInfo buffer;
        VkDescriptorImageInfo image;
    };
    // The vector gets its full size up front and does not grow later, so the addresses of its
    // elements, which are stored in the writes, stay valid.
    std::vector<Pending> writes(entries.size());
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BindGroupLayoutEntry& le = entries[i];
        // Resources are found by binding number, so the caller's order does not matter. A linear
        // search is enough for the few entries of a group.
        auto it = std::find_if(desc.entries.begin(), desc.entries.end(),
                               [&](const BindGroupEntry& e) { return e.binding == le.binding; });
        if (it == desc.entries.end() || !seen.insert(le.binding).second) {
            return fail(fmt::format("Bind group \"{}\" lacks binding {} of its layout", desc.label, le.binding));
        }
        Pending& p = writes[i];
        p.write = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        p.write.dstBinding = le.binding;
        p.write.descriptorCount = 1;
        p.write.descriptorType = descriptor_type(le);
        switch (le.type) {
            case BindingType::UniformBuffer: {
                const auto* b = std::get_if<BufferBinding>(&it->resource);
                if (b == nullptr || !b->buffer) return fail(fmt::format("Bind group \"{}\": binding {} needs a buffer", desc.label, le.binding));
                auto& buf = static_cast<BufferImpl&>(*b->buffer);
                if ((buf.usage() & BufferUsage::UNIFORM) == 0) {
                    return fail(fmt::format("Bind group \"{}\": buffer \"{}\" lacks UNIFORM usage", desc.label, buf.label()));
                }
                // The device demands aligned uniform offsets: with an alignment of 256, offset 512
                // is accepted and 100 is not. Requiring the offset to lie inside the buffer also
                // keeps the subtractions below from wrapping.
                if (b->offset % core->limits.min_uniform_buffer_offset_alignment != 0 || b->offset >= buf.size()) {
                    return fail(fmt::format("Bind group \"{}\": offset {} into buffer \"{}\" is invalid", desc.label, b->offset, buf.label()));
                }
                // Without an explicit size, the binding covers the rest of the buffer: offset 256
                // into 1024 bytes gives 768. The result must still fit the device's limit, so a
                // large buffer may need an explicit size, and it must reach the layout's minimum.
                std::uint64_t range = b->size.value_or(buf.size() - b->offset);
                if (range == 0 || range > buf.size() - b->offset || range > core->limits.max_uniform_buffer_binding_size ||
                    range < le.min_binding_size) {
                    return fail(fmt::format("Bind group \"{}\": a binding of {} bytes of buffer \"{}\" is invalid", desc.label, range, buf.label()));
                }
                p.buffer = {buf.buffer, b->offset, range};
                p.write.pBufferInfo = &p.buffer;
                // The loop follows ascending binding numbers, so dynamics has the order in which
                // Vulkan expects the dynamic offsets of a set. The buffer size, base offset and
                // range are what is needed to tell whether a dynamic offset stays inside the
                // buffer.
                if (le.has_dynamic_offset) group->dynamics.push_back({buf.size(), b->offset, range});
                group->resources.push_back(b->buffer);
                break;
            }
            case BindingType::Texture: {
                const auto* v = std::get_if<std::shared_ptr<TextureView>>(&it->resource);
                if (v == nullptr || !*v) return fail(fmt::format("Bind group \"{}\": binding {} needs a texture view", desc.label, le.binding));
                auto& view = static_cast<TextureViewImpl&>(**v);
                if ((view.impl().usage() & TextureUsage::TEXTURE_BINDING) == 0) {
                    return fail(fmt::format("Bind group \"{}\": texture \"{}\" lacks TEXTURE_BINDING usage", desc.label, view.impl().label()));
                }
                // The layout named here is a promise to the driver: the image must really be in it
                // whenever a shader reads it through this set.
                p.image = {VK_NULL_HANDLE, view.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
                p.write.pImageInfo = &p.image;
                // textures holds plain pointers for quick access to the bound images, while the
                // shared reference to the view goes into resources on the next line.
                group->textures.push_back(&view.impl());
                group->resources.push_back(*v);
                break;
            }
            case BindingType::Sampler: {
                const auto* s = std::get_if<std::shared_ptr<Sampler>>(&it->resource);
                if (s == nullptr || !*s) return fail(fmt::format("Bind group \"{}\": binding {} needs a sampler", desc.label, le.binding));
                // Images and samplers are separate descriptors here, so the view and layout fields
                // are not used for a sampler and are left empty.
                p.image = {static_cast<SamplerImpl&>(**s).sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
                p.write.pImageInfo = &p.image;
                group->resources.push_back(*s);
                break;
            }
        }
    }
    // The pool is created after the loop has accepted all resources, so a bad descriptor never
    // costs a Vulkan object.
    VkResult r = vkCreateDescriptorPool(core->device, &pool_info, nullptr, &group->pool);
    if (r != VK_SUCCESS) return fail(fmt::format("Failed to create bind group \"{}\": {}", desc.label, result_name(r)));
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = group->pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout->layout;
    r = vkAllocateDescriptorSets(core->device, &alloc, &group->set);
    if (r != VK_SUCCESS) return fail(fmt::format("Failed to create bind group \"{}\": {}", desc.label, result_name(r)));
    std::vector<VkWriteDescriptorSet> vk_writes;
    // The set handle exists only now, so dstSet is filled in at this point. vk_writes holds copies
    // of the write structures, yet their pointers still lead into writes, which must therefore
    // stay alive until the update call.
    for (Pending& p : writes) {
        p.write.dstSet = group->set;
        if (p.write.pBufferInfo != nullptr) p.write.pBufferInfo = &p.buffer;
        if (p.write.pImageInfo != nullptr) p.write.pImageInfo = &p.image;
        vk_writes.push_back(p.write);
    }
    vkUpdateDescriptorSets(core->device, static_cast<std::uint32_t>(vk_writes.size()), vk_writes.data(), 0, nullptr);
    core->name_object(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<std::uint64_t>(group->set), desc.label);
    group->label_ = desc.label;
    return std::shared_ptr<BindGroup>(group);
}

std::expected<std::shared_ptr<PipelineLayout>, std::string> create_pipeline_layout(
    const std::shared_ptr<DeviceCore>& core, const PipelineLayoutDescriptor& desc) {
    if (desc.bind_group_layouts.size() > core->limits.max_bind_groups) {
        return fail(fmt::format("Pipeline layout \"{}\" has more than {} bind groups", desc.label, core->limits.max_bind_groups));
    }
    auto layout = std::make_shared<PipelineLayoutImpl>();
    layout->core = core;
    std::vector<VkDescriptorSetLayout> sets;
    // A layout's position in the list becomes its group number, which shaders use as the set
    // index. An empty slot is refused because skipping it would shift the numbers of all groups
    // after it.
    for (const auto& g : desc.bind_group_layouts) {
        if (!g) return fail(fmt::format("Pipeline layout \"{}\" has an empty bind group slot", desc.label));
        auto impl = std::static_pointer_cast<BindGroupLayoutImpl>(g);
        sets.push_back(impl->layout);
        // The shared references are kept because check_stage looks up entries through
        // layout.groups by set number, well after the descriptor is gone.
        layout->groups.push_back(std::move(impl));
    }
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    VkResult r = vkCreatePipelineLayout(core->device, &info, nullptr, &layout->layout);
    if (r != VK_SUCCESS) return fail(fmt::format("Failed to create pipeline layout \"{}\": {}", desc.label, result_name(r)));
    core->name_object(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<std::uint64_t>(layout->layout), desc.label);
    layout->label_ = desc.label;
    return std::shared_ptr<PipelineLayout>(layout);
}

// ---- shaders and pipelines ---------------------------------------------------------------------

std::expected<std::shared_ptr<ShaderModule>, std::string> create_shader_module(
    const std::shared_ptr<DeviceCore>& core, std::string label, std::span<const std::byte> spirv) {
    if (spirv.empty() || spirv.size() % 4 != 0) {
        return fail(fmt::format("Shader module \"{}\": {} bytes are not SPIR-V code", label, spirv.size()));
    }
    // The byte span need not be aligned for 32-bit access, which both the SPIR-V check and pCode
    // require, so the code is copied into a vector of words. Vulkan does not need that vector once
    // the module exists.
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());
    // The check yields the module's interface: its entry points, bindings and input locations.
    // Keeping this lets create_render_pipeline find mismatches later without parsing the code
    // again.
    auto interface = spirv::check(words);
    if (!interface) return fail(fmt::format("Shader module \"{}\": {}", label, interface.error()));
    auto module = std::make_shared<ShaderModuleImpl>();
    module->core = core;
    module->interface = std::move(*interface);
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize counts bytes although pCode points to words: 100 words are passed as 400.
    info.codeSize = spirv.size();
    info.pCode = words.data();
    VkResult r = vkCreateShaderModule(core->device, &info, nullptr, &module->module);
    if (r != VK_SUCCESS) return fail(fmt::format("Failed to create shader module \"{}\": {}", label, result_name(r)));
    core->name_object(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(module->module), label);
    module->label_ = std::move(label);
    return std::shared_ptr<ShaderModule>(module);
}

namespace {

// Confirms that the module has the named entry point for the given stage and that the pipeline
// layout offers each resource the module declares. It reads the interface stored by
// create_shader_module, so a mismatch gives a message naming the group and binding before the
// driver is asked.
std::expected<void, std::string> check_stage(const RenderPipelineDescriptor& desc, const ShaderModuleImpl& module,
                                             const std::string& entry, std::uint32_t model,
                                             const PipelineLayoutImpl& layout, std::uint32_t stage_bit) {
    // Name and execution model must both match, since SPIR-V allows a vertex and a fragment entry
    // point to share a name within one module.
    bool found = std::any_of(module.interface.entry_points.begin(), module.interface.entry_points.end(),
                             [&](const spirv::EntryPoint& e) { return e.name == entry && e.execution_model == model; });
    if (!found) {
        return fail(fmt::format("Render pipeline \"{}\": shader module \"{}\" has no {} entry point \"{}\"", desc.label,
                                module.label(), model == spirv::MODEL_VERTEX ? "vertex" : "fragment", entry));
    }
    // The bindings belong to the module as a whole, not to a single entry point. If one module
    // serves both stages, each of its bindings is checked for both and so must be visible to both.
    for (const spirv::Binding& b : module.interface.bindings) {
        const BindGroupLayoutEntry* match = nullptr;
        // A set number beyond the layout's groups leaves match null, so it ends in the same error
        // as a missing binding, without an out-of-range access.
        if (b.set < layout.groups.size()) {
            for (const auto& e : layout.groups[b.set]->entries()) {
                if (e.binding == b.binding) match = &e;
            }
        }
        if (match == nullptr) {
            return fail(fmt::format("Render pipeline \"{}\": shader module \"{}\" uses group {} binding {}, which its layout lacks",
                                    desc.label, module.label(), b.set, b.binding));
        }
        // The kind must agree and the entry must be visible to the stage being checked. A texture
        // declared for the fragment stage alone is refused if the vertex module uses it.
        if (resource_kind(match->type) != b.kind || (match->visibility & stage_bit) == 0) {
            return fail(fmt::format("Render pipeline \"{}\": group {} binding {} does not match shader module \"{}\"",
                                    desc.label, b.set, b.binding, module.label()));
        }
    }
    return {};
}

}  // namespace

std::expected<std::shared_ptr<RenderPipeline>, std::string> create_render_pipeline(
    const std::shared_ptr<DeviceCore>& core, const RenderPipelineDescriptor& desc) {
    if (!desc.layout) return fail(fmt::format("Render pipeline \"{}\" has no layout", desc.label));
    if (!desc.vertex.module || !desc.fragment.module) {
        return fail(fmt::format("Render pipeline \"{}\" lacks a shader module", desc.label));
    }
    // One target is a fixed assumption further down, where targets[0] is read and a single blend
    // attachment and colour format are passed on.
    if (desc.fragment.targets.size() != 1) {
        return fail(fmt::format("Render pipeline \"{}\": exactly one colour target is supported", desc.label));
    }
    if (desc.sample_count != 1 || desc.alpha_to_coverage) {
        return fail(fmt::format("Render pipeline \"{}\": multisampling is not supported", desc.label));
    }
    if (desc.vertex.buffers.size() > core->limits.max_vertex_buffers) {
        return fail(fmt::format("Render pipeline \"{}\" has too many vertex buffers", desc.label));
    }
    auto layout = std::static_pointer_cast<PipelineLayoutImpl>(desc.layout);
    auto& vs = static_cast<ShaderModuleImpl&>(*desc.vertex.module);
    auto& fs = static_cast<ShaderModuleImpl&>(*desc.fragment.module);
    // Both stages are checked against the same layout. This has to come before the stage
    // structures are filled, since a wrong entry point name handed to the driver is invalid use
    // and need not give an error code.
    if (auto ok = check_stage(desc, vs, desc.vertex.entry_point, spirv::MODEL_VERTEX, *layout, ShaderStage::VERTEX); !ok) {
        return fail(ok.error());
    }
    if (auto ok = check_stage(desc, fs, desc.fragment.entry_point, spirv::MODEL_FRAGMENT, *layout, ShaderStage::FRAGMENT); !ok) {
        return fail(ok.error());
    }

    std::vector<VkVertexInputBindingDescription> vbindings;
    std::vector<VkVertexInputAttributeDescription> vattributes;
    // Collects the shader locations across all vertex buffers, because a location may be given
    // once per pipeline and not once per buffer. The set is then compared with what the vertex
    // shader reads.
    std::set<std::uint32_t> locations;
    auto pipeline = std::make_shared<RenderPipelineImpl>();
    for (std::uint32_t slot = 0; slot < desc.vertex.buffers.size(); ++slot) {
        const VertexBufferLayout& b = desc.vertex.buffers[slot];
        // A stride of 0 passes and makes every vertex read the same data. The limit check also
        // ensures that the later narrowing to 32 bits loses nothing, as the limit is far below
        // that range on real devices.
        if (b.array_stride > core->limits.max_vertex_buffer_array_stride || b.array_stride % 4 != 0) {
            return fail(fmt::format("Render pipeline \"{}\": vertex stride {} is invalid", desc.label, b.array_stride));
        }
        vbindings.push_back({slot, static_cast<std::uint32_t>(b.array_stride),
                             b.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
        // Both lists are indexed by buffer slot, so they must grow together, once per turn of the
        // loop. They keep the layout facts with the pipeline after the descriptor is gone.
        pipeline->vertex_strides.push_back(b.array_stride);
        pipeline->per_instance.push_back(b.step_mode == VertexStepMode::Instance);
        for (const VertexAttribute& a : b.attributes) {
            if (a.offset + vertex_format_size(a.format) > std::max<std::uint64_t>(b.array_stride, 2048) ||
                a.shader_location >= core->limits.max_vertex_attributes || !locations.insert(a.shader_location).second) {
                return fail(fmt::format("Render pipeline \"{}\": vertex attribute at location {} is invalid", desc.label,
                                        a.shader_location));
            }
            vattributes.push_back({a.shader_location, slot, to_vk(a.format), static_cast<std::uint32_t>(a.offset)});
        }
    }
    // The test runs one way: an input without a vertex attribute is an error, while an attribute
    // that the shader does not read is allowed.
    for (std::uint32_t loc : vs.interface.input_locations) {
        if (!locations.contains(loc)) {
            return fail(fmt::format("Render pipeline \"{}\": the vertex shader reads location {}, which no vertex buffer gives",
                                    desc.label, loc));
        }
    }

    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs.module;
    // The entry point names are borrowed from desc, and the create structures below point to
    // locals of this function. Vulkan reads them during the create call, so they need to live no
    // longer than that.
    stages[0].pName = desc.vertex.entry_point.c_str();
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs.module;
    stages[1].pName = desc.fragment.entry_point.c_str();

    VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex_input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(vbindings.size());
    vertex_input.pVertexBindingDescriptions = vbindings.data();
    vertex_input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(vattributes.size());
    vertex_input.pVertexAttributeDescriptions = vattributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = desc.primitive.topology == PrimitiveTopology::TriangleStrip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP
                                                                                    : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // The counts are required although the viewport and scissor themselves are dynamic. Their
    // pointers stay null, and the values come from the command buffer.
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = desc.primitive.cull_mode == CullMode::Back    ? VK_CULL_MODE_BACK_BIT
                      : desc.primitive.cull_mode == CullMode::Front ? VK_CULL_MODE_FRONT_BIT
                                                                    : VK_CULL_MODE_NONE;
    // The viewport is flipped (y up in clip space), which turns the winding seen in framebuffer
    // space around; Vulkan's counter-clockwise then matches WebGPU's.
    raster.frontFace = desc.primitive.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    // Copied into a local of Vulkan's mask type so that its address can be passed. With one sample
    // per pixel just the lowest bit matters, and a mask with that bit clear writes nothing.
    VkSampleMask mask = desc.sample_mask;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    multisample.pSampleMask = &mask;

    const ColorTargetState& target = desc.fragment.targets[0];
    // Zero initialisation leaves blending off and the write mask empty. A target without a blend
    // state therefore overwrites the old colour, but the write mask still has to be built below,
    // or nothing would be written.
    VkPipelineColorBlendAttachmentState blend{};
    if (target.blend) {
        blend.blendEnable = VK_TRUE;
        blend.srcColorBlendFactor = to_vk(target.blend->color.src_factor);
        blend.dstColorBlendFactor = to_vk(target.blend->color.dst_factor);
        blend.colorBlendOp = to_vk(target.blend->color.operation);
        blend.srcAlphaBlendFactor = to_vk(target.blend->alpha.src_factor);
        blend.dstAlphaBlendFactor = to_vk(target.blend->alpha.dst_factor);
        blend.alphaBlendOp = to_vk(target.blend->alpha.operation);
    }
    // The bits are translated one by one, so nothing depends on the two APIs numbering them alike.
    // A mask with RED and ALPHA alone leaves green and blue in the target unchanged.
    if ((target.write_mask & ColorWrites::RED) != 0) blend.colorWriteMask |= VK_COLOR_COMPONENT_R_BIT;
    if ((target.write_mask & ColorWrites::GREEN) != 0) blend.colorWriteMask |= VK_COLOR_COMPONENT_G_BIT;
    if ((target.write_mask & ColorWrites::BLUE) != 0) blend.colorWriteMask |= VK_COLOR_COMPONENT_B_BIT;
    if ((target.write_mask & ColorWrites::ALPHA) != 0) blend.colorWriteMask |= VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blending.attachmentCount = 1;
    blending.pAttachments = &blend;

    // These three states are not part of the pipeline, so viewport and scissor must be set in the
    // command buffer before a draw, and the blend constants whenever a constant factor is in use.
    // The count below has to match this array.
    VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 3;
    dynamic.pDynamicStates = dynamic_states;

    VkFormat color_format = to_vk(target.format);
    // With dynamic rendering there is no render pass object; the attachment format is given
    // through this structure in the pNext chain instead. The pipeline can then be used just with a
    // colour attachment of that format.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &color_format;

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blending;
    info.pDynamicState = &dynamic;
    info.layout = layout->layout;
    pipeline->core = core;
    // The null handle means that no pipeline cache is used, and one pipeline is requested, so the
    // result code speaks for that pipeline alone.
    VkResult r = vkCreateGraphicsPipelines(core->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline->pipeline);
    if (r != VK_SUCCESS) return fail(fmt::format("Failed to create render pipeline \"{}\": {}", desc.label, result_name(r)));
    core->name_object(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(pipeline->pipeline), desc.label);
    // The layout is moved in last, after info.layout has been read from it. The pipeline then
    // holds a reference, which keeps the group layouts reachable, and target_format records which
    // attachment format it was built for.
    pipeline->layout = std::move(layout);
    pipeline->target_format = target.format;
    pipeline->label_ = desc.label;
    return std::shared_ptr<RenderPipeline>(pipeline);
}

}  // namespace tessavane::platform::gpu::vk
