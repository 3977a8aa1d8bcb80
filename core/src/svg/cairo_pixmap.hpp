#pragma once
// Internal to core/src/svg: cairo drawing straight into a Pixmap's bytes, and the one conversion
// between cairo's ARGB32 words and the pixmap's RGBA bytes. Used by the raster and image code.
#include <cairo.h>

#include <cstdint>

#include "core/src/pixmap.hpp"

namespace tessavane::core::svg {

// A cairo surface and context, released together.
struct CairoContext {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    CairoContext() = default;
    CairoContext(const CairoContext&) = delete;
    CairoContext& operator=(const CairoContext&) = delete;
    ~CairoContext() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }
    bool ok() const {
        return surface && cr && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
               cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }
};

// A cairo context drawing straight into the pixmap's bytes (cairo's native-endian ARGB32 layout,
// converted to RGBA afterwards by to_rgba). A fresh pixmap is all zeros, which reads the same in
// both layouts.
bool wrap_pixmap(Pixmap& pixmap, CairoContext& ctx);

// A rectangle of pixels: columns [left, right), rows [top, bottom).
struct PixelRect {
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Cairo's premultiplied ARGB32 words (B, G, R, A in memory on little-endian machines) to RGBA
// bytes, in the whole pixmap or in a rectangle of it (which must lie inside it).
void to_rgba(Pixmap& pixmap);
void to_rgba(Pixmap& pixmap, PixelRect rect);

// RGBA bytes back to cairo's ARGB32 words, for drawing over a pixmap's content.
void to_cairo(Pixmap& pixmap);
void to_cairo(Pixmap& pixmap, PixelRect rect);

}  // namespace tessavane::core::svg
