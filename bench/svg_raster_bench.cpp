// Rasterising an 80 KB clock face of ours at 1920 x 1080: rasterize_svg against librsvg driven
// directly (parse into a handle, render the document at the same fitted size), in the same run.
#include "core/src/svg/raster.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace svg = tessavane::core::svg;

namespace {

const std::string& face() {
    static const std::string text = [] {
        std::ifstream in(std::string(TEST_SOURCE_DIR) + "/bench/data/clock-face.svg", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return text;
}

constexpr std::uint32_t MAX_W = 1920, MAX_H = 1080;

// librsvg alone: the same bytes into a handle, the document rendered at the size rasterize_svg picks.
svg::TreeSize face_size() {
    static const svg::TreeSize size = [] {
        auto tree = svg::parse_svg_tree(face());
        return tree ? tree->size() : svg::TreeSize{};
    }();
    return size;
}

// The face parsed by librsvg at 96 DPI; null when it does not parse.
RsvgHandle* parse_with_librsvg(const std::string& text) {
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
    if (handle) rsvg_handle_set_dpi(handle, 96.0);
    return handle;
}

bool render_with_librsvg(RsvgHandle* handle) {
    const svg::TreeSize size = face_size();
    const svg::FittedSize fit = svg::fit_size(size, MAX_W, MAX_H);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(fit.width), static_cast<int>(fit.height));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, fit.scale, fit.scale);
    const RsvgRectangle viewport{0, 0, size.width, size.height};
    const bool ok = rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

void BM_RasterizeSvg(benchmark::State& state) {
    const std::string& text = face();
    if (text.empty()) {
        state.SkipWithError("bench/data/clock-face.svg is missing");
        return;
    }
    for (auto _ : state) {
        auto image = svg::rasterize_svg(text, MAX_W, MAX_H);
        if (!image) {
            state.SkipWithError(image.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(image->data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_LibrsvgParseAndRenderDocument(benchmark::State& state) {
    const std::string& text = face();
    for (auto _ : state) {
        RsvgHandle* handle = parse_with_librsvg(text);
        if (!handle) {
            state.SkipWithError("librsvg could not parse the face");
            return;
        }
        if (!render_with_librsvg(handle)) state.SkipWithError("librsvg could not render the face");
        g_object_unref(handle);
    }
}

// The render alone, on one handle parsed before the loop.
void BM_LibrsvgRenderDocumentOnly(benchmark::State& state) {
    const std::string& text = face();
    RsvgHandle* handle = parse_with_librsvg(text);
    if (!handle) {
        state.SkipWithError("librsvg could not parse the face");
        return;
    }
    for (auto _ : state) {
        if (!render_with_librsvg(handle)) state.SkipWithError("librsvg could not render the face");
    }
    g_object_unref(handle);
}

// Our render alone on a tree parsed before the loop: the whole drawing at the fitted scale onto a
// fresh pixmap, with the conversion to RGBA.
void BM_RenderTreeOnly(benchmark::State& state) {
    auto tree = svg::parse_svg_tree(face());
    if (!tree) {
        state.SkipWithError(tree.error().c_str());
        return;
    }
    const svg::FittedSize fit = svg::fit_size(tree->size(), MAX_W, MAX_H);
    for (auto _ : state) {
        auto pixmap = tessavane::core::Pixmap::create(fit.width, fit.height);
        if (!pixmap || !svg::render_tree(*tree, *pixmap, svg::Affine{fit.scale, 0, 0, fit.scale, 0, 0})) {
            state.SkipWithError("render_tree failed");
            return;
        }
        benchmark::DoNotOptimize(pixmap->data());
    }
}

void BM_ParseSvgTree(benchmark::State& state) {
    const std::string& text = face();
    for (auto _ : state) {
        auto tree = svg::parse_svg_tree(text);
        benchmark::DoNotOptimize(tree);
    }
}

// One hand of the face in place on a 1080 x 1080 pixmap, and cut to its measured box.
void BM_RenderElementFull(benchmark::State& state) {
    auto tree = svg::parse_svg_tree(face());
    if (!tree) {
        state.SkipWithError(tree.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto image = svg::render_element_full(*tree, "minute_hand", MAX_W, MAX_H);
        if (!image) {
            state.SkipWithError(image.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(image->data());
    }
}

void BM_RenderElementCropped(benchmark::State& state) {
    auto tree = svg::parse_svg_tree(face());
    if (!tree) {
        state.SkipWithError(tree.error().c_str());
        return;
    }
    const float scale = svg::fit_size(tree->size(), MAX_W, MAX_H).scale;
    for (auto _ : state) {
        auto cut = svg::render_element_cropped(*tree, "minute_hand", scale);
        if (!cut) {
            state.SkipWithError(cut.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(cut->image.data());
    }
}

}  // namespace

// Run with --benchmark_enable_random_interleaving=true so that drift of a shared machine touches
// both sides alike.
BENCHMARK(BM_RasterizeSvg)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibrsvgParseAndRenderDocument)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibrsvgRenderDocumentOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderTreeOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderElementFull)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RenderElementCropped)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseSvgTree)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
