// Fuzz target of the recolouring: any bytes as a drawing, recoloured by a fill or a tint of the
// groups "h", "g" and "a". The call never crashes; when it succeeds, every byte outside the colour
// values stays (the output is as long as the input plus three bytes per short colour rewritten,
// and it reads as XML whenever the input does), and a fill is idempotent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/svg/recolor.hpp"
#include "core/src/svg/xml.hpp"
#include "platform/log/log.hpp"
#include "tests/fuzz/check.hpp"

using namespace tessavane::core;
using tessavane::test::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static tessavane::platform::log::Capture quiet("off");  // warnings are expected here
    const std::uint8_t mode = data[0];
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Color a{static_cast<std::uint8_t>(mode * 37), static_cast<std::uint8_t>(mode * 91), 0x40};
    const Color b{0x33, 0xcc, 0x33};
    std::vector<metadata::TintSpec> specs;
    specs.push_back(metadata::TintSpec{{"h", "g"}, (mode & 1) != 0, a, b});
    if (mode & 2) specs.push_back(metadata::TintSpec{{"a", "h"}, true, b, {}});

    auto out = svg::recolor_svg(text, specs);
    if (!out) {
        check(out.error().starts_with("Failed to parse SVG: "), "error text");
        return 0;
    }
    check(out->size() >= text.size(), "output shorter than input");
    check((out->size() - text.size()) % 3 == 0, "output grew by something else than short colours");
    check(svg::xml::Document::parse(*out).has_value(), "output no longer reads as XML");

    if (mode & 1) {
        // A second fill with the same colours finds every value it wrote and writes it again.
        auto again = svg::recolor_svg(*out, specs);
        check(again.has_value(), "second pass fails");
        check(*again == *out, "fill is not idempotent");
    }
    return 0;
}
