#pragma once
// Checks SPIR-V code before a driver sees it, and reads what a pipeline must match: the entry
// points, the descriptor bindings and the vertex inputs.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tessavane::platform::gpu::spirv {

enum class ResourceKind { UniformBuffer, Texture, Sampler, Other };

struct EntryPoint {
    std::uint32_t execution_model = 0;  // 0 vertex, 4 fragment
    std::string name;
};

struct Binding {
    std::uint32_t set = 0;
    std::uint32_t binding = 0;
    ResourceKind kind = ResourceKind::Other;
};

struct Interface {
    std::vector<EntryPoint> entry_points;
    std::vector<Binding> bindings;
    std::vector<std::uint32_t> input_locations;   // Input variables with a Location
    std::vector<std::uint32_t> output_locations;  // Output variables with a Location
};

inline constexpr std::uint32_t MODEL_VERTEX = 0;
inline constexpr std::uint32_t MODEL_FRAGMENT = 4;

// Validates the code for Vulkan 1.3 (with the SPIR-V tools' validator) and reads its interface.
std::expected<Interface, std::string> check(std::span<const std::uint32_t> words);

}  // namespace tessavane::platform::gpu::spirv
