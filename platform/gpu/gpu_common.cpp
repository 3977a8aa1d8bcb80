// Names and small helpers of the GPU layer that do not touch Vulkan.
#include "platform/gpu/gpu.hpp"

namespace tessavane::platform::gpu {

// No default case, so a compiler that warns about unhandled enumerators can point at a format
// added without a name. A value outside the enum falls through to "Unknown". The view refers to a
// string literal and stays valid for the life of the program.
std::string_view format_name(TextureFormat format) {
    switch (format) {
        case TextureFormat::Rgba8Unorm: return "Rgba8Unorm";
        case TextureFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
        case TextureFormat::Bgra8Unorm: return "Bgra8Unorm";
        case TextureFormat::Bgra8UnormSrgb: return "Bgra8UnormSrgb";
    }
    return "Unknown";
}

// Keeps the channel order and drops only the sRGB encoding. Formats without an sRGB twin come back
// unchanged, so applying it twice gives the same result as once.
TextureFormat remove_srgb_suffix(TextureFormat format) {
    switch (format) {
        case TextureFormat::Rgba8UnormSrgb: return TextureFormat::Rgba8Unorm;
        case TextureFormat::Bgra8UnormSrgb: return TextureFormat::Bgra8Unorm;
        default: return format;
    }
}

// Derived from the mapping above: Bgra8UnormSrgb maps to Bgra8Unorm, which differs, so true;
// Bgra8Unorm maps to itself, so false. An sRGB format added to the enum needs its case in
// remove_srgb_suffix, or this reports false for it.
bool is_srgb(TextureFormat format) { return remove_srgb_suffix(format) != format; }

std::string_view present_mode_name(PresentMode mode) {
    switch (mode) {
        case PresentMode::Fifo: return "Fifo";
        case PresentMode::FifoRelaxed: return "FifoRelaxed";
        case PresentMode::Immediate: return "Immediate";
        case PresentMode::Mailbox: return "Mailbox";
    }
    return "Unknown";
}

std::string_view alpha_mode_name(CompositeAlphaMode mode) {
    switch (mode) {
        case CompositeAlphaMode::Opaque: return "Opaque";
        case CompositeAlphaMode::PreMultiplied: return "PreMultiplied";
        case CompositeAlphaMode::PostMultiplied: return "PostMultiplied";
        case CompositeAlphaMode::Inherit: return "Inherit";
    }
    return "Unknown";
}

std::string_view backend_name(Backend backend) {
    switch (backend) {
        case Backend::Vulkan: return "Vulkan";
    }
    return "Unknown";
}

std::string_view device_type_name(DeviceType type) {
    switch (type) {
        case DeviceType::Other: return "Other";
        case DeviceType::IntegratedGpu: return "IntegratedGpu";
        case DeviceType::DiscreteGpu: return "DiscreteGpu";
        case DeviceType::VirtualGpu: return "VirtualGpu";
        case DeviceType::Cpu: return "Cpu";
    }
    return "Unknown";
}

std::string_view surface_error_name(SurfaceErrorKind kind) {
    switch (kind) {
        case SurfaceErrorKind::Timeout: return "Timeout";
        case SurfaceErrorKind::Outdated: return "Outdated";
        case SurfaceErrorKind::Lost: return "Lost";
        case SurfaceErrorKind::OutOfMemory: return "OutOfMemory";
        case SurfaceErrorKind::Other: return "Other";
    }
    return "Unknown";
}

// Fields that belong to other binding types keep their defaults here. The entries matter beyond
// layout creation: a draw compares those of the bound group's layout with those the pipeline
// expects.
BindGroupLayoutEntry BindGroupLayoutEntry::uniform_buffer(std::uint32_t binding, std::uint32_t visibility,
                                                          bool has_dynamic_offset) {
    BindGroupLayoutEntry e;
    e.binding = binding;
    e.visibility = visibility;
    e.type = BindingType::UniformBuffer;
    e.has_dynamic_offset = has_dynamic_offset;
    return e;
}

// Only filterable is specific to textures; has_dynamic_offset and filtering are left at their
// defaults.
BindGroupLayoutEntry BindGroupLayoutEntry::texture(std::uint32_t binding, std::uint32_t visibility, bool filterable) {
    BindGroupLayoutEntry e;
    e.binding = binding;
    e.visibility = visibility;
    e.type = BindingType::Texture;
    e.filterable = filterable;
    return e;
}

// The flag here is filtering, a property of the sampler, as opposed to filterable, which describes
// a texture.
BindGroupLayoutEntry BindGroupLayoutEntry::sampler(std::uint32_t binding, std::uint32_t visibility, bool filtering) {
    BindGroupLayoutEntry e;
    e.binding = binding;
    e.visibility = visibility;
    e.type = BindingType::Sampler;
    e.filtering = filtering;
    return e;
}

}  // namespace tessavane::platform::gpu
