/*
 * Brings up the GPU for a clock window, from the instance through surface, adapter and device to
 * the surface configuration, each step building on the earlier ones. Failures up to the choice of
 * the adapter are reported as NoGpu, for which the view shows its message screen; later ones are
 * Other and fail the start. The configuration is returned with the context, and its size can be
 * smaller than the window's.
 */
#include "core/src/renderer/gpu_setup.hpp"

#include <algorithm>

#include "platform/log/log.hpp"

namespace tessavane::core {

namespace gpu = platform::gpu;

std::expected<void, std::string> probe_gpu_adapter(gpu::Instance& instance) {
    // No surface is given, so this only tells whether an adapter exists at all; the adapter found
    // is dropped.
    auto adapter = instance.request_adapter({gpu::PowerPreference::None, false, nullptr});
    if (!adapter) return std::unexpected("Failed to find adapter: " + adapter.error());
    return {};
}

gpu::TextureFormat choose_surface_format(std::span<const gpu::TextureFormat> formats) {
    // Takes the first format that is not sRGB in the order offered, else the first of all. The
    // list must not be empty, as front() would then be undefined; setup_gpu checks that before
    // calling.
    auto plain = std::find_if(formats.begin(), formats.end(), [](gpu::TextureFormat f) { return !gpu::is_srgb(f); });
    return plain != formats.end() ? *plain : formats.front();
}

renderer::svg::PixelSize fit_to_device(renderer::svg::PixelSize window, std::uint32_t max_side) {
    // A limit of 0 would make the clamp below run from 1 to 0, which std::clamp does not allow.
    if (max_side == 0) max_side = 1;
    if (window.width <= max_side && window.height <= max_side) return window;
    // One scale for both sides keeps the proportions: 16384 x 4096 with a limit of 8192 gives 0.5
    // and so 8192 x 2048.
    const double scale = static_cast<double>(max_side) / static_cast<double>(std::max(window.width, window.height));
    auto side = [&](std::uint32_t s) -> std::uint32_t {
        // A side of 0 stays 0, so that the caller can still recognise a window without area.
        if (s == 0) return 0;
        auto fitted = static_cast<std::uint32_t>(static_cast<double>(s) * scale);
        // Truncation can bring a very thin side down to 0, so it is raised to 1: at scale 0.5 a
        // side of 1 would otherwise vanish.
        return std::clamp<std::uint32_t>(fitted, 1, max_side);
    };
    return {side(window.width), side(window.height)};
}

std::expected<GpuContext, RendererError> setup_gpu(std::shared_ptr<ClockWindow> window,
                                                   const gpu::InstanceDescriptor& instance_desc) {
    // Without any Vulkan driver even the instance fails; that is the same as finding no adapter.
    auto instance = gpu::Instance::create(instance_desc);
    if (!instance) return std::unexpected(RendererError::no_gpu("Failed to find adapter: " + instance.error()));
    if (auto probed = probe_gpu_adapter(**instance); !probed) {
        return std::unexpected(RendererError::no_gpu(probed.error()));
    }
    auto surface = (*instance)->create_surface(window->window_handle(), window);
    if (!surface) return std::unexpected(RendererError::no_gpu("Failed to create surface: " + surface.error()));
    // Asks again, now with the surface, because the adapter found by the probe need not be able to
    // present to this window.
    auto adapter = (*instance)->request_adapter({gpu::PowerPreference::None, false, surface->get()});
    if (!adapter) return std::unexpected(RendererError::no_gpu("Failed to find adapter: " + adapter.error()));
    const gpu::AdapterInfo& info = (*adapter)->info();
    platform::log::info(SVG_RENDERER_TARGET, "GPU adapter: {} ({}, {})", info.name, gpu::backend_name(info.backend),
                        gpu::device_type_name(info.device_type));
    auto device = (*adapter)->request_device({"", gpu::Limits::defaults()});
    if (!device) return std::unexpected(RendererError::other("Failed to create device: " + device.error()));

    auto [window_width, window_height] = window->inner_size();
    // The size can be fitted only here, as the limit comes from the device just created.
    const auto [width, height] = fit_to_device({window_width, window_height}, device->device->limits().max_texture_dimension_2d);
    gpu::SurfaceCapabilities caps = (*surface)->get_capabilities(**adapter);
    // A compatible adapter always offers a format, a present mode and an alpha mode; the
    // fallbacks only keep an odd driver from taking the program down.
    gpu::SurfaceConfiguration config;
    config.usage = gpu::TextureUsage::RENDER_ATTACHMENT;
    config.format = caps.formats.empty() ? gpu::TextureFormat::Bgra8Unorm : choose_surface_format(caps.formats);
    // The recorded size is at least 1 x 1 even when the window has no area.
    config.width = std::max<std::uint32_t>(width, 1);
    config.height = std::max<std::uint32_t>(height, 1);
    config.present_mode = caps.present_modes.empty() ? gpu::PresentMode::Fifo : caps.present_modes.front();
    config.desired_maximum_frame_latency = 2;
    config.alpha_mode = caps.alpha_modes.empty() ? gpu::CompositeAlphaMode::Opaque : caps.alpha_modes.front();
    // Tests the fitted size, not the raised one in `config`: a window without area leaves the
    // surface unconfigured while the set-up still succeeds, so it has to be configured before a
    // first frame.
    if (width > 0 && height > 0) {
        if (auto ok = (*surface)->configure(device->device, config); !ok) {
            return std::unexpected(RendererError::other("Failed to configure surface: " + ok.error()));
        }
    }
    return GpuContext{device->device, device->queue, *surface, config};
}

}  // namespace tessavane::core
