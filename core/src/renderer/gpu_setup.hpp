#pragma once
// Opening the GPU for the clock window: instance, adapter, device, queue and the configured surface.
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "core/src/renderer/clock_renderer.hpp"
#include "core/src/renderer/svg/pixel_size.hpp"
#include "platform/gpu/gpu.hpp"

namespace tessavane::core {

// What the set-up delivers; everything in it is shared afterwards.
struct GpuContext {
    std::shared_ptr<platform::gpu::Device> device;
    std::shared_ptr<platform::gpu::Queue> queue;
    std::shared_ptr<platform::gpu::Surface> surface;  // holds a reference to the window
    platform::gpu::SurfaceConfiguration surface_config;
};

// The window size the surface is configured with: the window's, fitted within the device's 2D
// texture limit with its aspect kept (each side at least 1 where the window's is).
renderer::svg::PixelSize fit_to_device(renderer::svg::PixelSize window, std::uint32_t max_side);

// Creates the instance, probes for any adapter, creates the window's surface, requests an
// adapter compatible with it, the device and queue (WebGPU default limits, no features) and
// configures the surface. Errors: "Failed to find adapter: {}" (also when no Vulkan driver can
// be loaded at all), "Failed to create surface: {}" (kind NoGpu), "Failed to create device: {}",
// "Failed to configure surface: {}" (kind Other). Logs "GPU adapter: {} ({}, {})" at info level.
// A window with a zero side at this time leaves the surface unconfigured (the configuration
// holds the size raised to 1); the first resize configures it. A window side beyond the device's
// texture limit is fitted within it (fit_to_device). Main thread.
// `instance_desc` is for tests that want the validation layer.
std::expected<GpuContext, RendererError> setup_gpu(std::shared_ptr<ClockWindow> window,
                                                   const platform::gpu::InstanceDescriptor& instance_desc = {});

// Requests any adapter (no surface) and releases it; fails with "Failed to find adapter: {}".
std::expected<void, std::string> probe_gpu_adapter(platform::gpu::Instance& instance);

// The first offered format that is not sRGB; the first of all when every one is sRGB.
// The list must not be empty.
platform::gpu::TextureFormat choose_surface_format(std::span<const platform::gpu::TextureFormat> formats);

}  // namespace tessavane::core
