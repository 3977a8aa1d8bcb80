#pragma once
// The static layers of a clock drawing: cutting the drawing into layer texts around its visible
// moving elements, the ids no layer may show, the sizes in which a drawing is shown in a window,
// the rasterisation of layer texts into layer images, and the background jobs that do this slow
// work on worker threads. No state is kept; every function may run on any thread.
// Log target: "tessavane_core::renderer::svg::layers".
#include "core/src/channel.hpp"
#include "core/src/job_registry.hpp"
#include "core/src/metadata/model.hpp"
#include "core/src/pixmap.hpp"
#include "core/src/renderer/pipelines.hpp"
#include "core/src/renderer/svg/element/element.hpp"
#include "core/src/renderer/svg/pixel_size.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessavane::core::renderer::svg {

// For n visible moving elements, n + 1 entries: entry i is the static drawing under element i and
// above element i - 1, entry n what lies above the last. Entry 0 is always present; another entry
// is absent where its window holds nothing that is drawn.
using LayerTexts = std::vector<std::optional<std::string>>;
// One image per layer text, absent where the text is absent.
using LayerImages = std::vector<std::optional<Pixmap>>;

// The box the clock drawing is fitted into: each side of the window times the scale, rounded to
// the nearest integer (halves away from zero), saturated to 0 .. 4294967295 (NaN gives 0), then
// raised to 1 when it is 0.
PixelSize target_size(PixelSize window, float scale);

// The size of the first, quick drawing: each side of the target size divided by 3 (rounded
// down), raised to 1 when the quotient is 0.
PixelSize preview_size(PixelSize target);

// The ids that must not appear in any layer because the element's renderer draws them or they
// only mark a place: its own id; for a rotation with a pivot, the pivot's id; for a sprite with a
// glyph placement, the placement's marker.
std::vector<std::string> element_ids(const metadata::ClockElement& element);

// Cuts the (recoloured) drawing into layer texts around the elements that are not hidden. Every
// element's ids (element_ids), every hidden id and every numbered frame of a sprite are cut out of
// every layer. Does not fail: when the split fails it logs the warning "Clock elements stay in the
// background: {}" and gives the whole text as entry 0 followed by one absent entry per visible
// element.
LayerTexts build_layer_texts(std::string_view svg, std::span<const metadata::ClockElement> elements,
                             std::span<const std::string> hidden_ids);

// The size the drawing of layer 0 takes when fitted into the target size with its aspect kept
// (truncated toward zero, may be 0 on one side). Error: "Failed to parse SVG: {}".
std::expected<PixelSize, std::string> fitted_layer_size(const LayerTexts& layers, std::uint32_t width,
                                                        std::uint32_t height);

// Each present layer text rasterised, fitted into width x height with its aspect kept; absent
// texts give absent images. The first failure ends the work with its error text. Once `stop` is
// set, no further layer is begun and the work ends with the text "Stopped".
std::expected<LayerImages, std::string> rasterise_layers(const LayerTexts& layers, std::uint32_t width,
                                                         std::uint32_t height, std::stop_token stop = {});

// ---- background jobs --------------------------------------------------------------------------
// The slow part of showing a clock (rasterising layers, preparing element renderers) runs on
// worker threads. Each job runs on a new detached thread and sends exactly one message over its
// own unbounded channel; the renderer polls the receiver once per frame. Dropping the receiver is
// the only way to give up on a job: it still runs to its end, its send fails and the message
// (renderers and images included) is released on the worker. An out-of-memory condition inside a
// job, and a thread that cannot be started, are reported as the job's failure.

struct ClockDrawing;  // drawing.hpp

// The GPU objects a job shares with the renderer by reference counting.
struct SharedGpu {
    std::shared_ptr<platform::gpu::Device> device;
    std::shared_ptr<platform::gpu::Queue> queue;
    std::shared_ptr<const ClockPipelines> pipelines;
};

// The message of the preview job and of the full-size background job.
struct LayerJobResult {
    // The preview job: the layer images (at the preview size), the element renderers prepared
    // for the full target size (the badge last) and the fitted size.
    struct Prepared {
        LayerImages layer_images;
        element::ElementRenderers elements;
        PixelSize layer_size;
    };
    // The full-size background job: the layer images at the target size.
    struct Layers {
        LayerImages layer_images;
    };
    // Either job: the text of the step that failed.
    struct Failed {
        std::string error;
    };
    std::variant<Prepared, Layers, Failed> value;
};

// What the restyle job made of a drawing.
struct RestyledDrawing {
    std::string svg_text;                // the drawing's recoloured text
    LayerTexts layer_texts;              // unchanged
    LayerImages layer_images;            // the layer texts rasterised into the target size
    element::ElementRenderers elements;  // prepared for the window size, the badge last
    std::optional<metadata::FadeDuration> fade;  // unchanged
    PixelSize layer_size;                // the fitted size
    float scale = 0;                     // unchanged
};

// The message of the restyle job: the restyled drawing or the failing step's text.
using RestyleResult = std::expected<RestyledDrawing, std::string>;

// Runs a job body on a new thread, detached. Throws std::system_error (or std::bad_alloc) when
// no thread can be started. The default is start_detached_thread; tests may pass their own.
using JobThreadStarter = void (*)(std::function<void()> body);

// The job bodies. Each sends exactly one message (the send fails quietly when the receiver is gone).
// Preview: target size from the window size and scale; fitted size of the layer texts; layers
// rasterised at the preview size (a third of the target); element renderers prepared for the full
// target size; sends Prepared or Failed. Logs "Rendering preview background..." and "Creating
// element renderers..." at debug level under "tessavane_core::renderer::svg::renderer".
void run_preview_job(Sender<LayerJobResult> sender, LayerTexts layer_texts, std::string svg_text,
                     std::vector<metadata::ClockElement> elements, SharedGpu gpu, PixelSize window_size,
                     float scale);
// Full size: the layers rasterised at the target size; sends Layers or Failed. Logs nothing and
// makes no GPU object.
// Restyle: the drawing's layers at the target size and its element renderers; sends the restyled
// drawing or the failing step's text. Logs nothing.
// Both check `stop` before each layer and each element renderer: once it is set (the renderer
// gave the job up for a newer one of its kind) the job ends there and sends nothing.
void run_background_job(Sender<LayerJobResult> sender, LayerTexts layer_texts, PixelSize target_size,
                        std::stop_token stop = {});
void run_restyle_job(Sender<RestyleResult> sender, ClockDrawing drawing, SharedGpu gpu, PixelSize window_size,
                     std::stop_token stop = {});

// Start a job on its own thread and give the receiving end. When the thread cannot start, the
// receiver holds the job's failure ("Failed to start a worker thread: {}") at once.
Receiver<LayerJobResult> spawn_preview_job(LayerTexts layer_texts, std::string svg_text,
                                           std::vector<metadata::ClockElement> elements, SharedGpu gpu,
                                           PixelSize window_size, float scale,
                                           JobThreadStarter start = start_detached_thread);
Receiver<LayerJobResult> spawn_background_job(LayerTexts layer_texts, PixelSize target_size,
                                              JobThreadStarter start = start_detached_thread);
Receiver<RestyleResult> spawn_restyle_job(ClockDrawing drawing, SharedGpu gpu, PixelSize window_size,
                                          JobThreadStarter start = start_detached_thread);

}  // namespace tessavane::core::renderer::svg
