/*
 * Lets cairo draw in a pixmap's own memory and reorders pixels in place between cairo's words and
 * RGBA bytes. Drawing through wrap_pixmap leaves cairo's layout behind, so to_rgba has to follow
 * it. Existing RGBA content needs to_cairo before it is drawn over.
 */
#include "core/src/svg/cairo_pixmap.hpp"

#include <cstdint>
#include <cstring>

namespace tessavane::core::svg {

bool wrap_pixmap(Pixmap& pixmap, CairoContext& ctx) {
    const int width = static_cast<int>(pixmap.width());
    const int height = static_cast<int>(pixmap.height());
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    // Both sides address the same rows, so their strides must agree; cairo answers -1 for a width
    // it cannot handle.
    if (stride < 0 || static_cast<std::size_t>(stride) != pixmap.stride()) return false;
    ctx.surface = cairo_image_surface_create_for_data(pixmap.data(), CAIRO_FORMAT_ARGB32, width,
                                                      height, stride);
    ctx.cr = cairo_create(ctx.surface);
    return ctx.ok();
}

void to_rgba(Pixmap& pixmap, PixelRect rect) {
    for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
        std::uint8_t* p = pixmap.pixel(rect.left, y);
        for (std::uint32_t x = rect.left; x < rect.right; ++x, p += 4) {
            std::uint32_t word;
            // The word is read whole before its bytes are overwritten, and memcpy needs no
            // alignment. The word 0x80402010 becomes the bytes 40 20 10 80.
            std::memcpy(&word, p, 4);
            p[0] = static_cast<std::uint8_t>(word >> 16);
            p[1] = static_cast<std::uint8_t>(word >> 8);
            p[2] = static_cast<std::uint8_t>(word);
            p[3] = static_cast<std::uint8_t>(word >> 24);
        }
    }
}

void to_cairo(Pixmap& pixmap, PixelRect rect) {
    for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
        std::uint8_t* p = pixmap.pixel(rect.left, y);
        for (std::uint32_t x = rect.left; x < rect.right; ++x, p += 4) {
            const std::uint32_t word = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
                                       (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
            std::memcpy(p, &word, 4);
        }
    }
}

void to_rgba(Pixmap& pixmap) { to_rgba(pixmap, {0, 0, pixmap.width(), pixmap.height()}); }

void to_cairo(Pixmap& pixmap) { to_cairo(pixmap, {0, 0, pixmap.width(), pixmap.height()}); }

}  // namespace tessavane::core::svg
