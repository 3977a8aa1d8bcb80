/*
 * Hands SPIR-V bytes found by file name to the device as a shader module, and builds the blend
 * state for colours already multiplied by their alpha.
 */
#include "core/src/renderer/shader_source.hpp"

#include <fmt/format.h>

#include "core/src/embedded.hpp"

namespace tessavane::core {

namespace gpu = platform::gpu;

std::expected<std::shared_ptr<gpu::ShaderModule>, std::string> embedded_shader(gpu::Device& device,
                                                                               const std::string& label,
                                                                               std::string_view file_name) {
    auto code = embedded::find(file_name);
    if (!code) return std::unexpected(fmt::format("The shader {} is not built into the program", file_name));
    return device.create_shader_module(label, std::as_bytes(std::span(code->data(), code->size())));
}

gpu::BlendState premultiplied_blend() {
    gpu::BlendComponent c{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
    // White at half alpha (0.5, 0.5) over opaque black gives colour 0.5 + 0 * 0.5 = 0.5 and alpha
    // 0.5 + 1 * 0.5 = 1.
    return {c, c};
}

}  // namespace tessavane::core
