// The SVG clock's frames: taking in finished jobs, starting restyle and full-size background
// jobs, and encoding the render pass, the crossfade and the dim pass of each frame.
#include "core/src/renderer/svg/renderer.hpp"

#include <array>

#include "core/src/text.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core::renderer::svg {

namespace gpu = platform::gpu;
namespace log = platform::log;

namespace {

// Added to the time of the last frame while something moves, which gives about 60 frames a second:
// a frame drawn at 1000 ms makes the next one due at 1016 ms.
constexpr std::chrono::milliseconds FRAME_PACING{16};

}  // namespace

// ---- crossfade ----------------------------------------------------------------------------------

std::expected<Crossfade, std::string> Crossfade::create(gpu::Device& device, const CrossfadePipeline& pipeline,
                                                        ClockLayers old_layers, metadata::FadeDuration duration,
                                                        std::uint32_t width, std::uint32_t height,
                                                        gpu::TextureFormat format, Clock::time_point start) {
    // The overlay comes first because it is the part that can fail. The old layers were passed by
    // value, so on failure they are released with the parameter and the caller does not get them
    // back.
    auto overlay = CrossfadeOverlay::create(device, pipeline, duration, width, height, format, start);
    if (!overlay) return std::unexpected(overlay.error());
    return Crossfade(std::move(*overlay), std::move(old_layers));
}

std::expected<void, std::string> Crossfade::draw(gpu::CommandEncoder& encoder, gpu::Queue& queue,
                                                 const std::shared_ptr<gpu::TextureView>& frame,
                                                 const ClockPipelines& pipelines, const CrossfadePipeline& pipeline,
                                                 const gpu::Color& background_color, ClockTime time,
                                                 Clock::time_point now) {
    // The old look must be encoded before the overlay, which lays this texture over the frame.
    // Both go into the same encoder, so the order of these two calls is the order on the GPU.
    SvgClock::draw_layers(encoder, overlay_.old_frame(), pipelines, background_color, old_layers_.layers,
                          old_layers_.elements, time);
    return overlay_.draw(encoder, queue, frame, pipeline, now);
}

// ---- jobs ---------------------------------------------------------------------------------------

SvgClockJobs SvgClockJobs::standard() { return SvgClockJobs{run_background_job, run_restyle_job}; }

SharedGpu SvgClock::shared_gpu() const { return SharedGpu{gpu_.device, gpu_.queue, pipelines_}; }

// Starts the drawing of a new style on the restyle lane. The body owns all it needs, so the job
// never reaches into the SvgClock. The window size is the one configured at this moment; a later
// resize does not change what the running job draws for.
void SvgClock::start_restyle_job(ClockDrawing drawing) {
    auto channel = Channel<RestyleResult>::create();
    auto body = [run = jobs_.restyle, sender = std::move(channel.sender), drawing = std::move(drawing),
                 gpu = shared_gpu(), window = PixelSize{gpu_.surface_config.width, gpu_.surface_config.height}](
                    std::stop_token stop) mutable {
        run(std::move(sender), std::move(drawing), std::move(gpu), window, std::move(stop));
    };
    // The receiver is stored and the start time taken before the lane starts, so the measured time
    // includes starting the job. An assignment here would discard an earlier receiver, but render
    // calls this only when none is held.
    restyle_job_ = std::move(channel.receiver);
    job_started_ = time_->monotonic_now();
    restyle_lane_.start(std::move(body));
}

void SvgClock::start_background_job() {
    // The size follows the configured surface, not the last requested one, so a pending resize has
    // to be applied before this is called. render does so at its top.
    const PixelSize target = target_size({gpu_.surface_config.width, gpu_.surface_config.height}, scale_);
    log::debug(SVG_RENDERER_TARGET, "Rendering full size background {}x{}...", target.width, target.height);
    auto channel = Channel<LayerJobResult>::create();
    // The texts are copied, not moved: the clock keeps its own for the next full-size job. The
    // copy inside the closure can then be moved into the job, which is why the lambda is mutable.
    auto body = [run = jobs_.background, sender = std::move(channel.sender), texts = layer_texts_,
                 target](std::stop_token stop) mutable {
        run(std::move(sender), std::move(texts), target, std::move(stop));
    };
    background_job_ = std::move(channel.receiver);
    job_started_ = time_->monotonic_now();
    background_lane_.start(std::move(body));
}

void SvgClock::install_restyle(RestyledDrawing drawing) {
    // Uploading is done before any member changes, so a failure here leaves the present look
    // whole.
    auto textures = make_layer_textures(*gpu_.device, *gpu_.queue, drawing.layer_images);
    if (!textures) {
        log::warn(SVG_RENDERER_TARGET, "The clock keeps its look: {}", textures.error());
        return;
    }
    ClockLayers previous = std::move(layers_);
    layers_ = ClockLayers(std::move(*textures), std::move(drawing.elements));
    // The old and the new look are drawn with the one quad held by the pipelines, which is
    // rewritten below for the new layer size. Old layers of another size, say 640x640 against
    // 800x800, would be stretched by it, so such a change switches at once.
    if (drawing.fade && drawing.layer_size == layer_size_) {
        // Made for the first fade and then kept. If that fails, the new style appears without a
        // fade and the next restyle tries again.
        if (!crossfade_pipeline_) {
            auto pipeline = create_crossfade_pipeline(*gpu_.device, gpu_.surface_config.format);
            if (pipeline) {
                crossfade_pipeline_ = std::move(*pipeline);
            } else {
                log::warn(SVG_RENDERER_TARGET, "No crossfade: {}", pipeline.error());
            }
        }
        if (crossfade_pipeline_) {
            crossfade_.reset();  // a running crossfade gives way to the new one
            auto crossfade = Crossfade::create(*gpu_.device, *crossfade_pipeline_, std::move(previous), *drawing.fade,
                                               gpu_.surface_config.width, gpu_.surface_config.height,
                                               gpu_.surface_config.format, time_->monotonic_now());
            if (crossfade) {
                crossfade_ = std::move(*crossfade);
                log::debug(SVG_RENDERER_TARGET, "The old style fades out in {}", drawing.fade->fmt_debug());
            } else {
                log::warn(SVG_RENDERER_TARGET, "No crossfade: {}", crossfade.error());
            }
        }
    }
    previous = ClockLayers();  // dropped here unless a crossfade took it
    svg_text_ = std::move(drawing.svg_text);
    layer_texts_ = std::move(drawing.layer_texts);
    layer_size_ = drawing.layer_size;
    scale_ = drawing.scale;
    // Dropping the receiver discards a full-size result still under way for the old texts, which
    // would otherwise replace the new layers. With the flag cleared as well, step 4 of the same
    // render call starts no background job for this look.
    background_job_.reset();
    needs_full_size_ = false;
    // The quad depends on both the layer size and the surface size, and the first may just have
    // changed. A failed write is only logged because the new look is already in place.
    if (auto written = write_quad(*gpu_.queue, *pipelines_,
                                  quad_vertices(layer_size_.width, layer_size_.height, gpu_.surface_config.width,
                                                gpu_.surface_config.height));
        !written) {
        log::warn(SVG_RENDERER_TARGET, "The clock's quad was not written: {}", written.error());
    }
    log::info(SVG_RENDERER_TARGET, "New style drawn in {}", format_duration(time_->monotonic_now() - job_started_));
}

// ---- frames -------------------------------------------------------------------------------------

SvgClock::~SvgClock() {
    // Parts go in the order of the record; jobs still running are not waited for (their lanes
    // ask them to stop, and what they send is discarded).
    gpu_.device.reset();
    // Left alone, members are destroyed in reverse order of declaration; these explicit releases
    // make it the declared order.
    gpu_.queue.reset();
    gpu_.surface.reset();
    pipelines_.reset();
    svg_text_.clear();
    layers_ = ClockLayers();
    layer_texts_.clear();
    background_job_.reset();
    face_ = ClockFace();
    restyle_job_.reset();
    crossfade_.reset();
    crossfade_pipeline_.reset();
    dim_.reset();
}

// Steps 1 to 5 change the state and come before the frame is acquired, so a skipped frame still
// takes in results and starts jobs. From the acquire on, each early return leaves the frame
// unpresented.
void SvgClock::render(const ClockTime& time) {
    if (pending_resize_) {
        const PixelSize size = *pending_resize_;
        pending_resize_.reset();
        apply_resize(size);
    }

    // 1. A crossfade whose time is up.
    if (crossfade_ && crossfade_->finished_at(time_->monotonic_now())) crossfade_.reset();

    // 2. A restyle result.
    if (restyle_job_) {
        auto received = restyle_job_->try_recv();
        if (received) {
            // The result is already held in a local, so the receiver can go. An error that is
            // simply Empty keeps it, and the next frame asks again.
            restyle_job_.reset();
            if (*received) {
                install_restyle(std::move(**received));
            } else {
                log::warn(SVG_RENDERER_TARGET, "The clock keeps its look: {}", received->error());
            }
        } else if (received.error() == RecvError::Disconnected) {
            // The sender went away without a result. Clearing the receiver lets step 3 look for a
            // new style again; otherwise it would stay blocked.
            restyle_job_.reset();
        }
    }

    // 3. A new style, while no restyle job is pending and no crossfade runs.
    if (!restyle_job_ && !crossfade_) {
        // There are three outcomes: an error keeps the look, an empty optional means nothing has
        // changed, and a drawing starts a restyle. A change that falls within a fade is looked for
        // once the fade has ended.
        DrawOutcome drawn = draw_clock_for_time(face_, time);
        if (!drawn) {
            log::warn(SVG_RENDERER_TARGET, "The clock keeps its look: {}", drawn.error());
        } else if (drawn->has_value()) {
            log::info(SVG_RENDERER_TARGET, "The style of the clock changed, drawing it again");
            start_restyle_job(std::move(**drawn));
        }
    }

    // 4. The full-size layers, after the preview and after every resize.
    if (needs_full_size_) {
        // Cleared before the start so that each request gives one job. If that job fails, the
        // present layers stay until the flag is set again.
        needs_full_size_ = false;
        start_background_job();
    }

    // 5. A full-size background result.
    if (background_job_) {
        auto received = background_job_->try_recv();
        if (received) {
            background_job_.reset();
            if (auto* layers = std::get_if<LayerJobResult::Layers>(&received->value)) {
                auto textures = make_layer_textures(*gpu_.device, *gpu_.queue, layers->layer_images);
                if (textures) {
                    // Only the textures are exchanged. The element renderers, the layer size and
                    // the quad remain, so the picture keeps its place and gains detail.
                    layers_.layers = std::move(*textures);
                    log::info(SVG_RENDERER_TARGET, "Full size background ready {} after the preview",
                              format_duration(time_->monotonic_now() - job_started_));
                } else {
                    log::warn(SVG_RENDERER_TARGET, "Full size background failed: {}", textures.error());
                }
            } else if (auto* failed = std::get_if<LayerJobResult::Failed>(&received->value)) {
                log::warn(SVG_RENDERER_TARGET, "Full size background failed: {}", failed->error);
            }
        } else if (received.error() == RecvError::Disconnected) {
            background_job_.reset();
        }
    }

    // 6, 7. The frame's texture; on any failure configure the surface again and skip the frame.
    last_render_ = time_->monotonic_now();
    auto frame = gpu_.surface->get_current_texture();
    if (!frame) {
        (void)gpu_.surface->configure(gpu_.device, gpu_.surface_config);
        // The time of the last render has already moved on, so while something animates the retry
        // is paced like any other frame.
        return;
    }

    // 8. The element renderers, of the old look too while it fades.
    for (const auto& element : layers_.elements) element->update(*gpu_.queue, time);
    // The outgoing look gets the same time as the new one, so both show the same moment during the
    // fade.
    if (crossfade_) {
        for (const auto& element : crossfade_->old_layers().elements) element->update(*gpu_.queue, time);
    }

    // 9 to 14.
    auto view = (*frame)->texture()->create_view();
    if (!view) {
        log::warn(SVG_RENDERER_TARGET, "Frame not drawn: {}", view.error());
        return;
    }
    auto encoder = gpu_.device->create_command_encoder("SvgClock Render Encoder");
    // Order decides what covers what: this pass clears the view and draws the new look, the
    // crossfade lays the old look over it, and the dim pass comes last so that it covers both.
    draw_layers(*encoder, *view, *pipelines_, background_color_, layers_.layers, layers_.elements, time);
    if (crossfade_ && crossfade_pipeline_) {
        if (auto drawn = crossfade_->draw(*encoder, *gpu_.queue, *view, *pipelines_, *crossfade_pipeline_,
                                          background_color_, time, time_->monotonic_now());
            !drawn) {
            log::warn(SVG_RENDERER_TARGET, "Crossfade not drawn: {}", drawn.error());
        }
    }
    // Once made, the pass runs on every frame, also after the brightness has returned to 1.
    if (dim_) dim_->draw(*encoder, *view, brightness_);
    auto commands = encoder->finish();
    if (!commands) {
        log::warn(SVG_RENDERER_TARGET, "Frame not drawn: {}", commands.error());
        return;
    }
    if (auto submitted = gpu_.queue->submit(std::span(&*commands, 1)); !submitted) {
        log::warn(SVG_RENDERER_TARGET, "Frame not drawn: {}", submitted.error());
        return;
    }
    (*frame)->present();
}

// Static because Crossfade::draw uses it for the old look as well. The loop counts elements, so
// the badge's slot also makes room for the layer behind the last clock element: with elements A, B
// and the badge, the order is layer 0, A, layer 1, B, layer 2, badge. A layer beyond the element
// count is not drawn.
void SvgClock::draw_layers(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::TextureView>& view,
                           const ClockPipelines& pipelines, const gpu::Color& background_color,
                           std::span<const std::optional<LayerTexture>> layers,
                           std::span<const std::unique_ptr<element::ElementRenderer>> elements, ClockTime time) {
    auto pass = encoder.begin_render_pass(
        {"SvgClock Render Pass", {{view, gpu::LoadOp::Clear, background_color, gpu::StoreOp::Store}}});
    pass->set_index_buffer(pipelines.index_buffer, gpu::IndexFormat::Uint16);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        pass->set_vertex_buffer(0, pipelines.vertex_buffer);  // an element may have bound its own
        // The list may be shorter than the elements or have empty slots; the element is still
        // drawn then.
        if (i < layers.size() && layers[i]) {
            pass->set_pipeline(pipelines.static_pipeline);
            pass->set_bind_group(0, layers[i]->bind_group);
            pass->draw_indexed(6, 1, 0, 0, 0);
        }
        const auto& pipeline = pipelines.pipeline(elements[i]->pipeline_index());
        if (!pipeline) continue;  // no such pipeline: the element is not drawn
        pass->set_pipeline(pipeline);
        elements[i]->draw(*pass, time);
    }
    pass->end();
}

// A waiting resize comes first and gives an instant already past, so the frame is due at once. A
// job still running sets no deadline; its result waits for the next render call.
std::optional<SvgClock::Clock::time_point> SvgClock::next_deadline() const {
    if (pending_resize_) return resize_requested_;
    if (crossfade_) return last_render_ + FRAME_PACING;
    for (const auto& element : layers_.elements) {
        // Only the current look is asked, since an old look exists only during a crossfade, which
        // the line above has covered.
        if (element->is_animating()) return last_render_ + FRAME_PACING;
    }
    return std::nullopt;
}

void SvgClock::set_brightness(float brightness) {
    brightness_ = brightness;
    // If making the pass fails, the brightness is stored all the same and the next call below 1
    // tries again.
    if (brightness < 1.0f && !dim_) {
        auto dim = DimPass::create(*gpu_.device, gpu_.surface_config.format);
        if (dim) {
            dim_ = std::move(*dim);
        } else {
            log::warn(SVG_RENDERER_TARGET, "No dim pass: {}", dim.error());
        }
    }
}

}  // namespace tessavane::core::renderer::svg
