// Preparing the SVG clock: SvgClock::create (the quick work on the main thread) and
// PendingSvgClock::poll (waiting for the preview job, then assembling the SvgClock).
#include "core/src/renderer/svg/renderer.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace tessavane::core::renderer::svg {

namespace gpu = platform::gpu;
namespace log = platform::log;

// Keeps one slot per image, empty ones included, because draw_layers pairs layers with elements by
// index. Leaving out an empty image would move each later layer in front of the wrong element. On
// an error the textures made so far are released with the vector.
std::expected<std::vector<std::optional<LayerTexture>>, std::string> make_layer_textures(gpu::Device& device,
                                                                                         gpu::Queue& queue,
                                                                                         const LayerImages& images) {
    std::vector<std::optional<LayerTexture>> textures;
    textures.reserve(images.size());
    for (const std::optional<Pixmap>& image : images) {
        if (!image) {
            textures.emplace_back();
            continue;
        }
        auto texture = create_texture_bind_group(device, queue, *image, "Layer");
        if (!texture) return std::unexpected(texture.error());
        textures.emplace_back(std::move(*texture));
    }
    return textures;
}

std::expected<PendingSvgClock, RendererError> SvgClock::create(std::string svg_text, std::shared_ptr<ClockWindow> window,
                                                               const SettingsMap& settings, SvgClockOptions options) {
    // A null time source falls back to the system's, so the pointer can be used without a check
    // from here on.
    std::shared_ptr<const TimeSource> time = options.time ? options.time : system_time_source();
    log::debug(SVG_RENDERER_TARGET, "Using SVG content: {} bytes", svg_text.size());
    PhaseTimer timer("Startup", time->monotonic_now());
    log::debug(SVG_RENDERER_TARGET, "Parsing metadata...");

    // The text is moved away here, which is why its size is logged earlier. Later code takes the
    // SVG text from the drawing.
    auto read = read_clock_face(std::move(svg_text), settings);
    if (!read) return std::unexpected(RendererError::other(read.error()));
    ClockFace face = std::move(*read);
    gpu::Color background{0.0, 0.0, 0.0, 1.0};
    if (face.metadata.background_color) {
        // Channels on a scale of 255 become fractions of 1: 51 gives 0.2 and 255 gives 1.0. Alpha
        // stays 1, so the background is opaque.
        background = {face.metadata.background_color->r / 255.0, face.metadata.background_color->g / 255.0,
                      face.metadata.background_color->b / 255.0, 1.0};
    }
    if (!face.metadata.elements.empty()) {
        log::info(SVG_RENDERER_TARGET, "Found {} clock elements in metadata", face.metadata.elements.size());
        for (const metadata::ClockElement& element : face.metadata.elements) {
            log::debug(SVG_RENDERER_TARGET, "  - {}: {}", element.id, element.transform.fmt_debug());
        }
    } else {
        log::info(SVG_RENDERER_TARGET, "No clock elements found in metadata - rendering as static SVG");
    }

    // The first drawing is made for the present time, so the clock starts in the style that
    // applies now.
    const ClockTime now = local_clock_time(time->system_now());
    DrawOutcome drawn = draw_clock_for_time(face, now);
    if (!drawn) return std::unexpected(RendererError::other(drawn.error()));
    if (!drawn->has_value()) {
        // A face that remembers no drawing always gives one; this is only a guard.
        return std::unexpected(RendererError::other("The clock's first drawing was not made"));
    }
    ClockDrawing drawing = std::move(**drawn);
    timer.mark("metadata parse", time->monotonic_now());

    // The face is read and drawn before the GPU is touched, so a bad SVG fails without any device
    // having been set up.
    auto context = setup_gpu(window, options.instance);
    if (!context) return std::unexpected(context.error());
    timer.mark("GPU initialisation", time->monotonic_now());

    log::debug(SVG_RENDERER_TARGET, "Creating render pipeline...");
    auto pipelines = ClockPipelines::create(*context->device, context->surface_config.format);
    if (!pipelines) return std::unexpected(RendererError::other(pipelines.error()));
    log::debug(SVG_RENDERER_TARGET, "Pipeline created");
    timer.mark("pipeline creation", time->monotonic_now());

    auto [window_width, window_height] = window->inner_size();
    // The size can be worked out only now because the limit comes from the device just made. This
    // fitted size, not the raw window size, is used from here on.
    const PixelSize size = fit_to_device({window_width, window_height}, context->device->limits().max_texture_dimension_2d);
    // Has to come before the context and the pipelines are moved into the pending clock below,
    // since it takes its handles from them.
    LoadingIndicator loading(context->device, context->queue, context->surface, *pipelines, size.width, size.height,
                             time);

    PendingSvgClock pending(std::move(*context), std::move(*pipelines), std::move(loading));
    pending.svg_text_ = std::move(drawing.svg_text);
    pending.layer_texts_ = std::move(drawing.layer_texts);
    pending.elements_ = std::move(drawing.elements);
    pending.face_ = std::move(face);
    pending.timer_ = std::move(timer);
    pending.background_color_ = background;
    pending.width_ = size.width;
    pending.height_ = size.height;
    pending.scale_ = drawing.scale;
    pending.time_ = time;
    pending.preview_thread_ = options.preview_thread ? options.preview_thread : start_detached_thread;
    if (size.width == 0 || size.height == 0) {
        // Nothing can be drawn into a window without area: the first poll that finds a size
        // configures the surface and starts the work.
        pending.waiting_for_size_ = true;
        // The window is kept only in this case, for poll to ask for its size again.
        pending.window_ = std::move(window);
        return pending;
    }
    // The loading frame goes first, so the window shows something before the job begins its work.
    pending.loading_.draw_frame();
    pending.start_preview();
    return pending;
}

// Sets only the parts that need a value at construction; SvgClock::create fills in the rest as a
// friend and replaces this timer with the one already running.
PendingSvgClock::PendingSvgClock(GpuContext gpu, std::shared_ptr<ClockPipelines> pipelines, LoadingIndicator loading)
    : gpu_(std::move(gpu)),
      pipelines_(std::move(pipelines)),
      loading_(std::move(loading)),
      timer_("Startup") {}

PendingSvgClock::PendingSvgClock(PendingSvgClock&&) noexcept = default;
PendingSvgClock& PendingSvgClock::operator=(PendingSvgClock&&) noexcept = default;
PendingSvgClock::~PendingSvgClock() = default;

void PendingSvgClock::start_preview() {
    // The texts are not moved, because poll later hands them to the finished clock. The elements
    // are needed by the job alone and go to it.
    preview_job_ = spawn_preview_job(layer_texts_, svg_text_, std::move(elements_),
                                     SharedGpu{gpu_.device, gpu_.queue, pipelines_}, PixelSize{width_, height_}, scale_,
                                     preview_thread_);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
    elements_.clear();
}

// Moves the preparation on by one step per call. A default PollResult means not ready, so each
// plain return of an empty result tells the view to ask again.
PendingSvgClock::PollResult PendingSvgClock::poll() {
    using State = PollResult::State;
    if (waiting_for_size_) {
        auto [w, h] = window_->inner_size();
        const PixelSize size = fit_to_device({w, h}, gpu_.device->limits().max_texture_dimension_2d);
        // Still without area: the flag and the window are kept for the next poll.
        if (size.width == 0 || size.height == 0) return {};
        waiting_for_size_ = false;
        window_.reset();
        width_ = size.width;
        height_ = size.height;
        // Written into the stored configuration before it is applied, as the finished clock takes
        // over this same configuration and sizes its own work by it.
        gpu_.surface_config.width = size.width;
        gpu_.surface_config.height = size.height;
        if (auto configured = gpu_.surface->configure(gpu_.device, gpu_.surface_config); !configured) {
            return {State::Failed, "Failed to configure surface: " + configured.error(), nullptr};
        }
        loading_.set_size(size.width, size.height);
        // Control runs on into the normal check, so the same poll can draw a loading frame at the
        // new size.
        start_preview();
    }
    if (!preview_job_) return {};

    auto received = preview_job_->try_recv();
    if (!received) {
        // Empty means the job is still at work. The other error means its sender is gone without a
        // result, so waiting longer would never end.
        if (received.error() == RecvError::Empty) {
            loading_.draw_frame();
            return {};
        }
        preview_job_.reset();
        return {State::Failed, "Renderer preparation panicked", nullptr};
    }
    if (auto* failed = std::get_if<LayerJobResult::Failed>(&received->value)) {
        preview_job_.reset();
        return {State::Failed, std::move(failed->error), nullptr};
    }
    auto* prepared = std::get_if<LayerJobResult::Prepared>(&received->value);
    if (!prepared) return {};  // full-size layers belong to the renderer's own background job

    preview_job_.reset();
    timer_.mark("preview preparation", time_->monotonic_now());
    timer_.total(time_->monotonic_now());

    const PixelSize layer_size = prepared->layer_size;
    // The preview layers have their own size, so the quad is fitted from that size to the window
    // before the clock draws with it.
    if (auto written = write_quad(*gpu_.queue, *pipelines_, quad_vertices(layer_size.width, layer_size.height, width_, height_));
        !written) {
        return {State::Failed, written.error(), nullptr};
    }
    auto textures = make_layer_textures(*gpu_.device, *gpu_.queue, prepared->layer_images);
    if (!textures) return {State::Failed, textures.error(), nullptr};

    // The constructor is private and open to this class only as a friend, so std::make_unique
    // could not call it.
    std::unique_ptr<SvgClock> clock(new SvgClock());
    // The GPU context and the pipelines are copied because this object still offers its surface
    // afterwards. The texts, the face and the prepared parts are moved, so a clock can be
    // assembled only once.
    clock->gpu_ = gpu_;
    clock->pipelines_ = pipelines_;
    clock->svg_text_ = std::move(svg_text_);
    clock->layers_ = ClockLayers(std::move(*textures), std::move(prepared->elements));
    clock->layer_texts_ = std::move(layer_texts_);
    clock->face_ = std::move(face_);
    clock->background_color_ = background_color_;
    clock->layer_size_ = layer_size;
    clock->scale_ = scale_;
    clock->brightness_ = 1.0f;
    // The clock starts with the preview layers; this flag makes its first render call start the
    // full-size job.
    clock->needs_full_size_ = true;
    clock->time_ = time_;
    const auto now = time_->monotonic_now();
    clock->job_started_ = now;
    // Gives next_deadline a sensible base before the first frame: with an animating element, that
    // frame is due 16 ms from now.
    clock->last_render_ = now;
    return {State::Ready, {}, std::move(clock)};
}

}  // namespace tessavane::core::renderer::svg
