#pragma once
// A screenshot of an X11 window under the tests' Xvfb: xwd, then ImageMagick to raw RGB (and to a
// PNG beside it, for a person to look at).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessavane::test {

struct Screenshot {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

// The content of the window that xwd's `target` names ("-id 123", "-root") as width x height RGB
// pixels, written to base.xwd, base.rgb and base.png; an empty screenshot (width 0) when the
// tools fail or the size differs.
inline Screenshot screenshot_of(const std::string& target, std::uint32_t width, std::uint32_t height,
                                const std::string& base) {
    const std::string cmd = "xwd -silent " + target + " -out " + base + ".xwd && convert xwd:" + base +
                            ".xwd -depth 8 rgb:" + base + ".rgb && convert xwd:" + base + ".xwd " + base + ".png";
    Screenshot s;
    if (std::system(cmd.c_str()) != 0) return s;
    std::ifstream in(base + ".rgb", std::ios::binary);
    s.rgb.assign(std::istreambuf_iterator<char>(in), {});
    if (s.rgb.size() == static_cast<std::size_t>(width) * height * 3) {
        s.width = width;
        s.height = height;
    }
    return s;
}

// The window's content (see screenshot_of).
inline Screenshot screenshot(unsigned long window, std::uint32_t width, std::uint32_t height, const std::string& base) {
    return screenshot_of("-id " + std::to_string(window), width, height, base);
}

// The whole screen (see screenshot_of).
inline Screenshot screenshot_root(std::uint32_t width, std::uint32_t height, const std::string& base) {
    return screenshot_of("-root", width, height, base);
}

}  // namespace tessavane::test
