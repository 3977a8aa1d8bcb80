#pragma once
// Data files compiled into the binary from assets/ and the compiled shaders.
#include <optional>
#include <string_view>

namespace tessavane::embedded {

// The bytes of an embedded file by its file name ("builtin-clock.svg", "static.vert.spv").
// The data stays valid for the whole run and is followed by one NUL byte.
std::optional<std::string_view> find(std::string_view name);

}  // namespace tessavane::embedded
