#pragma once
// The element renderers: one object per moving element of a clock face (a turning hand, a sprite
// of numbered frames, a glyph at a marker) and the badge. Once prepared for a window size a
// renderer owns the GPU objects of its element; every frame it evaluates its formula for the time
// (`update`) and records its draw into the clock's render pass (`draw`).
//
// `prepare` runs on a job's worker thread (or, in a resize, on the main thread); the prepared
// renderers then move to the main thread, where update, draw, is_animating and pipeline_index
// run. Renderers share only immutable compiled formulas, the reference-counted GPU objects and
// the glyph sets of their preparation pass.
#include "core/src/clock_time.hpp"
#include "core/src/metadata/model.hpp"
#include "core/src/renderer/pipelines.hpp"
#include "core/src/renderer/svg/pixel_size.hpp"
#include "core/src/svg/xml.hpp"
#include "platform/gpu/gpu.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane::core::svg {
class RenderTree;
}

namespace tessavane::core::renderer::svg::element {

struct GlyphSet;  // glyph.hpp

// The glyph sets of one preparation pass, by frame prefix, so the glyph renderers of the pass
// that show the same frames render them once. Lives for one pass; the sets outlive it in the
// renderers that hold them.
class GlyphSetCache {
public:
    // The lock and the map. `poisoned` is set when a build ended by an exception while the lock
    // was held; every later prepare of the pass then fails with "Glyph set cache is poisoned".
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const GlyphSet>, std::less<>> sets;
    bool poisoned = false;
};

// The most bytes of textures one look may hold (its layer images and the images of its element
// renderers): a file that asks for more fails its preparation with a clear text instead of
// exhausting memory.
inline constexpr std::uint64_t TEXTURE_MEMORY_BUDGET = std::uint64_t{1} << 30;  // 1 GiB

// What the textures of one preparation pass may still use. Not shared between threads: the
// prepares of a pass run one after another.
class TextureBudget {
public:
    // A budget of `limit` bytes.
    explicit TextureBudget(std::uint64_t limit) : remaining_(limit), limit_(limit) {}
    // TEXTURE_MEMORY_BUDGET, or less when the device reports less memory for its textures.
    static TextureBudget for_device(const platform::gpu::Device& device);

    // Takes `bytes` from the budget, or fails, taking nothing, with
    // "The clock's images need more than {} MiB of texture memory ({}: {} MiB)" (the limit, what
    // asked, the bytes it asked for).
    std::expected<void, std::string> reserve(std::uint64_t bytes, std::string_view what);
    // Bytes of `count` RGBA images of width x height, saturating.
    static std::uint64_t image_bytes(std::uint64_t count, std::uint32_t width, std::uint32_t height);

    std::uint64_t remaining() const { return remaining_; }
    std::uint64_t limit() const { return limit_; }

private:
    std::uint64_t remaining_;
    std::uint64_t limit_;
};

// What `prepare` works with; it only borrows what it names and lives for one preparation pass
// (built by create_element_renderers or by the resize).
struct PrepareContext {
    platform::gpu::Device& device;      // creates textures, buffers and bind groups
    platform::gpu::Queue& queue;        // uploads images and buffer contents
    const ClockPipelines& pipelines;    // the layouts for the renderers' bind groups
    std::string_view svg_text;          // the SVG text of the drawing being shown
    const core::svg::RenderTree& tree;  // the render tree of svg_text
    GlyphSetCache& glyph_sets;          // shared by the glyph renderers of the pass
    TextureBudget& texture_budget;      // what the pass's textures may still take
    PixelSize window_size;              // the window's drawing surface in pixels
    PixelSize target_size;              // the box the clock fills: window size times its scale
    PixelSize fitted_size;              // the drawing fitted into the target: the layer size
};

// One moving element (or the badge) as the GPU draws it.
class ElementRenderer {
public:
    virtual ~ElementRenderer() = default;

    // Creates the GPU objects for the sizes of the context, replacing those of an earlier
    // prepare. Called by the pass that makes the renderer and again by every resize. What a
    // failure leaves is stated by each renderer.
    virtual std::expected<void, std::string> prepare(const PrepareContext& context) = 0;
    // Evaluates the formula for the time and writes the renderer's uniforms through the queue;
    // runs every frame before the frame is encoded. No visible effect before a successful
    // prepare. Main thread.
    virtual void update(platform::gpu::Queue& queue, ClockTime time) = 0;
    // Records the draw calls. The caller has bound the shared quad's vertex and index buffers and
    // set the pipeline of pipeline_index(). Draws nothing before a successful prepare. Main thread.
    virtual void draw(platform::gpu::RenderPass& pass, ClockTime time) = 0;
    // Whether the renderer needs frames every 16 ms even while the time shown does not change.
    virtual bool is_animating() const { return false; }
    // The pipeline of the element's draw: 0 the static pipeline, 1 the dynamic (turning) one.
    virtual std::uint8_t pipeline_index() const { return 0; }
};

using ElementRenderers = std::vector<std::unique_ptr<ElementRenderer>>;

// ---- frame numbering -----------------------------------------------------------------------------
// Frame n of the set named `prefix` is the element whose id is "{prefix}_{n}", n in decimal
// without leading zeros. A set of n frames holds the frames 0 to n - 1 without gaps.

// The number of frames of the prefix in the SVG text. Every element with an id counts wherever it
// stands (inside defs or metadata too). Errors: "Failed to parse SVG: {}", "no frames {}_0, {}_1
// and on in the drawing", "frame {}_{} is missing: frames are numbered from 0 without gaps".
std::expected<std::uint32_t, std::string> count_frames(std::string_view svg_text, std::string_view prefix);

// The frame numbers of the prefix over every element of the document, in document order.
std::vector<std::uint32_t> collect_frame_numbers(const core::svg::xml::Document& document,
                                                 std::string_view prefix);

// The number of an id that begins with the prefix and "_" (prefix_len is the prefix's length):
// every byte after the "_" an ASCII digit, at least one, the value at most 4294967295 (leading
// zeros are read like any digit). None otherwise.
std::optional<std::uint32_t> parse_frame_number(std::string_view id, std::size_t prefix_len);

// The id of frame n of the prefix: "{prefix}_{n}".
std::string frame_id(std::string_view prefix, std::uint32_t n);

// ---- the factory ----------------------------------------------------------------------------------

// The unprepared renderer of an element: a RotateRenderer for a rotation, a SpriteRenderer for a
// sprite without glyphs, a GlyphRenderer for a sprite with glyphs (whose error text is passed on).
std::expected<std::unique_ptr<ElementRenderer>, std::string> create_element_renderer(
    metadata::ClockElement element);

}  // namespace tessavane::core::renderer::svg::element
