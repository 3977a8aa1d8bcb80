#pragma once
// The SVG clock renderer. Log target: "tessavane_core::renderer::svg::renderer".
//
// - SvgClock::create prepares the renderer for a face and a window: the quick work on the main
//   thread (metadata, the first drawing, the GPU set-up, the pipelines, a first loading frame),
//   the rasterising in the preview job. It gives a PendingSvgClock, which the view polls on every
//   redraw until the job delivers and the SvgClock is assembled (renderer_prepare.cpp).
// - SvgClock draws one frame per render call: it takes in finished jobs, starts restyle and
//   full-size background jobs, and composes the layers and element renderers, the crossfade from
//   an old look and the dim pass (renderer_frame.cpp).
// - SvgClock::resize follows the window's size (renderer_resize.cpp).
// Everything here runs on the main thread except create_element_renderers, which the jobs call.
#include "core/src/channel.hpp"
#include "core/src/clock_time.hpp"
#include "core/src/metadata/model.hpp"
#include "core/src/renderer/crossfade.hpp"
#include "core/src/renderer/dim.hpp"
#include "core/src/renderer/gpu_setup.hpp"
#include "core/src/renderer/pipelines.hpp"
#include "core/src/renderer/clock_renderer.hpp"
#include "core/src/renderer/svg/drawing.hpp"
#include "core/src/renderer/svg/element/element.hpp"
#include "core/src/renderer/svg/job_lane.hpp"
#include "core/src/renderer/svg/layers.hpp"
#include "core/src/renderer/svg/loading.hpp"
#include "core/src/renderer/svg/pixel_size.hpp"
#include "core/src/settings/map.hpp"
#include "core/src/timing.hpp"
#include "platform/gpu/gpu.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane::core::renderer::svg {

// Makes and prepares the element renderers of a drawing, one per clock element in list order,
// then the badge, always last. Parses the SVG text into a render tree and runs one preparation
// pass (its own glyph set cache and texture budget). Any failure ends the whole build: everything
// made so far is released and the error is returned: "Failed to parse SVG: {}" or the failing
// renderer's own text. Runs on a job's worker thread; the renderers then move to the main thread.
std::expected<element::ElementRenderers, std::string> create_element_renderers(
    platform::gpu::Device& device, platform::gpu::Queue& queue, const ClockPipelines& pipelines,
    std::string_view svg_text, std::vector<metadata::ClockElement> elements, PixelSize window_size,
    PixelSize target_size, PixelSize fitted_size);

// The same within a budget the caller has already drawn on (a job counts its layer images first).
// Once `stop` is set no further renderer is made and the build ends with the text "Stopped".
std::expected<element::ElementRenderers, std::string> create_element_renderers(
    platform::gpu::Device& device, platform::gpu::Queue& queue, const ClockPipelines& pipelines,
    std::string_view svg_text, std::vector<metadata::ClockElement> elements, PixelSize window_size,
    PixelSize target_size, PixelSize fitted_size, element::TextureBudget& texture_budget,
    std::stop_token stop = {});

// ---- the renderer ---------------------------------------------------------------------------------

// What one look of the clock draws with: one optional layer texture per layer text, and the
// element renderers in the order of the drawing's clock elements, the badge last. Dropping it
// drops the layer textures first, then the element renderers.
struct ClockLayers {
    std::vector<std::optional<LayerTexture>> layers;
    element::ElementRenderers elements;

    ClockLayers() = default;
    ClockLayers(std::vector<std::optional<LayerTexture>> layers, element::ElementRenderers elements)
        : layers(std::move(layers)), elements(std::move(elements)) {}
    ClockLayers(ClockLayers&&) noexcept = default;
    ClockLayers& operator=(ClockLayers&&) noexcept = default;
    ~ClockLayers() { layers.clear(); }
};

// One layer texture per image ("Layer"), none where the image is none. Fails with the first
// upload's error text.
std::expected<std::vector<std::optional<LayerTexture>>, std::string> make_layer_textures(
    platform::gpu::Device& device, platform::gpu::Queue& queue, const LayerImages& images);

using core::fit_to_device;

// The previous look while it fades out after a change of style: each frame it is drawn in full
// into a texture of the window's size, which is then laid over the frame with a falling opacity.
class Crossfade {
public:
    using Clock = std::chrono::steady_clock;

    // The old-frame texture of width x height in the surface format, its opacity buffer and bind
    // group; the crossfade's clock starts at `start`.
    static std::expected<Crossfade, std::string> create(platform::gpu::Device& device,
                                                        const CrossfadePipeline& pipeline, ClockLayers old_layers,
                                                        metadata::FadeDuration duration, std::uint32_t width,
                                                        std::uint32_t height, platform::gpu::TextureFormat format,
                                                        Clock::time_point start);

    // Draws the old look into the old frame (cleared to the background colour first) with
    // SvgClock::draw_layers, then encodes "Crossfade Render Pass" into the frame's view.
    std::expected<void, std::string> draw(platform::gpu::CommandEncoder& encoder, platform::gpu::Queue& queue,
                                          const std::shared_ptr<platform::gpu::TextureView>& frame,
                                          const ClockPipelines& pipelines, const CrossfadePipeline& pipeline,
                                          const platform::gpu::Color& background_color, ClockTime time,
                                          Clock::time_point now);

    // True once the time since the start is at least the duration.
    bool finished_at(Clock::time_point now) const { return overlay_.finished_at(now); }
    float opacity_at(Clock::time_point now) const { return overlay_.opacity_at(now); }
    metadata::FadeDuration duration() const { return overlay_.duration(); }
    ClockLayers& old_layers() { return old_layers_; }
    const ClockLayers& old_layers() const { return old_layers_; }
    const CrossfadeOverlay& overlay() const { return overlay_; }

private:
    Crossfade(CrossfadeOverlay overlay, ClockLayers old_layers)
        : overlay_(std::move(overlay)), old_layers_(std::move(old_layers)) {}
    // Declared in this order so that the old layers are released first.
    CrossfadeOverlay overlay_;
    ClockLayers old_layers_;
};

class PendingSvgClock;

// Where SvgClock::create takes its clocks and its GPU instance from; tests replace them.
struct SvgClockOptions {
    std::shared_ptr<const TimeSource> time = system_time_source();
    platform::gpu::InstanceDescriptor instance;
    JobThreadStarter preview_thread = start_detached_thread;  // how the preview job's thread starts
};

// The job bodies a renderer starts; tests replace them to inject results and failures.
struct SvgClockJobs {
    std::function<void(Sender<LayerJobResult>, LayerTexts, PixelSize, std::stop_token)> background;
    std::function<void(Sender<RestyleResult>, ClockDrawing, SharedGpu, PixelSize, std::stop_token)> restyle;
    // The real bodies (run_background_job, run_restyle_job).
    static SvgClockJobs standard();
};

// The GPU clock renderer, one per view.
class SvgClock final : public ClockRenderer {
public:
    using Clock = std::chrono::steady_clock;

    // Prepares a renderer for the SVG text in the window; the settings are only read. Errors: the
    // metadata parser's text, the bounds text, the first drawing's text (kind Other), and the GPU
    // set-up's (NoGpu or Other). Draws one loading frame and starts the preview job. A window with
    // a zero side waits: the surface is configured, a loading frame drawn and the preview job
    // started by the first poll that finds a size. Main thread.
    static std::expected<PendingSvgClock, RendererError> create(std::string svg_text,
                                                                std::shared_ptr<ClockWindow> window,
                                                                const SettingsMap& settings,
                                                                SvgClockOptions options = {});

    ~SvgClock() override;

    // Draws one frame for the time: applies a resize that arrived since the last frame, takes in
    // finished jobs, looks for a new style, encodes and presents. An acquire failure reconfigures
    // the surface and skips the frame.
    void render(const ClockTime& time) override;
    // Remembers the new size; the next frame applies the latest one. 0 on a side: nothing. The
    // configured size: a debug record and nothing else.
    void resize(std::uint32_t width, std::uint32_t height) override;
    // last_render + 16 ms while a crossfade runs or an element animates; the instant of a
    // resize still to be applied; none otherwise.
    std::optional<Clock::time_point> next_deadline() const override;
    // Stores the brightness; the first below 1 makes the dim pass.
    void set_brightness(float brightness) override;

    // Encodes the render pass "SvgClock Render Pass" into `view`: cleared to the background
    // colour, then layer 0, element 0, layer 1, element 1 and so on over the element renderers.
    static void draw_layers(platform::gpu::CommandEncoder& encoder,
                            const std::shared_ptr<platform::gpu::TextureView>& view,
                            const ClockPipelines& pipelines, const platform::gpu::Color& background_color,
                            std::span<const std::optional<LayerTexture>> layers,
                            std::span<const std::unique_ptr<element::ElementRenderer>> elements, ClockTime time);

    // ---- state, for the view and for tests ----
    const platform::gpu::SurfaceConfiguration& surface_config() const { return gpu_.surface_config; }
    PixelSize layer_size() const { return layer_size_; }
    float scale() const { return scale_; }
    float brightness() const { return brightness_; }
    const ClockLayers& layers() const { return layers_; }
    ClockLayers& layers() { return layers_; }
    const LayerTexts& layer_texts() const { return layer_texts_; }
    const std::string& svg_text() const { return svg_text_; }
    const std::shared_ptr<ClockPipelines>& pipelines() const { return pipelines_; }
    const std::optional<Crossfade>& crossfade() const { return crossfade_; }
    bool has_dim_pass() const { return dim_.has_value(); }
    bool restyle_pending() const { return restyle_job_.has_value(); }
    bool background_pending() const { return background_job_.has_value(); }
    bool needs_full_size() const { return needs_full_size_; }
    std::optional<PixelSize> pending_resize() const { return pending_resize_; }
    Clock::time_point last_render() const { return last_render_; }
    Clock::time_point job_started() const { return job_started_; }
    const platform::gpu::Color& background_color() const { return background_color_; }
    const std::shared_ptr<platform::gpu::Surface>& surface() const { return gpu_.surface; }
    const JobLane& background_lane() const { return background_lane_; }
    const JobLane& restyle_lane() const { return restyle_lane_; }
    ClockFace& face() { return face_; }
    // Replaces the job bodies (tests).
    void set_jobs(SvgClockJobs jobs) { jobs_ = std::move(jobs); }

private:
    friend class PendingSvgClock;
    SvgClock() = default;

    void apply_resize(PixelSize size);
    void install_restyle(RestyledDrawing drawing);
    void start_restyle_job(ClockDrawing drawing);
    void start_background_job();
    SharedGpu shared_gpu() const;

    // In the order the renderer releases them.
    GpuContext gpu_;
    std::shared_ptr<ClockPipelines> pipelines_;
    std::string svg_text_;
    ClockLayers layers_;
    LayerTexts layer_texts_;
    std::optional<Receiver<LayerJobResult>> background_job_;
    ClockFace face_;
    std::optional<Receiver<RestyleResult>> restyle_job_;
    std::optional<Crossfade> crossfade_;
    std::optional<CrossfadePipeline> crossfade_pipeline_;
    std::optional<DimPass> dim_;
    Clock::time_point job_started_;
    Clock::time_point last_render_;
    platform::gpu::Color background_color_{0, 0, 0, 1};
    PixelSize layer_size_;
    float scale_ = DEFAULT_SCALE;
    float brightness_ = 1.0f;
    bool needs_full_size_ = true;

    std::optional<PixelSize> pending_resize_;  // the latest size not yet applied
    Clock::time_point resize_requested_;       // when the first of those resizes arrived
    std::shared_ptr<const TimeSource> time_;
    SvgClockJobs jobs_ = SvgClockJobs::standard();
    JobLane background_lane_;
    JobLane restyle_lane_;
};

// A prepared GPU context waiting for the preview job. Main thread.
class PendingSvgClock {
public:
    using Clock = std::chrono::steady_clock;

    struct PollResult {
        enum class State { NotReady, Failed, Ready };
        State state = State::NotReady;
        std::string error;               // Failed: the text
        std::unique_ptr<SvgClock> clock;  // Ready: the assembled renderer
    };

    PendingSvgClock(PendingSvgClock&&) noexcept;
    PendingSvgClock& operator=(PendingSvgClock&&) noexcept;
    ~PendingSvgClock();

    // Not ready (a loading frame drawn while the job works; nothing drawn once the result was
    // taken), failed ("Renderer preparation panicked" when the job ended without sending, or the
    // job's text), or ready with the assembled SvgClock.
    PollResult poll();

    // When the loading indicator last presented a frame; none before the first.
    std::optional<Clock::time_point> last_loading_frame() const { return loading_.last_frame(); }
    const LoadingIndicator& loading() const { return loading_; }
    bool waiting() const { return preview_job_.has_value(); }
    bool waiting_for_size() const { return waiting_for_size_; }
    PixelSize size() const { return {width_, height_}; }
    float scale() const { return scale_; }
    const std::shared_ptr<platform::gpu::Surface>& surface() const { return gpu_.surface; }

private:
    friend class SvgClock;
    PendingSvgClock(GpuContext gpu, std::shared_ptr<ClockPipelines> pipelines, LoadingIndicator loading);

    void start_preview();

    GpuContext gpu_;
    std::shared_ptr<ClockPipelines> pipelines_;
    std::string svg_text_;
    LayerTexts layer_texts_;
    LoadingIndicator loading_;
    std::optional<Receiver<LayerJobResult>> preview_job_;
    ClockFace face_;
    PhaseTimer timer_;
    platform::gpu::Color background_color_{0, 0, 0, 1};
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    float scale_ = DEFAULT_SCALE;

    std::vector<metadata::ClockElement> elements_;  // for a preview job still to start
    JobThreadStarter preview_thread_ = start_detached_thread;
    bool waiting_for_size_ = false;
    std::shared_ptr<ClockWindow> window_;  // read while waiting for a size
    std::shared_ptr<const TimeSource> time_;
};

}  // namespace tessavane::core::renderer::svg
