#pragma once
// SVG text to pixels: parsing into a render tree, the drawing's size, rasterising a whole drawing
// fitted into a pixel box, and rendering one group in place or cut to its own extent.
//
// This is the only place of the engine that talks to librsvg and cairo; nothing of theirs leaks
// through this header. All functions may run on several threads at once; a RenderTree belongs to
// one caller at a time. Log target: "tessavane_core::svg::raster".
#include "core/src/pixmap.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessavane::core::svg {

// A rectangle in drawing units (or pixels where said), edges as left/top/right/bottom.
struct Rect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// The drawing's size W x H in drawing units.
struct TreeSize {
    float width = 0;
    float height = 0;
};

// A drawing fitted into a pixel box with its aspect kept: the scale (pixels per drawing unit) and
// the pixel size, each side W * scale (or H * scale) truncated toward zero with saturation.
struct FittedSize {
    float scale = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// scale = min(max_w / W, max_h / H) in 32-bit floats (a NaN quotient yields to the other one).
FittedSize fit_size(TreeSize size, std::uint32_t max_w, std::uint32_t max_h);

// The process-wide system font database: a fontconfig configuration with every installed font and
// the generic families serif "Times New Roman", sans-serif "Arial", cursive "Comic Sans MS",
// fantasy "Impact" and monospace "Courier New". Built once, read-only afterwards.
class FontDatabase {
public:
    ~FontDatabase();
    FontDatabase(const FontDatabase&) = delete;
    FontDatabase& operator=(const FontDatabase&) = delete;

    // The number of font faces loaded.
    std::size_t face_count() const { return face_count_; }

private:
    friend std::shared_ptr<const FontDatabase> load_font_database();
    FontDatabase() = default;
    void* config_ = nullptr;  // FcConfig*
    std::size_t face_count_ = 0;
};

// Builds the database on the first call (one caller builds, concurrent first callers wait), makes
// it fontconfig's current configuration, logs "Loaded system fonts: {} faces" at debug level, and
// returns the same shared database to every caller.
std::shared_ptr<const FontDatabase> load_font_database();

// True once load_font_database has built the database in this process.
bool font_database_loaded();

// What a look-up by id finds: the first element in document order whose id equals it, outside the
// drawing's metadata and clock-metadata elements.
struct TreeNode {
    std::string id;
    // g, a, switch, use and a nested svg are groups; shapes, paths, text and images are not.
    bool is_group = false;
};

// A parsed drawing. Parsing cuts the `metadata` and `tessavane` elements out of the text first,
// so their children can never shadow the drawing's own ids.
class RenderTree {
public:
    RenderTree(RenderTree&&) noexcept;
    RenderTree& operator=(RenderTree&&) noexcept;
    ~RenderTree();

    // W x H in drawing units: the root's width and height (absolute units converted at 96 dots per
    // inch, em at 12 and ex at 6 units, a percentage of the viewBox side), where one is absent the
    // viewBox's side, else 100. The one size every caller uses (fit, markers, layer sizes).
    TreeSize size() const;

    // The first element with this id in document order; an empty id finds nothing.
    std::optional<TreeNode> find_node(std::string_view id) const;

    // The extent of every pixel the element paints in the whole drawing (strokes, markers and filter
    // regions included, clipped as the drawing clips it), in drawing units; absent when it paints
    // nothing or there is no such element. Measured by rendering the element and scanning for
    // alpha above 0, so it is exact to a fraction of a unit and never too small.
    std::optional<Rect> layer_bounding_box(std::string_view id) const;

    // The element's geometric extent in drawing units, without strokes or filters (what marker
    // centres are taken from); absent when it has no geometry or there is no such element.
    std::optional<Rect> logical_bounding_box(std::string_view id) const;

    // The painted extent of the whole drawing, as layer_bounding_box measures it; absent when the
    // drawing paints nothing.
    std::optional<Rect> bounding_box() const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    friend std::expected<RenderTree, std::string> parse_svg_tree(std::string_view svg);
    explicit RenderTree(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Parses SVG text at 96 dots per inch. When the text contains "<text" or "<tspan" anywhere, the
// system fonts are attached (loading them on first need). Error: the parser's message.
std::expected<RenderTree, std::string> parse_svg_tree(std::string_view svg);

// The whole drawing fitted into max_w x max_h, its top-left corner on the pixmap's.
// Errors: "Failed to parse SVG: {}", "Failed to create pixmap".
std::expected<Pixmap, std::string> rasterize_svg(std::string_view svg, std::uint32_t max_w,
                                                 std::uint32_t max_h);

// A 2D affine transform mapping (x, y) to (a x + c y + e, b x + d y + f).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// Draws the whole tree over the pixmap's content (source-over) under the transform, which maps
// drawing units to pixels. Error: a readable text when the renderer fails.
std::expected<void, std::string> render_tree(const RenderTree& tree, Pixmap& target,
                                             const Affine& transform);

// A pixmap of the whole drawing's fitted size holding only the group, drawn at exactly the pixels
// where it lies in rasterize_svg at the same limits (its ancestors' transforms, opacity and clip
// paths applied). Errors: "Element '{}' not found in SVG", "Element '{}' must be a group <g>",
// "Failed to create pixmap", "Element '{}' has no visible area".
std::expected<Pixmap, std::string> render_element_full(const RenderTree& tree, std::string_view id,
                                                       std::uint32_t max_w, std::uint32_t max_h);

struct CroppedElement {
    Pixmap image;    // the group at `scale`, covering its layer bounding box
    float origin_x;  // the layer bounding box's top-left corner in drawing units:
    float origin_y;  //   the image's top-left pixel corner lies there
    Rect crop;       // drawing units covered by the image's pixels with alpha of 16 or more
};

// The group rendered at `scale` pixels per drawing unit onto a pixmap of its layer bounding box,
// widened by whole pixels where a blur or a miter paints past the box at this scale only.
// Errors: the two look-up texts above, "Element '{}' has no visible area", and
// "Element '{}' is too large at this scale: {} x {} pixels, at most 8192 a side".
std::expected<CroppedElement, std::string> render_element_cropped(const RenderTree& tree,
                                                                  std::string_view id, float scale);

}  // namespace tessavane::core::svg
