#pragma once
// Internal to core/src/svg: cairo drawing straight into a Pixmap's bytes, and the one conversion
// between cairo's ARGB32 words and the pixmap's RGBA bytes. Used by the raster and image code.
#include <cairo.h>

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

// Cairo's premultiplied ARGB32 words (B, G, R, A in memory on little-endian machines) to RGBA bytes.
void to_rgba(Pixmap& pixmap);

// RGBA bytes back to cairo's ARGB32 words, for drawing over a pixmap's content.
void to_cairo(Pixmap& pixmap);

}  // namespace tessavane::core::svg
