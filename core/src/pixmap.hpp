#pragma once
// An RGBA image, 8 bits per channel, premultiplied alpha, rows top to bottom, no row padding.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tessavane::core {

class Pixmap {
public:
    // The largest side a pixmap may have: the GPU's 2D texture limit.
    static constexpr std::uint32_t MAX_SIDE = 8192;

    // A fully transparent pixmap; fails for a side of 0 or above MAX_SIDE.
    static std::expected<Pixmap, std::string> create(std::uint32_t width, std::uint32_t height) {
        if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) {
            return std::unexpected(std::string("Failed to create pixmap"));
        }
        Pixmap p;
        p.width_ = width;
        p.height_ = height;
        p.data_.assign(static_cast<std::size_t>(width) * height * 4, 0);
        return p;
    }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }
    std::uint8_t* data() { return data_.data(); }
    const std::uint8_t* data() const { return data_.data(); }
    std::size_t size_bytes() const { return data_.size(); }

    // The four bytes (r, g, b, a) of the pixel at column x, row y; both must be in range.
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return data_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    }
    std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) {
        return data_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    }

private:
    Pixmap() = default;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint8_t> data_;
};

}  // namespace tessavane::core
