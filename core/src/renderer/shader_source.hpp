#pragma once
// Shader modules from the SPIR-V code compiled into the program.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gpu/gpu.hpp"

namespace tessavane::core {

// The module of an embedded shader ("static.vert.spv", ...), labelled `label`.
std::expected<std::shared_ptr<platform::gpu::ShaderModule>, std::string> embedded_shader(
    platform::gpu::Device& device, const std::string& label, std::string_view file_name);

// The premultiplied-alpha blend: source times one plus destination times one minus source alpha,
// for colour and alpha alike.
platform::gpu::BlendState premultiplied_blend();

}  // namespace tessavane::core
