/*
 * Shows one glyph of a numbered set at a marker and can fade from one glyph to the next.
 * build_glyph_set renders the frames of a prefix into textures plus a bind group for every ordered
 * pair; the pass's cache shares that set between renderers. prepare turns it into quads for the
 * renderer's own position, update picks the glyph number and runs the fade, and draw records
 * either the plain glyph or the fading pair. update has to run before draw, which shows nothing
 * until a number is chosen.
 */
#include "core/src/renderer/svg/element/glyph.hpp"

#include "core/src/text.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

namespace tessavane::core::renderer::svg::element {

namespace gpu = platform::gpu;
using Clock = std::chrono::steady_clock;

namespace {

// Marks the cache poisoned when the build that holds its lock ends by an exception.
class PoisonOnUnwind {
public:
    // The count of exceptions in flight is stored at the start, so the destructor can tell an
    // exception thrown inside the scope from one that was already unwinding when the guard was
    // made.
    explicit PoisonOnUnwind(GlyphSetCache& cache) : cache_(cache), exceptions_(std::uncaught_exceptions()) {}
    ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > exceptions_) cache_.poisoned = true;
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

private:
    GlyphSetCache& cache_;
    int exceptions_;
};

}  // namespace

// Pixels run down from the top left, clip space runs up from the centre, hence the reversed sign
// for y. In a 200x100 window the rectangle at (50, 25) of 100x50 spans -0.5 to 0.5 on both axes.
// The corners go bottom left, bottom right, top right, top left; the shared index buffer relies on
// this order.
std::array<Vertex, 4> pixel_rect_vertices(PixelRect rect, PixelSize window) {
    // A window side of 0 counts as 1 to avoid dividing by zero.
    const float w = static_cast<float>(window.width == 0 ? 1 : window.width);
    const float h = static_cast<float>(window.height == 0 ? 1 : window.height);
    const float x = static_cast<float>(rect.x);
    const float y = static_cast<float>(rect.y);
    const float left = 2.0f * x / w - 1.0f;
    const float right = 2.0f * (x + static_cast<float>(rect.width)) / w - 1.0f;
    const float top = 1.0f - 2.0f * y / h;
    const float bottom = 1.0f - 2.0f * (y + static_cast<float>(rect.height)) / h;
    return {Vertex{{left, bottom, 0}, {0, 1}}, Vertex{{right, bottom, 0}, {1, 1}}, Vertex{{right, top, 0}, {1, 0}},
            Vertex{{left, top, 0}, {0, 0}}};
}

std::expected<std::shared_ptr<gpu::Buffer>, std::string> glyph_quad_vertices(gpu::Device& device,
                                                                             std::string_view element_id,
                                                                             PixelSize window, PixelRect rect,
                                                                             std::uint32_t number) {
    const std::array<Vertex, 4> vertices = pixel_rect_vertices(rect, window);
    return device.create_buffer_init(fmt::format("{} Glyph {} Vertices", element_id, number),
                                     std::as_bytes(std::span(vertices)), gpu::BufferUsage::VERTEX);
}

PixelRect glyph_quad(const GlyphImage& glyph, const GlyphSet& set, metadata::PointF position) {
    // Moves the crop's horizontal centre onto the position, then scales and adds the offset of the
    // drawing in the window. With crop 10 to 30, position 100, origin 12, scale 2 and offset 5:
    // (-20 + 100 + 12) * 2 + 5 = 189.
    const float x = ((glyph.crop.left + glyph.crop.right) * -0.5f + position.x + glyph.origin.x) * set.scale +
                    set.offset[0];
    // Uses the centre shared by the whole set, not the glyph's own, so glyphs of different heights
    // keep their vertical places relative to one another.
    const float y = (position.y - set.centre_y + glyph.origin.y) * set.scale + set.offset[1];
    return PixelRect{round_to<std::int32_t>(static_cast<double>(x)), round_to<std::int32_t>(static_cast<double>(y)),
                     glyph.size.width, glyph.size.height};
}

std::expected<std::shared_ptr<const GlyphSet>, std::string> build_glyph_set(const PrepareContext& context,
                                                                            std::string_view prefix) {
    auto set = std::make_shared<GlyphSet>();
    set->scale = core::svg::fit_size(context.tree.size(), context.target_size.width, context.target_size.height).scale;
    // Converted to float before subtracting: a fitted size larger than the window gives a negative
    // offset, where unsigned numbers would wrap.
    set->offset[0] = (static_cast<float>(context.window_size.width) - static_cast<float>(context.fitted_size.width)) * 0.5f;
    set->offset[1] = (static_cast<float>(context.window_size.height) - static_cast<float>(context.fitted_size.height)) * 0.5f;

    auto count = count_frames(context.svg_text, prefix);
    if (!count) return std::unexpected(count.error());
    const std::uint32_t n = *count;
    // Tested before any rendering, since the number of fade bind groups grows with the square of
    // n.
    if (n > MAX_GLYPHS) {
        return std::unexpected(fmt::format("Glyph set '{}' has {} frames: at most {} glyphs can fade into one another",
                                           prefix, n, MAX_GLYPHS));
    }

    // All glyphs are rendered and charged to the budget before the first texture is created, so a
    // set that is too large fails without uploading part of it.
    std::vector<core::svg::CroppedElement> rendered;
    rendered.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        auto glyph = core::svg::render_element_cropped(context.tree, frame_id(prefix, i), set->scale);
        if (!glyph) return std::unexpected(glyph.error());
        auto budget = context.texture_budget.reserve(
            TextureBudget::image_bytes(1, glyph->image.width(), glyph->image.height()),
            fmt::format("glyph {}_{}", prefix, i));
        if (!budget) return std::unexpected(budget.error());
        rendered.push_back(std::move(*glyph));
    }

    set->images.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const core::svg::CroppedElement& g = rendered[i];
        auto texture = create_texture_bind_group(context.device, context.queue, g.image,
                                                 fmt::format("Glyph {} {} Texture", prefix, i));
        if (!texture) return std::unexpected(texture.error());
        set->images.push_back(GlyphImage{g.crop, metadata::PointF{g.origin_x, g.origin_y},
                                         PixelSize{g.image.width(), g.image.height()}, std::move(*texture)});
    }
    // The pixels are in the textures now; dropping the copies here frees their memory before the
    // bind groups are made.
    rendered.clear();

    if (!set->images.empty()) {
        float top = std::numeric_limits<float>::infinity();
        float bottom = -std::numeric_limits<float>::infinity();
        for (const GlyphImage& g : set->images) {
            top = std::min(top, g.crop.top);
            bottom = std::max(bottom, g.crop.bottom);
        }
        // The middle of the span covering all crops: 10 to 30 and 12 to 34 give (10 + 34) / 2 =
        // 22. Without images the infinities would add up to NaN, hence the test above.
        set->centre_y = (top + bottom) * 0.5f;
    }

    // Stored row by row, so the pair sits at from * n + to, the index draw computes: with 10
    // glyphs, 3 to 7 is entry 37. Pairs of a glyph with itself are kept so that this formula
    // holds.
    set->fade_bind_groups.reserve(static_cast<std::size_t>(n) * n);
    for (std::uint32_t from = 0; from < n; ++from) {
        for (std::uint32_t to = 0; to < n; ++to) {
            auto group = context.device.create_bind_group(gpu::BindGroupDescriptor{
                fmt::format("{} Fade {} to {}", prefix, from, to),
                context.pipelines.fade_texture_layout,
                {gpu::BindGroupEntry{0, set->images[from].texture.view},
                 gpu::BindGroupEntry{1, set->images[to].texture.view},
                 gpu::BindGroupEntry{2, context.pipelines.fade_sampler}}});
            if (!group) return std::unexpected(group.error());
            set->fade_bind_groups.push_back(std::move(*group));
        }
    }
    return set;
}

GlyphRenderer::GlyphRenderer(metadata::ClockElement element, metadata::GlyphPlacement placement)
    : element_(std::move(element)), placement_(std::move(placement)) {
    if (const auto* sprite = element_.transform.sprite()) value_expr_ = sprite->value_expr;
    position_ = placement_.position.value_or(metadata::PointF{});
}

std::expected<std::unique_ptr<GlyphRenderer>, std::string> GlyphRenderer::create(metadata::ClockElement element) {
    const auto* sprite = element.transform.sprite();
    if (sprite == nullptr || !sprite->glyphs) {
        return std::unexpected(fmt::format("GlyphRenderer requires Sprite transform with glyphs, got {}",
                                           element.transform.fmt_debug()));
    }
    // Checked here so that a renderer made by create has a real position; the constructor's
    // fallback to the default point is not reached this way.
    if (!sprite->glyphs->position) {
        return std::unexpected(
            fmt::format("Marker '{}' of element '{}' was not resolved", sprite->glyphs->marker, element.id));
    }
    // Copied first because `sprite` points into the element, which the next line moves away.
    metadata::GlyphPlacement placement = *sprite->glyphs;
    return std::unique_ptr<GlyphRenderer>(new GlyphRenderer(std::move(element), std::move(placement)));
}

std::expected<std::shared_ptr<const GlyphSet>, std::string> GlyphRenderer::glyph_set_for(
    const PrepareContext& context) const {
    GlyphSetCache& cache = context.glyph_sets;
    // Held during the whole build: another renderer asking for the same prefix waits and then
    // finds the finished set instead of rendering it and charging the budget a second time.
    std::lock_guard lock(cache.mutex);
    if (cache.poisoned) return std::unexpected(std::string("Glyph set cache is poisoned"));
    if (auto found = cache.sets.find(placement_.prefix); found != cache.sets.end()) return found->second;
    // Declared after the lock, so it is destroyed first and sets the flag while the mutex is still
    // held.
    PoisonOnUnwind guard(cache);
    auto built = build_glyph_set(context, placement_.prefix);
    // An ordinary error is neither stored nor poisons the cache; the next renderer with this
    // prefix tries the build again.
    if (!built) return built;
    cache.sets.emplace(placement_.prefix, *built);
    return built;
}

std::expected<void, std::string> GlyphRenderer::prepare(const PrepareContext& context) {
    auto set = glyph_set_for(context);
    if (!set) return std::unexpected(set.error());
    const GlyphSet& glyphs = **set;

    // Everything is built in locals and moved into the members at the end, so a failure leaves the
    // renderer with the complete state of its previous prepare.
    std::vector<PixelRect> quads;
    quads.reserve(glyphs.images.size());
    for (const GlyphImage& g : glyphs.images) quads.push_back(glyph_quad(g, glyphs, position_));

    std::vector<std::shared_ptr<gpu::Buffer>> buffers;
    buffers.reserve(quads.size());
    for (std::size_t i = 0; i < quads.size(); ++i) {
        auto buffer = glyph_quad_vertices(context.device, element_.id, context.window_size, quads[i],
                                          static_cast<std::uint32_t>(i));
        if (!buffer) return std::unexpected(buffer.error());
        buffers.push_back(std::move(*buffer));
    }

    std::optional<FadeResources> fade;
    if (placement_.fade) {
        // Created without contents and writable by copy, as the area covered changes with each
        // pair of glyphs; update fills it while a fade runs.
        auto vertices = context.device.create_buffer(gpu::BufferDescriptor{
            fmt::format("{} Fade Vertices", element_.id), sizeof(std::array<Vertex, 4>),
            gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST, false});
        if (!vertices) return std::unexpected(vertices.error());
        auto uniform = context.device.create_buffer(gpu::BufferDescriptor{
            fmt::format("{} Fade Uniform", element_.id), sizeof(FadeUniform),
            gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST, false});
        if (!uniform) return std::unexpected(uniform.error());
        auto group = context.device.create_bind_group(gpu::BindGroupDescriptor{
            fmt::format("{} Fade", element_.id),
            context.pipelines.fade_uniform_layout,
            {gpu::BindGroupEntry{0, gpu::BufferBinding{*uniform, 0, std::nullopt}}}});
        if (!group) return std::unexpected(group.error());
        fade = FadeResources{context.pipelines.fade_pipeline, std::move(*vertices), std::move(*uniform),
                             std::move(*group)};
    }

    quads_ = std::move(quads);
    vertex_buffers_ = std::move(buffers);
    fade_resources_ = std::move(fade);
    glyph_set_ = std::move(*set);
    window_size_ = context.window_size;
    // A new prepare ends a running fade, whose rectangles belonged to the old size. The current
    // number stays, so a resize alone does not start a fade.
    fade_state_.reset();
    return {};
}

void GlyphRenderer::update(gpu::Queue& queue, ClockTime time) { update_at(queue, time, Clock::now()); }

// `time` is the time shown and selects the glyph; `now` is the steady clock that measures the
// fade, so setting the shown time forwards or back does not disturb its length.
void GlyphRenderer::update_at(gpu::Queue& queue, ClockTime time, Clock::time_point now) {
    const std::size_t count = glyph_set_ ? glyph_set_->images.size() : 0;
    const std::uint32_t highest = count == 0 ? 0 : static_cast<std::uint32_t>(count - 1);
    const float v = value_expr_.formula ? value_expr_.evaluate_number(time) : 0.0f;
    // Limited to the last glyph: with ten glyphs a value of 12 shows glyph 9. Without a set the
    // limit is 0.
    const std::uint32_t number = std::min(saturating_cast<std::uint32_t>(static_cast<double>(v)), highest);

    if (!placement_.fade) {
        fade_state_.reset();
    } else if (current_ && *current_ != number) {
        fade_state_ = GlyphFade{now, *current_};
    } else if (fade_state_ && now - fade_state_->start >= placement_.fade->to_chrono_saturated()) {
        fade_state_.reset();
    }
    // Set before the early return below, because draw needs the number even when no fade is
    // running.
    current_ = number;

    if (!fade_state_ || !fade_resources_ || fade_state_->from >= quads_.size() || number >= quads_.size()) return;
    // After 0.2 s of a 0.5 s fade the progress is 0.4.
    float progress = metadata::float_seconds(now - fade_state_->start) / placement_.fade->as_float_seconds();
    if (!(progress <= 1.0f)) progress = 1.0f;  // past the end, or a fade of 0 (NaN or infinity)
    if (progress < 0.0f) progress = 0.0f;
    const PixelRect& from = quads_[fade_state_->from];
    const PixelRect& to = quads_[number];
    // Both rectangles are given in window pixels, apart from the quad, which covers the two
    // together.
    const FadeUniform uniform{
        {static_cast<float>(from.x), static_cast<float>(from.y), static_cast<float>(from.width),
         static_cast<float>(from.height)},
        {static_cast<float>(to.x), static_cast<float>(to.y), static_cast<float>(to.width), static_cast<float>(to.height)},
        progress,
        {0, 0, 0}};
    // The union of the two rectangles, in 64 bits so extreme places cannot overflow.
    const std::int64_t left = std::min<std::int64_t>(from.x, to.x);
    const std::int64_t top = std::min<std::int64_t>(from.y, to.y);
    const std::int64_t right = std::max<std::int64_t>(std::int64_t{from.x} + from.width, std::int64_t{to.x} + to.width);
    const std::int64_t bottom =
        std::max<std::int64_t>(std::int64_t{from.y} + from.height, std::int64_t{to.y} + to.height);
    // From x 10, width 20, to x 25, width 30, the quad runs from 10 to 55 and is 45 wide. Each
    // glyph thus stays fully inside it, even when they differ in size or place.
    const PixelRect cover{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                          static_cast<std::uint32_t>(std::min<std::int64_t>(right - left, UINT32_MAX)),
                          static_cast<std::uint32_t>(std::min<std::int64_t>(bottom - top, UINT32_MAX))};
    const std::array<Vertex, 4> vertices = pixel_rect_vertices(cover, window_size_);
    (void)queue.write_buffer(fade_resources_->uniform, 0, std::as_bytes(std::span(&uniform, 1)));
    (void)queue.write_buffer(fade_resources_->vertices, 0, std::as_bytes(std::span(vertices)));
}

void GlyphRenderer::draw(gpu::RenderPass& pass, ClockTime) {
    if (!glyph_set_ || !current_) return;
    const std::uint64_t n = glyph_set_->images.size();
    if (fade_state_ && fade_resources_) {
        // 64 bits: from * n + to cannot wrap whatever the numbers.
        const std::uint64_t pair = std::uint64_t{fade_state_->from} * n + *current_;
        if (pair >= glyph_set_->fade_bind_groups.size()) return;
        static constexpr std::uint32_t OFFSETS[1] = {0};
        // Replaces the pipeline the caller has set, and it is not put back: after a fade the next
        // draw needs its own pipeline set again.
        pass.set_pipeline(fade_resources_->pipeline);
        pass.set_vertex_buffer(0, fade_resources_->vertices);
        pass.set_bind_group(0, glyph_set_->fade_bind_groups[pair]);
        // The one offset is 0, as the buffer holds a single FadeUniform.
        pass.set_bind_group(1, fade_resources_->bind_group, OFFSETS);
        pass.draw_indexed(6, 1, 0, 0, 0);
        return;
    }
    // The number may have been chosen before the latest prepare, so it is checked against the set
    // and buffers held now.
    if (*current_ >= n || *current_ >= vertex_buffers_.size()) return;
    pass.set_vertex_buffer(0, vertex_buffers_[*current_]);
    pass.set_bind_group(0, glyph_set_->images[*current_].texture.bind_group);
    pass.draw_indexed(6, 1, 0, 0, 0);
}

}  // namespace tessavane::core::renderer::svg::element
