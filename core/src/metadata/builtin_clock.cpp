#include "core/src/metadata/builtin_clock.hpp"

#include "core/src/embedded.hpp"

namespace tessavane::core {

std::string_view builtin_clock_svg() {
    // The file is part of every build (assets/ is embedded), so it is always found.
    static const std::string_view text = embedded::find("builtin-clock.svg").value_or(std::string_view{});
    return text;
}

}  // namespace tessavane::core
