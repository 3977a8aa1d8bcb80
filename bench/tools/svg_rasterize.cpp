// Rasterises one SVG file with rasterize_svg into a PNG file, as `rsvg-convert -a -w W -h H` does:
//   svg_rasterize INPUT.svg MAX_W MAX_H OUTPUT.png
// For whole-process timing against rsvg-convert on the same file and size.
#include "core/src/svg/raster.hpp"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT.svg MAX_W MAX_H OUTPUT.png\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = tessavane::core::svg::rasterize_svg(text, static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                                                     static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (!image) {
        std::fprintf(stderr, "%s\n", image.error().c_str());
        return 1;
    }
    // RGBA bytes back into cairo's ARGB32 words for its PNG writer.
    const int w = static_cast<int>(image->width()), h = static_cast<int>(image->height());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = image->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            const std::uint32_t word = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
                                       (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
            std::memcpy(data + y * stride + x * 4, &word, 4);
        }
    }
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, argv[4]);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[4], cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
