// PNG decoding and scaled drawing through cairo's image surfaces (pixman's filters).
#include "core/src/svg/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/src/svg/cairo_pixmap.hpp"

namespace tessavane::core::svg {

namespace {

constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG stores its integers with the highest byte first. Shifting gives the same result on any
// machine: the bytes 00 00 01 2c read as 300.
std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// The position moves only after a successful length check, so `offset` never passes the end and
// the remainder computed from it cannot wrap around.
struct PngReader {
    std::span<const std::uint8_t> data;
    std::size_t offset = 0;
};

// Called by cairo for each piece it wants. A request beyond the remaining data fails as a whole,
// and decode_png then sees the error in the surface's status.
cairo_status_t read_png_bytes(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (length > reader->data.size() - reader->offset) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// Releases its surface on every way out of a function, including the early error returns.
struct SurfaceRef {
    cairo_surface_t* surface = nullptr;
    ~SurfaceRef() {
        if (surface) cairo_surface_destroy(surface);
    }
};

}  // namespace

std::expected<Pixmap, std::string> decode_png(std::span<const std::uint8_t> png) {
    // The header is checked before cairo sees the data, so a huge declared size never allocates.
    if (png.size() < 33 || std::memcmp(png.data(), PNG_SIGNATURE, 8) != 0 ||
        std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
        return std::unexpected(std::string("not a PNG image"));
    }
    // The 33 bytes required above are the 8-byte signature and the complete IHDR chunk: length 4,
    // type 4, data 13 and checksum 4. This puts the type at 12, the width at 16 and the height at
    // 20.
    const std::uint32_t width = read_be32(png.data() + 16);
    const std::uint32_t height = read_be32(png.data() + 20);
    if (width == 0 || height == 0 || width > Pixmap::MAX_SIDE || height > Pixmap::MAX_SIDE) {
        return std::unexpected(fmt::format("PNG image of {} x {} pixels, at most {} a side", width,
                                           height, Pixmap::MAX_SIDE));
    }
    PngReader reader{png};
    SurfaceRef image{cairo_image_surface_create_from_png_stream(read_png_bytes, &reader)};
    // Cairo reports failure through a surface in an error state, not a null pointer, so the status
    // is what has to be tested.
    const cairo_status_t status = cairo_surface_status(image.surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        return std::unexpected(fmt::format("damaged PNG image: {}", cairo_status_to_string(status)));
    }
    const int w = cairo_image_surface_get_width(image.surface);
    const int h = cairo_image_surface_get_height(image.surface);
    auto pixmap = Pixmap::create(static_cast<std::uint32_t>(std::max(w, 0)),
                                 static_cast<std::uint32_t>(std::max(h, 0)));
    if (!pixmap) return std::unexpected(pixmap.error());
    // Cairo gives ARGB32 (or RGB24 for images without alpha, whose top byte is undefined).
    const bool opaque = cairo_image_surface_get_format(image.surface) == CAIRO_FORMAT_RGB24;
    cairo_surface_flush(image.surface);
    const unsigned char* src = cairo_image_surface_get_data(image.surface);
    const int src_stride = cairo_image_surface_get_stride(image.surface);
    if (src == nullptr || src_stride < w * 4) return std::unexpected(std::string("damaged PNG image"));
    // Copied row by row because the two buffers may have different strides.
    for (int row = 0; row < h; ++row) {
        std::uint8_t* dst = pixmap->data() + static_cast<std::size_t>(row) * pixmap->stride();
        std::memcpy(dst, src + static_cast<std::size_t>(row) * static_cast<std::size_t>(src_stride),
                    pixmap->stride());
        if (opaque) {
            for (int col = 0; col < w; ++col) {
                std::uint32_t word;
                std::memcpy(&word, dst + col * 4, 4);
                // Alpha is the top byte of the word on any byte order, so this must happen before
                // to_rgba takes the words apart.
                word |= 0xff000000u;
                std::memcpy(dst + col * 4, &word, 4);
            }
        }
    }
    to_rgba(*pixmap);
    return pixmap;
}

void draw_pixmap(Pixmap& target, const Pixmap& source, float x, float y, float scale_x,
                 float scale_y, float opacity) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(scale_x) ||
        !std::isfinite(scale_y) || !(scale_x > 0.0f) || !(scale_y > 0.0f)) {
        return;
    }
    // std::clamp would pass NaN through, so it is mapped to 0 first and draws nothing.
    const double alpha = std::isnan(opacity) ? 0.0 : std::clamp(static_cast<double>(opacity), 0.0, 1.0);
    if (alpha == 0.0) return;

    // The source in cairo's layout, on a copy: the caller's pixmap stays as it is.
    Pixmap src = source;
    to_cairo(src);
    // The surface borrows the bytes of `src`. Being declared after it, the surface is destroyed
    // first.
    SurfaceRef src_surface{cairo_image_surface_create_for_data(
        src.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(src.width()),
        static_cast<int>(src.height()), static_cast<int>(src.stride()))};
    if (cairo_surface_status(src_surface.surface) != CAIRO_STATUS_SUCCESS) return;

    // Only the pixels the scaled source covers can change: those alone go to cairo's layout and
    // back, through a surface over that part of the target's rows.
    const double right = static_cast<double>(x) + static_cast<double>(scale_x) * src.width();
    const double bottom = static_cast<double>(y) + static_cast<double>(scale_y) * src.height();
    // Clamps before the cast, because converting a negative or too large double to an unsigned
    // integer is undefined.
    const auto clamp_to = [](double v, std::uint32_t side) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(side)));
    };
    const PixelRect rect{clamp_to(std::floor(x), target.width()), clamp_to(std::floor(y), target.height()),
                         clamp_to(std::ceil(right), target.width()), clamp_to(std::ceil(bottom), target.height())};
    // A source entirely outside the target ends up with equal edges after clamping, and the target
    // is left untouched.
    if (rect.left >= rect.right || rect.top >= rect.bottom) return;

    // From here to the to_rgba at the end this part of the target is in cairo's layout, so no
    // return may come between them. The conversion back runs even if cairo could not start.
    to_cairo(target, rect);
    {
        CairoContext region;
        // Begins at the rectangle's first pixel but keeps the full target's stride, so each step
        // down lands on the same column of the next target row.
        region.surface = cairo_image_surface_create_for_data(
            target.pixel(rect.left, rect.top), CAIRO_FORMAT_ARGB32, static_cast<int>(rect.right - rect.left),
            static_cast<int>(rect.bottom - rect.top), static_cast<int>(target.stride()));
        region.cr = cairo_create(region.surface);
        if (region.ok()) {
            cairo_t* cr = region.cr;
            // The surface's origin is the rectangle's corner, so only the rest of the offset
            // remains: 0.5 for x 10.5 and left 10. Translating before scaling keeps that offset in
            // target pixels.
            cairo_translate(cr, x - static_cast<double>(rect.left), y - static_cast<double>(rect.top));
            cairo_scale(cr, scale_x, scale_y);
            cairo_set_source_surface(cr, src_surface.surface, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            // Given in source pixels, as the scale is already in force. The clip holds the
            // painting to the area from which the rectangle was computed.
            cairo_rectangle(cr, 0, 0, src.width(), src.height());
            cairo_clip(cr);
            cairo_paint_with_alpha(cr, alpha);
            cairo_surface_flush(region.surface);
        }
    }
    to_rgba(target, rect);
}

}  // namespace tessavane::core::svg
