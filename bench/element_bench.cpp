// The element renderers on lavapipe:
// - BM_Frame_*: `update` + `draw` of one renderer per frame (a rotating hand, a sprite, a glyph,
//   a glyph during its fade). The draw goes into a pass that records nothing and the update's
//   uniform write into a queue that keeps nothing, so the figure is the renderer's own CPU; the
//   `allocs` counter is operator new calls per frame.
// - BM_CreateElementRenderers_Builtin: the whole list of the built-in face at 1920 x 1080, beside
//   BM_BuiltinElementRenders, the librsvg work it contains (parsing the face and rendering each
//   element image at the target size). Counter `look_bytes`: the texture bytes of one look (the
//   element images and the full-size layers).
// - BM_GlyphSet_SixDigits: the element renderers of a six-digit face of one glyph prefix.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <new>

#include "core/src/renderer/svg/drawing.hpp"
#include "core/src/renderer/svg/element/badge.hpp"
#include "core/src/renderer/svg/element/glyph.hpp"
#include "core/src/renderer/svg/element/rotate.hpp"
#include "core/src/renderer/svg/element/sprite.hpp"
#include "core/src/renderer/svg/layers.hpp"
#include "core/src/renderer/svg/renderer.hpp"
#include "core/src/svg/raster.hpp"
#include "tests/support/builtin_face.hpp"

// ---- allocation count -----------------------------------------------------------------------------
#include "tests/support/allocation_hooks.hpp"

namespace {

namespace gpu = tessavane::platform::gpu;
namespace core = tessavane::core;
namespace rsvg = tessavane::core::renderer::svg;
namespace element = tessavane::core::renderer::svg::element;

void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

struct Gpu {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Queue> queue;
    std::shared_ptr<core::ClockPipelines> pipelines;
};

Gpu& open_gpu() {
    static Gpu g = [] {
        auto instance = gpu::Instance::create();
        if (!instance) die(instance.error());
        auto adapter = (*instance)->request_adapter({});
        if (!adapter) die(adapter.error());
        auto dq = (*adapter)->request_device({});
        if (!dq) die(dq.error());
        auto pipelines = core::ClockPipelines::create(*dq->device, gpu::TextureFormat::Bgra8Unorm);
        if (!pipelines) die(pipelines.error());
        return Gpu{dq->device, dq->queue, *pipelines};
    }();
    return g;
}

// Submits an empty command buffer so the staged uploads of what was made reach the GPU and are let
// go, and waits for it.
void flush(Gpu& g) {
    auto encoder = g.device->create_command_encoder("Flush");
    auto commands = encoder->finish();
    if (!commands) die(commands.error());
    if (auto ok = g.queue->submit(std::span(&*commands, 1)); !ok) die(ok.error());
    g.queue->wait_idle();
}

// A pass that records nothing and a queue that keeps nothing: the renderer's own cost alone.
class NullPass final : public gpu::RenderPass {
public:
    void set_pipeline(const std::shared_ptr<gpu::RenderPipeline>& p) override { benchmark::DoNotOptimize(p.get()); }
    void set_bind_group(std::uint32_t, const std::shared_ptr<gpu::BindGroup>& g, std::span<const std::uint32_t>) override {
        benchmark::DoNotOptimize(g.get());
    }
    void set_vertex_buffer(std::uint32_t, const std::shared_ptr<gpu::Buffer>& b, std::uint64_t,
                           std::optional<std::uint64_t>) override {
        benchmark::DoNotOptimize(b.get());
    }
    void set_index_buffer(const std::shared_ptr<gpu::Buffer>&, gpu::IndexFormat, std::uint64_t,
                          std::optional<std::uint64_t>) override {}
    void set_blend_constant(const gpu::Color&) override {}
    void draw(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void draw_indexed(std::uint32_t n, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {
        benchmark::DoNotOptimize(n);
    }
    void end() override {}
};

class NullQueue final : public gpu::Queue {
public:
    std::expected<void, std::string> write_buffer(const std::shared_ptr<gpu::Buffer>&, std::uint64_t,
                                                  std::span<const std::byte> data) override {
        benchmark::DoNotOptimize(data.data());
        return {};
    }
    std::expected<void, std::string> write_texture(const std::shared_ptr<gpu::Texture>&, std::span<const std::byte>,
                                                   std::uint32_t) override {
        return {};
    }
    std::expected<void, std::string> submit(std::span<const std::shared_ptr<gpu::CommandBuffer>>) override { return {}; }
    void wait_idle() override {}
    std::expected<gpu::Image, std::string> read_texture(const std::shared_ptr<gpu::Texture>&) override {
        return std::unexpected(std::string("none"));
    }
};

core::ValueExpression formula(const char* source) {
    auto e = core::ValueExpression::compile(source, core::FormulaOptions{});
    if (!e) die(e.error());
    return *e;
}

// A 100-unit drawing with a hand, ten sprite frames and ten glyphs in one row.
std::string element_drawing() {
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
                      R"(<g id="hand"><rect x="49" y="10" width="2" height="40" fill="#fff"/></g>)";
    for (int i = 0; i < 10; ++i) {
        svg += "<g id=\"f_" + std::to_string(i) + "\"><rect x=\"40\" y=\"60\" width=\"" + std::to_string(5 + i) +
               "\" height=\"20\" fill=\"#fff\"/></g>";
        svg += "<g id=\"g_" + std::to_string(i) + "\"><rect x=\"" + std::to_string(i * 10) +
               "\" y=\"85\" width=\"6\" height=\"" + std::to_string(6 + i % 4) + "\" fill=\"#fff\"/></g>";
    }
    return svg + "</svg>";
}

struct PreparedPass {
    std::string svg;
    core::svg::RenderTree tree;
    element::GlyphSetCache cache;
    element::TextureBudget budget{element::TEXTURE_MEMORY_BUDGET};
};

std::unique_ptr<PreparedPass> make_pass(std::string svg) {
    auto tree = core::svg::parse_svg_tree(svg);
    if (!tree) die(tree.error());
    return std::unique_ptr<PreparedPass>(new PreparedPass{std::move(svg), std::move(*tree), {}});
}

void prepare(element::ElementRenderer& r, PreparedPass& p) {
    Gpu& g = open_gpu();
    const element::PrepareContext context{*g.device, *g.queue, *g.pipelines, p.svg, p.tree, p.cache, p.budget,
                                          {1920, 1080}, {1728, 972}, {972, 972}};
    if (auto ok = r.prepare(context); !ok) die(ok.error());
    flush(g);
}

// One frame per iteration at `time`; with `vary_ms` its millisecond moves on by 7 each frame.
void frames(benchmark::State& state, element::ElementRenderer& r, core::ClockTime time, bool vary_ms) {
    NullPass pass;
    NullQueue queue;
    const long before = tessavane::test::allocations::count.load();
    for (auto _ : state) {
        if (vary_ms) time.millisecond = (time.millisecond + 7) % 1000;
        r.update(queue, time);
        r.draw(pass, time);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(tessavane::test::allocations::count.load() - before), benchmark::Counter::kAvgIterations);
}

core::metadata::ClockElement rotate_element() {
    return {"hand", core::metadata::ElementTransform{core::metadata::ElementTransform::Rotate{
                        formula("$second * 6 + $millisecond * 0.006"), {}, {}}}};
}
core::metadata::ClockElement sprite_element() {
    return {"digit", core::metadata::ElementTransform{core::metadata::ElementTransform::Sprite{formula("$second % 10"), "f", {}}}};
}
core::metadata::ClockElement glyph_element(const char* id, const char* value, float x, std::optional<std::uint64_t> fade_ms) {
    std::optional<core::metadata::FadeDuration> fade;
    if (fade_ms) fade = core::metadata::FadeDuration::from_milliseconds(*fade_ms);
    core::metadata::GlyphPlacement placement{"g", "m", core::metadata::PointF{x, 50}, fade};
    return {id, core::metadata::ElementTransform{core::metadata::ElementTransform::Sprite{formula(value), "g", placement}}};
}

}  // namespace

static void BM_Frame_Rotate(benchmark::State& state) {
    auto p = make_pass(element_drawing());
    element::RotateRenderer r(rotate_element());
    prepare(r, *p);
    frames(state, r, core::ClockTime{10, 8, 37, 0}, true);
}
BENCHMARK(BM_Frame_Rotate);

static void BM_Frame_Sprite(benchmark::State& state) {
    auto p = make_pass(element_drawing());
    element::SpriteRenderer r(sprite_element());
    prepare(r, *p);
    frames(state, r, core::ClockTime{10, 8, 37, 0}, false);
}
BENCHMARK(BM_Frame_Sprite);

static void BM_Frame_Glyph(benchmark::State& state) {
    auto p = make_pass(element_drawing());
    auto r = element::GlyphRenderer::create(glyph_element("units", "$second % 10", 50, 400));
    if (!r) die(r.error());
    prepare(**r, *p);
    frames(state, **r, core::ClockTime{10, 8, 37, 0}, false);
}
BENCHMARK(BM_Frame_Glyph);

static void BM_Frame_GlyphFading(benchmark::State& state) {
    auto p = make_pass(element_drawing());
    // A fade of a year started by the change from second 0 to second 1: every frame runs it.
    auto r = element::GlyphRenderer::create(glyph_element("units", "$second % 10", 50, 365ull * 24 * 3600 * 1000));
    if (!r) die(r.error());
    prepare(**r, *p);
    NullQueue queue;
    (*r)->update(queue, core::ClockTime{10, 8, 0, 0});
    (*r)->update(queue, core::ClockTime{10, 8, 1, 0});
    if (!(*r)->is_animating()) die("the fade did not start");
    frames(state, **r, core::ClockTime{10, 8, 1, 0}, false);
}
BENCHMARK(BM_Frame_GlyphFading);

namespace {

rsvg::ClockDrawing builtin_drawing() {
    auto drawing = tessavane::test::draw_builtin_face(core::ClockTime{10, 8, 37, 0});
    if (!drawing) die(drawing.error());
    return std::move(*drawing);
}

constexpr rsvg::PixelSize WINDOW{1920, 1080};

}  // namespace

static void BM_CreateElementRenderers_Builtin(benchmark::State& state) {
    Gpu& g = open_gpu();
    const rsvg::ClockDrawing d = builtin_drawing();
    const rsvg::PixelSize target = rsvg::target_size(WINDOW, d.scale);
    auto fitted = rsvg::fitted_layer_size(d.layer_texts, target.width, target.height);
    if (!fitted) die(fitted.error());
    std::uint64_t look_bytes = 0;
    for (auto _ : state) {
        element::TextureBudget budget(element::TEXTURE_MEMORY_BUDGET);
        auto list = rsvg::create_element_renderers(*g.device, *g.queue, *g.pipelines, d.svg_text, d.elements, WINDOW,
                                                   target, *fitted, budget);
        if (!list) die(list.error());
        look_bytes = element::TEXTURE_MEMORY_BUDGET - budget.remaining();
        state.PauseTiming();
        list->clear();
        flush(g);
        state.ResumeTiming();
    }
    std::uint64_t layers = 0;
    for (const auto& text : d.layer_texts) layers += text ? element::TextureBudget::image_bytes(1, fitted->width, fitted->height) : 0;
    state.counters["element_bytes"] = static_cast<double>(look_bytes);
    state.counters["look_bytes"] = static_cast<double>(look_bytes + layers);
    state.counters["elements"] = static_cast<double>(d.elements.size());
}
BENCHMARK(BM_CreateElementRenderers_Builtin)->Unit(benchmark::kMillisecond);

// The librsvg work inside the list above: the face parsed once and each element rendered in place.
static void BM_BuiltinElementRenders(benchmark::State& state) {
    const rsvg::ClockDrawing d = builtin_drawing();
    const rsvg::PixelSize target = rsvg::target_size(WINDOW, d.scale);
    for (auto _ : state) {
        auto tree = core::svg::parse_svg_tree(d.svg_text);
        if (!tree) die(tree.error());
        for (const auto& e : d.elements) {
            auto image = core::svg::render_element_full(*tree, e.id, target.width, target.height);
            if (!image) die(image.error());
            benchmark::DoNotOptimize(image->data());
        }
    }
}
BENCHMARK(BM_BuiltinElementRenders)->Unit(benchmark::kMillisecond);

// Six digit markers of one prefix: one glyph set of ten glyphs (and its 100 fade bind groups),
// six quads with their vertex buffers and fade resources each.
static void BM_GlyphSet_SixDigits(benchmark::State& state) {
    Gpu& g = open_gpu();
    const std::string svg = element_drawing();
    std::vector<core::metadata::ClockElement> digits;
    const char* ids[6] = {"h1", "h0", "m1", "m0", "s1", "s0"};
    for (int i = 0; i < 6; ++i) digits.push_back(glyph_element(ids[i], "$second % 10", 15.0f + 14.0f * i, 300));
    for (auto _ : state) {
        auto list = rsvg::create_element_renderers(*g.device, *g.queue, *g.pipelines, svg, digits, WINDOW, {1728, 972},
                                                   {972, 972});
        if (!list) die(list.error());
        state.PauseTiming();
        list->clear();
        flush(g);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GlyphSet_SixDigits)->Unit(benchmark::kMillisecond);

// The parts of the list that are not librsvg's: the badge (after the first preparation of the
// process at a window size, only its upload and quad) and the upload of one element image of the
// built-in face's fitted size.
static void BM_BadgePrepare(benchmark::State& state) {
    Gpu& g = open_gpu();
    auto p = make_pass(element_drawing());
    for (auto _ : state) {
        element::BadgeRenderer badge;
        element::TextureBudget budget(element::TEXTURE_MEMORY_BUDGET);
        const element::PrepareContext context{*g.device, *g.queue, *g.pipelines, p->svg, p->tree, p->cache, budget,
                                              WINDOW, {1728, 972}, {972, 972}};
        if (auto ok = badge.prepare(context); !ok) die(ok.error());
        state.PauseTiming();
        flush(g);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BadgePrepare)->Unit(benchmark::kMillisecond);

static void BM_UploadElementImage(benchmark::State& state) {
    Gpu& g = open_gpu();
    const core::Pixmap image = *core::Pixmap::create(972, 972);
    for (auto _ : state) {
        auto texture = core::create_texture_bind_group(*g.device, *g.queue, image, "Element");
        if (!texture) die(texture.error());
        state.PauseTiming();
        texture = {};
        flush(g);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UploadElementImage)->Unit(benchmark::kMillisecond);
