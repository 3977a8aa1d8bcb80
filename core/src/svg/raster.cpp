// librsvg and cairo behind the engine's SVG interface. This is the one file of the engine that
// includes librsvg, so measuring what an element paints stays here beside the drawing.
//
// Sections, in order:
//   small helpers        truncation to pixels, GError texts, drawing onto a fitted pixmap
//   drawing size         the tree size from the root's width, height and viewBox
//   fonts                the generic families and the one font database
//   measuring            what an element paints: measure_area, snap_to_geometry, measure_painted
//   public               fit_size, the font database, RenderTree and its boxes, parse_svg_tree,
//                        rasterize_svg, render_tree, render_element_full, render_element_cropped
#include "core/src/svg/raster.hpp"

#include "platform/log/log.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/src/svg/cairo_pixmap.hpp"
#include "core/src/svg/processor.hpp"
#include "core/src/svg/xml.hpp"

namespace tessavane::core::svg {

namespace {

constexpr std::string_view TARGET = "tessavane_core::svg::raster";
constexpr double DPI = 96.0;
constexpr float DEFAULT_SIDE = 100.0f;
constexpr float FONT_SIZE = 12.0f;

// ---- small helpers ----------------------------------------------------------------------------

// Truncates toward zero into an unsigned 32-bit value: negative and NaN give 0, too large the maximum.
std::uint32_t truncate_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

struct GErrorText {
    GError* error = nullptr;
    ~GErrorText() {
        if (error) g_error_free(error);
    }
    std::string text(std::string_view fallback) const {
        return error && error->message ? std::string(error->message) : std::string(fallback);
    }
};

// Renders onto a transparent pixmap of the drawing's fitted size: both axes scaled by the fit, the
// viewport at the tree size, the drawing's top-left corner on the pixmap's. `draw` renders with the
// cairo context and the viewport; its error is returned as it is.
template <typename Draw>
std::expected<Pixmap, std::string> render_fitted(const TreeSize& size, std::uint32_t max_w,
                                                 std::uint32_t max_h, Draw&& draw) {
    const FittedSize fit = fit_size(size, max_w, max_h);
    auto pixmap = Pixmap::create(fit.width, fit.height);
    if (!pixmap) return std::unexpected(std::string("Failed to create pixmap"));
    {
        CairoContext ctx;
        if (!wrap_pixmap(*pixmap, ctx)) return std::unexpected(std::string("Failed to create pixmap"));
        cairo_scale(ctx.cr, fit.scale, fit.scale);
        const RsvgRectangle viewport{0, 0, size.width, size.height};
        if (auto drawn = draw(ctx.cr, viewport); !drawn) return std::unexpected(std::move(drawn.error()));
        cairo_surface_flush(ctx.surface);
    }
    to_rgba(*pixmap);
    return pixmap;
}

bool any_alpha(const Pixmap& pixmap) {
    const std::uint8_t* p = pixmap.data();
    const std::size_t n = pixmap.size_bytes();
    for (std::size_t i = 3; i < n; i += 4) {
        if (p[i] != 0) return true;
    }
    return false;
}

std::string layer_ref(std::string_view id) {
    std::string ref;
    ref.reserve(id.size() + 1);
    ref.push_back('#');
    ref.append(id);
    return ref;
}

// ---- drawing size -----------------------------------------------------------------------------

// One side of the drawing from the root's length and the viewBox side (absent: NaN).
float side_from_length(const RsvgLength& length, bool has_view_box, float view_box_side) {
    const float value = static_cast<float>(length.length);
    switch (length.unit) {
        case RSVG_UNIT_PERCENT: return value * (has_view_box ? view_box_side : DEFAULT_SIDE);
        case RSVG_UNIT_PX: return value;
        case RSVG_UNIT_EM: return value * FONT_SIZE;
        case RSVG_UNIT_EX: return value * (FONT_SIZE / 2.0f);
        case RSVG_UNIT_IN: return value * 96.0f;
        case RSVG_UNIT_CM: return value * (96.0f / 2.54f);
        case RSVG_UNIT_MM: return value * (96.0f / 25.4f);
        case RSVG_UNIT_PT: return value * (96.0f / 72.0f);
        case RSVG_UNIT_PC: return value * (96.0f / 6.0f);
    }
    return has_view_box ? view_box_side : DEFAULT_SIDE;
}

TreeSize compute_tree_size(RsvgHandle* handle) {
    gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle view_box{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height,
                                         &has_view_box, &view_box);
    const float vw = static_cast<float>(view_box.width);
    const float vh = static_cast<float>(view_box.height);
    TreeSize size;
    size.width = has_width ? side_from_length(width, has_view_box, vw) : (has_view_box ? vw : DEFAULT_SIDE);
    size.height = has_height ? side_from_length(height, has_view_box, vh) : (has_view_box ? vh : DEFAULT_SIDE);
    return size;
}

// ---- fonts ------------------------------------------------------------------------------------

constexpr const char* GENERIC_FAMILIES = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="strong"><family>serif</family><prefer><family>Times New Roman</family></prefer></alias>
  <alias binding="strong"><family>sans-serif</family><prefer><family>Arial</family></prefer></alias>
  <alias binding="strong"><family>sans</family><prefer><family>Arial</family></prefer></alias>
  <alias binding="strong"><family>cursive</family><prefer><family>Comic Sans MS</family></prefer></alias>
  <alias binding="strong"><family>fantasy</family><prefer><family>Impact</family></prefer></alias>
  <alias binding="strong"><family>monospace</family><prefer><family>Courier New</family></prefer></alias>
</fontconfig>
)";

std::once_flag font_once;
std::shared_ptr<const FontDatabase> font_database;
std::atomic<bool> font_loaded{false};

// ---- measuring what an element paints ---------------------------------------------------------

bool finite_rect(const RsvgRectangle& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height) && r.width >= 0 && r.height >= 0;
}

// The side of the measuring image, in pixels, and the number of times the measured area may grow
// when something is painted up to its border.
constexpr double MEASURE_SIDE = 512.0;
constexpr int MEASURE_GROWTH = 6;
// Drawing units beyond which an area is not measured further (cairo's fixed-point range).
constexpr double MEASURE_LIMIT = 1.0e7;

// Renders the element (or the whole drawing for an empty id) over the area in drawing units and
// gives the painted extent, or nothing. `touches_border` tells that paint reached the image's edge.
std::optional<Rect> measure_area(RsvgHandle* handle, const std::string* ref, TreeSize size,
                                 double x0, double y0, double x1, double y1, bool& touches_border,
                                 bool& failed, double& pixel) {
    touches_border = false;
    failed = false;
    const double w = x1 - x0, h = y1 - y0;
    const double scale = MEASURE_SIDE / std::max(w, h);
    const int pw = std::max(1, static_cast<int>(std::ceil(w * scale)));
    const int ph = std::max(1, static_cast<int>(std::ceil(h * scale)));
    CairoContext ctx;
    ctx.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    ctx.cr = cairo_create(ctx.surface);
    if (!ctx.ok()) {
        failed = true;
        return std::nullopt;
    }
    cairo_scale(ctx.cr, scale, scale);
    cairo_translate(ctx.cr, -x0, -y0);
    const RsvgRectangle viewport{0, 0, size.width, size.height};
    GErrorText err;
    const bool ok = ref ? rsvg_handle_render_layer(handle, ctx.cr, ref->c_str(), &viewport, &err.error)
                        : rsvg_handle_render_document(handle, ctx.cr, &viewport, &err.error);
    if (!ok) {
        failed = true;
        return std::nullopt;
    }
    cairo_surface_flush(ctx.surface);
    const unsigned char* data = cairo_image_surface_get_data(ctx.surface);
    const int stride = cairo_image_surface_get_stride(ctx.surface);
    int c0 = pw, c1 = -1, r0 = ph, r1 = -1;
    for (int y = 0; y < ph; ++y) {
        const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        // Premultiplied: a pixel with any paint has a non-zero alpha, the word's top byte.
        auto painted = [row](int x) {
            std::uint32_t word;
            std::memcpy(&word, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
            return (word >> 24) != 0;
        };
        int first = -1, last = -1;
        for (int x = 0; x < pw; ++x) {
            if (painted(x)) {
                first = x;
                break;
            }
        }
        if (first < 0) continue;
        for (int x = pw - 1; x >= first; --x) {
            if (painted(x)) {
                last = x;
                break;
            }
        }
        c0 = std::min(c0, first);
        c1 = std::max(c1, last);
        r0 = std::min(r0, y);
        r1 = y;
    }
    if (c1 < 0) return std::nullopt;
    touches_border = c0 == 0 || r0 == 0 || c1 == pw - 1 || r1 == ph - 1;
    // The edges of the painted pixels: the paint lies inside, up to one pixel from each edge.
    Rect box;
    box.left = static_cast<float>(x0 + c0 / scale);
    box.top = static_cast<float>(y0 + r0 / scale);
    box.right = static_cast<float>(x0 + (c1 + 1) / scale);
    box.bottom = static_cast<float>(y0 + (r1 + 1) / scale);
    pixel = 1.0 / scale;
    return box;
}

// A measured edge lies within a pixel of the true one. Where librsvg's own ink or logical edge
// lies that close too, it is the exact edge (a fill's or a stroke's outline), so take it; where it
// is farther (an open path's ink reaching the origin, a filter's or a clip's reach), keep the
// measured one.
Rect snap_to_geometry(Rect box, double pixel, const RsvgRectangle& ink, const RsvgRectangle& logical) {
    const double tolerance = 1.01 * pixel;
    auto snap = [&](float& edge, double a, double b, bool a_ok, bool b_ok) {
        double best = edge, best_d = tolerance;
        if (a_ok && std::abs(a - edge) <= best_d) best = a, best_d = std::abs(a - edge);
        if (b_ok && std::abs(b - edge) <= best_d) best = b;
        edge = static_cast<float>(best);
    };
    const bool ink_ok = finite_rect(ink) && (ink.width > 0 || ink.height > 0);
    const bool log_ok = finite_rect(logical) && (logical.width > 0 || logical.height > 0);
    snap(box.left, ink.x, logical.x, ink_ok, log_ok);
    snap(box.top, ink.y, logical.y, ink_ok, log_ok);
    snap(box.right, ink.x + ink.width, logical.x + logical.width, ink_ok, log_ok);
    snap(box.bottom, ink.y + ink.height, logical.y + logical.height, ink_ok, log_ok);
    return box;
}

// A measured box, and how far paint may reach past it. An edge snapped to librsvg's outline is
// exact for fills and strokes, but a blur or a miter can reach up to a measuring pixel past it,
// and a blur measured at the coarse scale spreads a little farther at a fine one: both show only
// at a finer scale than the measuring one. `reach` is the measured extent widened by one
// measuring pixel on every side.
struct Measured {
    Rect box;
    Rect reach;
};

std::optional<Measured> measure_painted(RsvgHandle* handle, const std::string* ref, TreeSize size) {
    // Start from librsvg's own rectangles: a superset for stroked open paths (it reaches the
    // origin), too small for filters and empty for images, so grow it and grow again while paint
    // reaches the border.
    RsvgRectangle viewport{0, 0, size.width, size.height};
    RsvgRectangle ink{}, logical{};
    GErrorText err;
    if (!rsvg_handle_get_geometry_for_layer(handle, ref ? ref->c_str() : nullptr, &viewport, &ink,
                                            &logical, &err.error)) {
        return std::nullopt;
    }
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool have = false;
    for (const RsvgRectangle* r : {&ink, &logical}) {
        if (!finite_rect(*r) || (r->width == 0 && r->height == 0)) continue;
        if (!have) {
            x0 = r->x, y0 = r->y, x1 = r->x + r->width, y1 = r->y + r->height;
            have = true;
        } else {
            x0 = std::min(x0, r->x), y0 = std::min(y0, r->y);
            x1 = std::max(x1, r->x + r->width), y1 = std::max(y1, r->y + r->height);
        }
    }
    if (!have) {
        // Nothing librsvg can measure (an empty group, or only images): look over the drawing.
        const double w = std::isfinite(size.width) && size.width > 0 ? size.width : DEFAULT_SIDE;
        const double h = std::isfinite(size.height) && size.height > 0 ? size.height : DEFAULT_SIDE;
        x0 = 0, y0 = 0, x1 = w, y1 = h;
    }
    double margin = 0.25 * std::max(x1 - x0, y1 - y0) + 1.0;
    for (int round = 0;; ++round) {
        const double ax0 = std::max(x0 - margin, -MEASURE_LIMIT);
        const double ay0 = std::max(y0 - margin, -MEASURE_LIMIT);
        const double ax1 = std::min(x1 + margin, MEASURE_LIMIT);
        const double ay1 = std::min(y1 + margin, MEASURE_LIMIT);
        if (!(ax1 > ax0) || !(ay1 > ay0)) return std::nullopt;
        bool touches = false, failed = false;
        double pixel = 0;
        auto box = measure_area(handle, ref, size, ax0, ay0, ax1, ay1, touches, failed, pixel);
        if (failed || !box) return std::nullopt;
        const bool at_limit = ax0 <= -MEASURE_LIMIT && ay0 <= -MEASURE_LIMIT &&
                              ax1 >= MEASURE_LIMIT && ay1 >= MEASURE_LIMIT;
        if (!touches || at_limit || round + 1 >= MEASURE_GROWTH) {
            // Paint far smaller than the area (beside a large invisible shape, say): measure its
            // neighbourhood again at a finer scale.
            const double side = std::max<double>(box->right - box->left, box->bottom - box->top);
            if (!touches && side < 0.25 * std::max(ax1 - ax0, ay1 - ay0)) {
                const double pad = 0.25 * side + 2.0 * pixel;
                bool touches2 = false, failed2 = false;
                double pixel2 = 0;
                auto fine = measure_area(handle, ref, size, box->left - pad, box->top - pad,
                                         box->right + pad, box->bottom + pad, touches2, failed2, pixel2);
                if (fine && !touches2 && !failed2) {
                    box = fine;
                    pixel = pixel2;
                }
            }
            const Rect snapped = snap_to_geometry(*box, pixel, ink, logical);
            Measured m{snapped, snapped};
            const auto p = static_cast<float>(pixel);
            m.reach.left = std::min(snapped.left, box->left) - p;
            m.reach.top = std::min(snapped.top, box->top) - p;
            m.reach.right = std::max(snapped.right, box->right) + p;
            m.reach.bottom = std::max(snapped.bottom, box->bottom) + p;
            return m;
        }
        x0 = std::min<double>(x0, box->left), y0 = std::min<double>(y0, box->top);
        x1 = std::max<double>(x1, box->right), y1 = std::max<double>(y1, box->bottom);
        margin = 2.0 * margin + 0.5 * std::max(x1 - x0, y1 - y0);
    }
}

}  // namespace

// ---- public -----------------------------------------------------------------------------------

FittedSize fit_size(TreeSize size, std::uint32_t max_w, std::uint32_t max_h) {
    const float qx = static_cast<float>(max_w) / size.width;
    const float qy = static_cast<float>(max_h) / size.height;
    float s;
    if (std::isnan(qx)) {
        s = qy;
    } else if (std::isnan(qy)) {
        s = qx;
    } else {
        s = std::min(qx, qy);
    }
    FittedSize fit;
    fit.scale = s;
    fit.width = truncate_u32(size.width * s);
    fit.height = truncate_u32(size.height * s);
    return fit;
}

FontDatabase::~FontDatabase() {
    if (config_) FcConfigDestroy(static_cast<FcConfig*>(config_));
}

std::shared_ptr<const FontDatabase> load_font_database() {
    std::call_once(font_once, [] {
        std::shared_ptr<FontDatabase> db(new FontDatabase());
        FcConfig* config = FcConfigCreate();
        if (config) {
            // The generic families come first, so they rule before the system's own preferences.
            FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(GENERIC_FAMILIES),
                                           FcTrue);
            FcConfigParseAndLoad(config, nullptr, FcTrue);
            if (FcConfigBuildFonts(config)) {
                if (FcFontSet* set = FcConfigGetFonts(config, FcSetSystem)) {
                    db->face_count_ = static_cast<std::size_t>(std::max(set->nfont, 0));
                }
                FcConfigSetCurrent(config);  // takes its own reference
            }
            db->config_ = config;
        }
        platform::log::debug(TARGET, "Loaded system fonts: {} faces", db->face_count_);
        font_database = std::move(db);
        font_loaded.store(true, std::memory_order_release);
    });
    return font_database;
}

bool font_database_loaded() { return font_loaded.load(std::memory_order_acquire); }

struct RenderTree::Impl {
    explicit Impl(xml::Document doc) : document(std::move(doc)) {}
    RsvgHandle* handle = nullptr;
    TreeSize size;
    xml::Document document;  // our reading of the text as given, for id look-ups
    std::shared_ptr<const FontDatabase> fonts;
    ~Impl() {
        if (handle) g_object_unref(handle);
    }
};

RenderTree::RenderTree(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RenderTree::RenderTree(RenderTree&&) noexcept = default;
RenderTree& RenderTree::operator=(RenderTree&&) noexcept = default;
RenderTree::~RenderTree() = default;

TreeSize RenderTree::size() const { return impl_->size; }

std::optional<Rect> RenderTree::layer_bounding_box(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    const std::string ref = layer_ref(id);
    if (!rsvg_handle_has_sub(impl_->handle, ref.c_str())) return std::nullopt;
    const auto m = measure_painted(impl_->handle, &ref, impl_->size);
    if (!m) return std::nullopt;
    return m->box;
}

std::optional<Rect> RenderTree::bounding_box() const {
    const auto m = measure_painted(impl_->handle, nullptr, impl_->size);
    if (!m) return std::nullopt;
    return m->box;
}

std::optional<Rect> RenderTree::logical_bounding_box(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    const std::string ref = layer_ref(id);
    if (!rsvg_handle_has_sub(impl_->handle, ref.c_str())) return std::nullopt;
    RsvgRectangle viewport{0, 0, impl_->size.width, impl_->size.height};
    RsvgRectangle ink{}, logical{};
    GErrorText err;
    if (!rsvg_handle_get_geometry_for_layer(impl_->handle, ref.c_str(), &viewport, &ink, &logical,
                                            &err.error)) {
        return std::nullopt;
    }
    if (!finite_rect(logical) || (logical.width == 0 && logical.height == 0)) return std::nullopt;
    return Rect{static_cast<float>(logical.x), static_cast<float>(logical.y),
                static_cast<float>(logical.x + logical.width),
                static_cast<float>(logical.y + logical.height)};
}

std::optional<TreeNode> RenderTree::find_node(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    // The cut text holds the same elements as the text without its metadata subtrees, which is
    // what this look-up skips, so the first match here is the first match of the parsed text.
    const xml::Node node = find_drawing_element(impl_->document, id);
    if (!node) return std::nullopt;
    TreeNode found;
    found.id = std::string(id);
    const std::string_view ns = node.namespace_uri();
    if (ns.empty() || ns == xml::SVG_NAMESPACE) {
        const std::string_view name = node.local_name();
        found.is_group = name == "g" || name == "a" || name == "switch" || name == "use" || name == "svg";
    }
    return found;
}

std::expected<RenderTree, std::string> parse_svg_tree(std::string_view svg) {
    // The font search runs on the text as given, comments and metadata included.
    std::shared_ptr<const FontDatabase> fonts;
    if (svg.find("<text") != std::string_view::npos || svg.find("<tspan") != std::string_view::npos) {
        fonts = load_font_database();
    }
    auto document = xml::Document::parse(svg);
    if (!document) return std::unexpected(std::move(document.error().message));
    // librsvg finds an id inside the metadata before the drawing's own group of that id and then
    // draws nothing, so the metadata never reaches it.
    const std::vector<ByteRange> cut = metadata_ranges(*document);
    std::string cut_text;
    std::string_view text = svg;
    if (!cut.empty()) {
        cut_text = cut_ranges(svg, cut);
        text = cut_text;
    }
    auto impl = std::make_unique<RenderTree::Impl>(std::move(*document));
    impl->fonts = std::move(fonts);
    GErrorText err;
    impl->handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(),
                                             &err.error);
    if (!impl->handle) return std::unexpected(err.text("The SVG data could not be read"));
    rsvg_handle_set_dpi(impl->handle, DPI);
    impl->size = compute_tree_size(impl->handle);
    return RenderTree(std::move(impl));
}

std::expected<Pixmap, std::string> rasterize_svg(std::string_view svg, std::uint32_t max_w,
                                                 std::uint32_t max_h) {
    auto tree = parse_svg_tree(svg);
    if (!tree) return std::unexpected("Failed to parse SVG: " + tree.error());
    RsvgHandle* handle = tree->impl().handle;
    return render_fitted(tree->size(), max_w, max_h,
                         [&](cairo_t* cr, const RsvgRectangle& viewport) -> std::expected<void, std::string> {
                             GErrorText err;
                             if (!rsvg_handle_render_document(handle, cr, &viewport, &err.error)) {
                                 return std::unexpected("Failed to render SVG: " + err.text("unknown error"));
                             }
                             return {};
                         });
}

std::expected<void, std::string> render_tree(const RenderTree& tree, Pixmap& target,
                                             const Affine& transform) {
    to_cairo(target);
    std::string error;
    {
        CairoContext ctx;
        if (!wrap_pixmap(target, ctx)) {
            error = "Failed to draw onto the pixmap";
        } else {
            cairo_matrix_t m;
            cairo_matrix_init(&m, transform.a, transform.b, transform.c, transform.d, transform.e,
                              transform.f);
            cairo_set_matrix(ctx.cr, &m);
            const TreeSize size = tree.size();
            const RsvgRectangle viewport{0, 0, size.width, size.height};
            GErrorText err;
            if (cairo_status(ctx.cr) != CAIRO_STATUS_SUCCESS) {
                error = "Failed to render SVG: the transform cannot be inverted";
            } else if (!rsvg_handle_render_document(tree.impl().handle, ctx.cr, &viewport, &err.error)) {
                error = "Failed to render SVG: " + err.text("unknown error");
            }
            cairo_surface_flush(ctx.surface);
        }
    }
    to_rgba(target);
    if (!error.empty()) return std::unexpected(std::move(error));
    return {};
}

namespace {

std::expected<void, std::string> check_group(const RenderTree& tree, std::string_view id) {
    auto node = tree.find_node(id);
    if (!node) return std::unexpected(fmt::format("Element '{}' not found in SVG", id));
    if (!node->is_group) return std::unexpected(fmt::format("Element '{}' must be a group <g>", id));
    return {};
}

std::string no_visible_area(std::string_view id) {
    return fmt::format("Element '{}' has no visible area", id);
}

}  // namespace

std::expected<Pixmap, std::string> render_element_full(const RenderTree& tree, std::string_view id,
                                                       std::uint32_t max_w, std::uint32_t max_h) {
    if (auto ok = check_group(tree, id); !ok) return std::unexpected(std::move(ok.error()));
    // librsvg draws the element in place: its ancestors' transforms, opacity and clip paths apply,
    // so it lands on exactly the pixels it covers in the whole drawing.
    const std::string ref = layer_ref(id);
    RsvgHandle* handle = tree.impl().handle;
    auto pixmap = render_fitted(tree.size(), max_w, max_h,
                                [&](cairo_t* cr, const RsvgRectangle& viewport) -> std::expected<void, std::string> {
                                    GErrorText err;
                                    if (!rsvg_handle_render_layer(handle, cr, ref.c_str(), &viewport, &err.error)) {
                                        return std::unexpected(no_visible_area(id));
                                    }
                                    return {};
                                });
    if (!pixmap) return pixmap;
    // A group that painted nothing here may still paint outside the picture; one that paints
    // nothing anywhere has no visible area.
    if (!any_alpha(*pixmap) && !tree.layer_bounding_box(id)) {
        return std::unexpected(no_visible_area(id));
    }
    return pixmap;
}

std::expected<CroppedElement, std::string> render_element_cropped(const RenderTree& tree,
                                                                  std::string_view id, float scale) {
    if (auto ok = check_group(tree, id); !ok) return std::unexpected(std::move(ok.error()));
    const std::string ref = layer_ref(id);
    if (!rsvg_handle_has_sub(tree.impl().handle, ref.c_str())) return std::unexpected(no_visible_area(id));
    const auto measured = measure_painted(tree.impl().handle, &ref, tree.size());
    if (!measured) return std::unexpected(no_visible_area(id));
    const Rect& box = measured->box;
    const float fw = std::ceil((box.right - box.left) * scale);
    const float fh = std::ceil((box.bottom - box.top) * scale);
    const std::uint32_t pw = truncate_u32(fw);
    const std::uint32_t ph = truncate_u32(fh);
    if (pw == 0 || ph == 0) return std::unexpected(no_visible_area(id));
    auto too_large = [&](std::uint64_t w, std::uint64_t h) {
        return fmt::format("Element '{}' is too large at this scale: {} x {} pixels, at most {} a side",
                           id, w, h, Pixmap::MAX_SIDE);
    };
    if (pw > Pixmap::MAX_SIDE || ph > Pixmap::MAX_SIDE) return std::unexpected(too_large(pw, ph));

    // Render whole pixels more on every side, up to the measured reach, on the same pixel grid,
    // and keep those holding paint: a blur's or a miter's last pixels past the box show at fine
    // scales only.
    // At most MAX_PAD pixels a side: a measuring pixel is rarely more at the scales drawn.
    constexpr double MAX_PAD = 64;
    auto pad = [&](float reach, float edge) {
        const double d = std::ceil(static_cast<double>(edge - reach) * scale);
        return d > 0 ? static_cast<std::uint32_t>(std::min(d, MAX_PAD)) : 0u;
    };
    const std::uint32_t ml = pad(measured->reach.left, box.left);
    const std::uint32_t mt = pad(measured->reach.top, box.top);
    const std::uint32_t mr = pad(box.right, measured->reach.right);
    const std::uint32_t mb = pad(box.bottom, measured->reach.bottom);
    const std::uint64_t rw = std::uint64_t{pw} + ml + mr, rh = std::uint64_t{ph} + mt + mb;
    const double x0 = box.left - static_cast<double>(ml) / scale;
    const double y0 = box.top - static_cast<double>(mt) / scale;

    CairoContext ctx;
    ctx.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(rw), static_cast<int>(rh));
    ctx.cr = cairo_create(ctx.surface);
    if (!ctx.ok()) return std::unexpected(no_visible_area(id));
    cairo_scale(ctx.cr, scale, scale);
    cairo_translate(ctx.cr, -x0, -y0);
    const TreeSize size = tree.size();
    const RsvgRectangle viewport{0, 0, size.width, size.height};
    GErrorText err;
    if (!rsvg_handle_render_layer(tree.impl().handle, ctx.cr, ref.c_str(), &viewport, &err.error)) {
        return std::unexpected(no_visible_area(id));
    }
    cairo_surface_flush(ctx.surface);
    const unsigned char* data = cairo_image_surface_get_data(ctx.surface);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(ctx.surface));
    auto alpha = [&](std::uint64_t x, std::uint64_t y) {
        std::uint32_t word;
        std::memcpy(&word, data + y * stride + x * 4, 4);
        return word >> 24;
    };
    // The image: the box's pixels, widened to the padding's painted columns and rows.
    std::uint64_t c_lo = ml, c_hi = ml + pw, r_lo = mt, r_hi = mt + ph;
    for (std::uint64_t y = 0; y < rh; ++y) {
        const bool pad_row = y < mt || y >= mt + ph;
        for (std::uint64_t x = 0; x < rw; ++x) {
            if (!pad_row && x >= ml && x < ml + pw) {
                x = ml + pw - 1;  // the box itself is kept whole
                continue;
            }
            if (alpha(x, y) == 0) continue;
            c_lo = std::min(c_lo, x), c_hi = std::max(c_hi, x + 1);
            r_lo = std::min(r_lo, y), r_hi = std::max(r_hi, y + 1);
        }
    }
    // A box that fits keeps fitting: past the side limit, padding goes again, far side first.
    while (c_hi - c_lo > Pixmap::MAX_SIDE) (c_hi > ml + pw ? --c_hi : ++c_lo);
    while (r_hi - r_lo > Pixmap::MAX_SIDE) (r_hi > mt + ph ? --r_hi : ++r_lo);
    const auto iw = static_cast<std::uint32_t>(c_hi - c_lo), ih = static_cast<std::uint32_t>(r_hi - r_lo);
    auto pixmap = Pixmap::create(iw, ih);
    if (!pixmap) return std::unexpected(no_visible_area(id));
    for (std::uint32_t y = 0; y < ih; ++y) {
        std::memcpy(pixmap->pixel(0, y), data + (r_lo + y) * stride + c_lo * 4, std::size_t{iw} * 4);
    }
    to_rgba(*pixmap);
    const float left = static_cast<float>(x0 + static_cast<double>(c_lo) / scale);
    const float top = static_cast<float>(y0 + static_cast<double>(r_lo) / scale);

    std::uint32_t c0 = iw, c1 = 0, r0 = ih, r1 = 0;
    bool found = false;
    for (std::uint32_t y = 0; y < ih; ++y) {
        const std::uint8_t* row = pixmap->pixel(0, y);
        for (std::uint32_t x = 0; x < iw; ++x) {
            if (row[x * 4 + 3] > 15) {
                found = true;
                c0 = std::min(c0, x);
                c1 = std::max(c1, x);
                r0 = std::min(r0, y);
                r1 = std::max(r1, y);
            }
        }
    }
    if (!found) return std::unexpected(no_visible_area(id));
    Rect crop;
    crop.left = left + static_cast<float>(c0) / scale;
    crop.top = top + static_cast<float>(r0) / scale;
    crop.right = left + static_cast<float>(c1 + 1) / scale;
    crop.bottom = top + static_cast<float>(r1 + 1) / scale;
    return CroppedElement{std::move(*pixmap), left, top, crop};
}

}  // namespace tessavane::core::svg
