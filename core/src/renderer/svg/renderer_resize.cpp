// The SVG clock following the window's size. Resizes that arrive between two frames are applied
// once, at the latest size, when the next frame is drawn: a drag of the window's edge sends many,
// and each applied one re-rasterises the layers and re-prepares the element renderers on the
// main thread and makes the next frame start two full-size jobs.
#include "core/src/renderer/svg/renderer.hpp"

#include "core/src/svg/raster.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core::renderer::svg {

namespace gpu = platform::gpu;
namespace log = platform::log;

void SvgClock::resize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return;  // a minimised window
    const PixelSize size = fit_to_device({width, height}, gpu_.device->limits().max_texture_dimension_2d);
    if (size.width == gpu_.surface_config.width && size.height == gpu_.surface_config.height) {
        log::debug(SVG_RENDERER_TARGET, "Resize to unchanged size {}x{} - skipped", width, height);
        pending_resize_.reset();  // back to the size in use: nothing left to apply
        return;
    }
    if (!pending_resize_) resize_requested_ = time_->monotonic_now();
    pending_resize_ = size;
}

void SvgClock::apply_resize(PixelSize size) {
    const auto w = size.width;
    const auto h = size.height;
    PhaseTimer timer("Resize", time_->monotonic_now());
    restyle_job_.reset();
    face_.last_drawn.reset();
    crossfade_.reset();

    gpu_.surface_config.width = w;
    gpu_.surface_config.height = h;
    if (auto configured = gpu_.surface->configure(gpu_.device, gpu_.surface_config); !configured) {
        log::warn(SVG_RENDERER_TARGET, "Failed to configure surface: {}", configured.error());
    }

    const PixelSize target = target_size({w, h}, scale_);
    const PixelSize preview = preview_size(target);
    auto images = rasterise_layers(layer_texts_, preview.width, preview.height);
    if (images) {
        auto textures = make_layer_textures(*gpu_.device, *gpu_.queue, *images);
        if (textures) {
            layers_.layers = std::move(*textures);
        } else {
            log::warn(SVG_RENDERER_TARGET, "Failed to render the layers on resize: {}", textures.error());
        }
    } else {
        log::warn(SVG_RENDERER_TARGET, "Failed to render the layers on resize: {}", images.error());
    }
    if (auto fitted = fitted_layer_size(layer_texts_, target.width, target.height)) {
        layer_size_ = *fitted;
    } else {
        log::warn(SVG_RENDERER_TARGET, "Failed to render the layers on resize: {}", fitted.error());
    }
    background_job_.reset();
    needs_full_size_ = true;
    timer.mark("background preview", time_->monotonic_now());

    auto pipelines = ClockPipelines::create(*gpu_.device, gpu_.surface_config.format);
    if (pipelines) {
        pipelines_ = std::move(*pipelines);
    } else {
        log::warn(SVG_RENDERER_TARGET, "Failed to create the pipelines on resize: {}", pipelines.error());
    }
    if (auto written = write_quad(*gpu_.queue, *pipelines_, quad_vertices(layer_size_.width, layer_size_.height, w, h));
        !written) {
        log::warn(SVG_RENDERER_TARGET, "The clock's quad was not written: {}", written.error());
    }

    auto tree = core::svg::parse_svg_tree(svg_text_);
    if (!tree) {
        log::warn(SVG_RENDERER_TARGET, "Failed to parse SVG on resize: {}", tree.error());
        return;
    }
    element::GlyphSetCache glyph_sets;
    element::TextureBudget budget = element::TextureBudget::for_device(*gpu_.device);
    const element::PrepareContext context{*gpu_.device, *gpu_.queue,  *pipelines_, svg_text_,  *tree,
                                          glyph_sets, budget, PixelSize{w, h}, target, layer_size_};
    for (const auto& element : layers_.elements) {
        if (auto prepared = element->prepare(context); !prepared) {
            log::warn(SVG_RENDERER_TARGET, "Failed to re-prepare renderer on resize: {}", prepared.error());
        }
    }
    timer.mark("element renderers", time_->monotonic_now());
    timer.total(time_->monotonic_now());
}

}  // namespace tessavane::core::renderer::svg
