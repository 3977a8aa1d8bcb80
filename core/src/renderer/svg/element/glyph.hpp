#pragma once
// A sprite drawn as glyphs at a marker: every frame of the prefix is cut out at its visible
// pixels, and the chosen glyph is drawn centred on the marker; when the placement declares a fade,
// a change of glyph cross-fades the two with the fade pipeline. The rendered glyphs of one prefix
// form a GlyphSet, built once per preparation pass and shared by the pass's glyph renderers.
#include "core/src/renderer/svg/element/element.hpp"
#include "core/src/svg/raster.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessavane::core::renderer::svg::element {

// The most frames of one prefix a glyph set takes: its fade bind groups, one per pair of glyphs,
// then number at most 65,536.
inline constexpr std::uint32_t MAX_GLYPHS = 256;

// One rendered glyph.
struct GlyphImage {
    core::svg::Rect crop;       // drawing units of its pixels with alpha of 16 or more
    metadata::PointF origin;    // drawing units of the image's top-left pixel corner
    PixelSize size;             // the image in pixels
    LayerTexture texture;       // "Glyph {prefix} {i} Texture"
};

// The rendered glyphs of one frame prefix; immutable once made.
struct GlyphSet {
    std::vector<GlyphImage> images;  // glyph i is frame "{prefix}_{i}"
    // n x n, entry from * n + to: the two glyphs' views and the fade sampler ("{} Fade {} to {}").
    std::vector<std::shared_ptr<platform::gpu::BindGroup>> fade_bind_groups;
    float centre_y = 0;             // drawing units: middle of the set's visible band
    float offset[2] = {0, 0};       // window pixels where the fitted drawing starts
    float scale = 0;                // pixels per drawing unit the glyphs were rendered at
};

// A rectangle in window pixels from the top-left corner.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The four vertices of a quad over a pixel rectangle of the window: left = 2x / W - 1,
// right = 2(x + w) / W - 1, top = 1 - 2y / H, bottom = 1 - 2(y + h) / H (a window side of 0
// counts as 1), in the order bottom-left, bottom-right, top-right, top-left.
std::array<Vertex, 4> pixel_rect_vertices(PixelRect rect, PixelSize window);

// The vertex buffer of glyph `number` of an element: "{element_id} Glyph {number} Vertices",
// 80 bytes, vertex use, holding pixel_rect_vertices.
std::expected<std::shared_ptr<platform::gpu::Buffer>, std::string> glyph_quad_vertices(
    platform::gpu::Device& device, std::string_view element_id, PixelSize window, PixelRect rect,
    std::uint32_t number);

// Where a glyph of a set is drawn for a marker at `position` (drawing units): centred
// horizontally on its own visible box, vertically the set's visible band centred on the marker.
PixelRect glyph_quad(const GlyphImage& glyph, const GlyphSet& set, metadata::PointF position);

class GlyphRenderer final : public ElementRenderer {
public:
    // Errors: "GlyphRenderer requires Sprite transform with glyphs, got {}" and
    // "Marker '{}' of element '{}' was not resolved".
    static std::expected<std::unique_ptr<GlyphRenderer>, std::string> create(metadata::ClockElement element);

    // Takes the prefix's set from the pass's cache or builds it (count_frames, at most
    // MAX_GLYPHS frames, each rendered cropped at the fitted scale within the texture budget),
    // then the quads, their vertex buffers and the fade resources. A failure leaves the renderer
    // and the cache as they were. A prepare ends a running fade and keeps the current glyph.
    std::expected<void, std::string> prepare(const PrepareContext& context) override;
    // update_at with the monotonic clock's now.
    void update(platform::gpu::Queue& queue, ClockTime time) override;
    // Chooses the glyph for the time, starts, runs or ends the fade as of `now` and writes the
    // fade buffers while it runs.
    void update_at(platform::gpu::Queue& queue, ClockTime time, std::chrono::steady_clock::time_point now);
    void draw(platform::gpu::RenderPass& pass, ClockTime time) override;
    bool is_animating() const override { return fade_state_.has_value(); }

    const std::shared_ptr<const GlyphSet>& glyph_set() const { return glyph_set_; }
    const std::vector<PixelRect>& quads() const { return quads_; }
    std::optional<std::uint32_t> current() const { return current_; }

private:
    struct GlyphFade {
        std::chrono::steady_clock::time_point start;
        std::uint32_t from = 0;
    };
    struct FadeResources {
        std::shared_ptr<platform::gpu::RenderPipeline> pipeline;
        std::shared_ptr<platform::gpu::Buffer> vertices;  // "{} Fade Vertices"
        std::shared_ptr<platform::gpu::Buffer> uniform;   // "{} Fade Uniform"
        std::shared_ptr<platform::gpu::BindGroup> bind_group;  // "{} Fade"
    };

    GlyphRenderer(metadata::ClockElement element, metadata::GlyphPlacement placement);
    std::expected<std::shared_ptr<const GlyphSet>, std::string> glyph_set_for(const PrepareContext& context) const;

    metadata::ClockElement element_;
    metadata::GlyphPlacement placement_;
    ValueExpression value_expr_;
    metadata::PointF position_;
    std::shared_ptr<const GlyphSet> glyph_set_;
    std::vector<PixelRect> quads_;
    std::vector<std::shared_ptr<platform::gpu::Buffer>> vertex_buffers_;
    std::optional<std::uint32_t> current_;
    std::optional<GlyphFade> fade_state_;
    std::optional<FadeResources> fade_resources_;
    PixelSize window_size_;
};

// Builds the glyph set of a prefix for the context (not through the cache). Errors: count_frames'
// texts, "Glyph set '{}' has {} frames: at most 256 glyphs can fade into one another", the
// budget's text and render_element_cropped's texts.
std::expected<std::shared_ptr<const GlyphSet>, std::string> build_glyph_set(const PrepareContext& context,
                                                                            std::string_view prefix);

}  // namespace tessavane::core::renderer::svg::element
