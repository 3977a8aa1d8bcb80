/*
 * Cuts an SVG clock drawing into static layer texts, turns those texts into images, and packs this
 * work together with the making of element renderers into jobs that report over a channel. The
 * preview and restyle jobs follow one order: fit the drawing, reserve texture memory for the
 * layers, rasterise, then create the renderers, because the fitted size and the budget feed the
 * later steps. The background job only rasterises. Expected failures travel as error texts and
 * exceptions are caught around the job body; both reach the receiver as the same kind of message.
 * A stopped job sends nothing.
 */
#include "core/src/renderer/svg/layers.hpp"

#include "core/src/renderer/svg/drawing.hpp"
#include "core/src/renderer/svg/renderer.hpp"

#include "core/src/svg/processor.hpp"
#include "core/src/svg/raster.hpp"
#include "core/src/text.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include <fmt/format.h>

namespace tessavane::core::renderer::svg {

namespace log = platform::log;
namespace csvg = core::svg;

namespace {

constexpr std::string_view LOG_TARGET = "tessavane_core::renderer::svg::layers";

// The product is formed in float and rounded afterwards: 101 at scale 1.5 gives 151.5 and so 152,
// while 1 at scale 0.25 rounds to 0 and is raised to 1, so no side is ever empty.
std::uint32_t scaled_side(std::uint32_t side, float scale) {
    float v = static_cast<float>(side) * scale;
    std::uint32_t n = round_to<std::uint32_t>(static_cast<double>(v));
    return n == 0 ? 1 : n;
}

// Compares whole ids, so a hidden "hand" does not hide "hand2". An empty list hides nothing.
bool is_hidden(std::string_view id, std::span<const std::string> hidden_ids) {
    return std::find(hidden_ids.begin(), hidden_ids.end(), id) != hidden_ids.end();
}

}  // namespace

PixelSize target_size(PixelSize window, float scale) {
    return PixelSize{scaled_side(window.width, scale), scaled_side(window.height, scale)};
}

PixelSize preview_size(PixelSize target) {
    // The explicit type is needed because the literal 1 is an int and std::max could not deduce
    // one common type. A target of 1000 x 2 gives 333 x 1.
    return PixelSize{std::max<std::uint32_t>(target.width / 3, 1),
                     std::max<std::uint32_t>(target.height / 3, 1)};
}

std::vector<std::string> element_ids(const metadata::ClockElement& element) {
    // The element's own id is always the first entry; a rotation without a pivot or a sprite
    // without glyphs adds nothing to it.
    std::vector<std::string> ids{element.id};
    if (const auto* rotate = element.transform.rotate()) {
        if (rotate->pivot) ids.push_back(*rotate->pivot);
    } else if (const auto* sprite = element.transform.sprite()) {
        if (sprite->glyphs) ids.push_back(sprite->glyphs->marker);
    }
    return ids;
}

LayerTexts build_layer_texts(std::string_view svg, std::span<const metadata::ClockElement> elements,
                             std::span<const std::string> hidden_ids) {
    // exact_ids and prefixes say what is cut out of the layers; refs says where the drawing is
    // divided, in the order of the elements.
    std::vector<std::string> exact_ids;
    std::vector<std::string> prefixes;
    std::vector<csvg::ElementRef> refs;
    for (const metadata::ClockElement& element : elements) {
        for (std::string& id : element_ids(element)) exact_ids.push_back(std::move(id));
    }
    // Hidden ids are added even when they name no clock element, so static parts of the drawing
    // can be hidden too. The id of a hidden element then stands in the list twice.
    exact_ids.insert(exact_ids.end(), hidden_ids.begin(), hidden_ids.end());
    // This loop does not skip hidden sprites: their frames must be cut out as well, or they would
    // show up in a static layer.
    for (const metadata::ClockElement& element : elements) {
        if (const auto* sprite = element.transform.sprite()) prefixes.push_back(sprite->frames);
    }
    for (const metadata::ClockElement& element : elements) {
        // A hidden element gives no dividing point, so the number of layers follows the visible
        // elements only. Just the element's own id is tested here, not its pivot or marker.
        if (is_hidden(element.id, hidden_ids)) continue;
        if (element.transform.rotate()) {
            refs.push_back(csvg::ElementRef{false, element.id});
        } else if (const auto* sprite = element.transform.sprite()) {
            // With glyphs the single marker is the dividing point, matched as an exact id (false);
            // without them it is the group of frames, matched by prefix (true).
            if (sprite->glyphs) {
                refs.push_back(csvg::ElementRef{false, sprite->glyphs->marker});
            } else {
                refs.push_back(csvg::ElementRef{true, sprite->frames});
            }
        }
    }

    auto split = csvg::split_layers(svg, exact_ids, prefixes, refs);
    if (split) return std::move(*split);

    log::warn(LOG_TARGET, "Clock elements stay in the background: {}", split.error());
    LayerTexts fallback;
    // The fallback has as many entries as there are dividing points plus one, so layer i still
    // pairs with element i. With three refs it holds the whole text and then three absent entries,
    // which resize creates as empty optionals.
    fallback.reserve(refs.size() + 1);
    fallback.emplace_back(std::string(svg));
    fallback.resize(refs.size() + 1);
    return fallback;
}

std::expected<PixelSize, std::string> fitted_layer_size(const LayerTexts& layers, std::uint32_t width,
                                                        std::uint32_t height) {
    // An empty list or an absent entry 0 becomes an empty text, so nothing missing is dereferenced
    // and the parser decides the outcome.
    std::string_view first = (!layers.empty() && layers.front()) ? std::string_view(*layers.front())
                                                                 : std::string_view();
    auto tree = csvg::parse_svg_tree(first);
    if (!tree) return std::unexpected("Failed to parse SVG: " + tree.error());
    // Layer 0 alone is measured, and its fitted size is used by the jobs for all layers.
    csvg::FittedSize fitted = csvg::fit_size(tree->size(), width, height);
    return PixelSize{fitted.width, fitted.height};
}

std::expected<LayerImages, std::string> rasterise_layers(const LayerTexts& layers, std::uint32_t width,
                                                         std::uint32_t height, std::stop_token stop) {
    LayerImages images;
    images.reserve(layers.size());
    for (const std::optional<std::string>& text : layers) {
        // The check sits between layers, so a rasterisation already running is completed first.
        // Images finished so far are released by the return.
        if (stop.stop_requested()) return std::unexpected(std::string("Stopped"));
        if (!text) {
            // The empty entry keeps image i in step with text i.
            images.emplace_back();
            continue;
        }
        auto image = csvg::rasterize_svg(*text, width, height);
        if (!image) return std::unexpected(std::move(image.error()));
        images.emplace_back(std::move(*image));
    }
    return images;
}

// ---- background jobs --------------------------------------------------------------------------

namespace {

// Takes the full-size images of the present layers from the look's texture budget.
std::expected<void, std::string> reserve_layers(element::TextureBudget& budget, const LayerTexts& layers,
                                                PixelSize fitted) {
    // Absent layers cost no texture memory: of four entries with two absent, only two images are
    // counted.
    const auto present = static_cast<std::uint64_t>(std::count_if(
        layers.begin(), layers.end(), [](const std::optional<std::string>& text) { return text.has_value(); }));
    return budget.reserve(element::TextureBudget::image_bytes(present, fitted.width, fitted.height),
                          fmt::format("{} layers", present));
}

// The text of a job that ended by an exception. "Out of memory" needs no allocation of its own.
std::string failure_text(std::exception_ptr error) {
    // Rethrowing lets the handlers pick the text by type. std::bad_alloc must come first because
    // it derives from std::exception, whose handler would otherwise take it.
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The job failed";
    }
}

// Serves both as the direct wrapper for a step's error and as the fail callback of run_guarded and
// spawn_job.
LayerJobResult failed(std::string error) { return LayerJobResult{LayerJobResult::Failed{std::move(error)}}; }

// Runs a job body; an exception inside it becomes the job's failure, sent in place of its message.
template <typename T, typename Body, typename Fail>
void run_guarded(Sender<T>& sender, Body&& body, Fail&& fail) {
    // The sender is held by reference, so it is still usable after the body has thrown. By then
    // the body's locals are unwound, which frees their memory before the failure text is built.
    std::exception_ptr error;
    try {
        body();
        return;
    } catch (...) {
        error = std::current_exception();
    }
    try {
        sender.send(fail(failure_text(error)));
    } catch (...) {
        // Not even the failure could be sent: the channel closes with the sender, which the
        // receiver reads as a job that ended without a result.
    }
}

// Starts a job; when no thread can start, the spare sender reports the failure at once.
template <typename T, typename Body, typename Fail>
Receiver<T> spawn_job(JobThreadStarter start, Body body, Fail fail) {
    Channel<T> channel = Channel<T>::create();
    // The first sender moves into the thread's closure and is lost with it if the start throws,
    // hence this copy. It is dropped on return, so after a successful start it does not keep the
    // channel open beyond the job's end.
    Sender<T> spare = channel.sender;
    try {
        // The closure is turned into a std::function, so everything the body captures must be
        // copyable, although it is moved here.
        start([sender = std::move(channel.sender), body = std::move(body)]() mutable { body(std::move(sender)); });
    } catch (...) {
        try {
            spare.send(fail(fmt::format("Failed to start a worker thread: {}", failure_text(std::current_exception()))));
        } catch (...) {
            // The receiver then sees a closed channel without a result.
        }
    }
    // The move is written out because a member of a local object is not moved implicitly on
    // return.
    return std::move(channel.receiver);
}

}  // namespace

void run_preview_job(Sender<LayerJobResult> sender, LayerTexts layer_texts, std::string svg_text,
                     std::vector<metadata::ClockElement> elements, SharedGpu gpu, PixelSize window_size,
                     float scale) {
    run_guarded(sender, [&] {
        const PixelSize target = target_size(window_size, scale);
        // Fitted into the full target, not the preview size, since the renderers below are
        // prepared for the full size.
        auto fitted = fitted_layer_size(layer_texts, target.width, target.height);
        if (!fitted) {
            sender.send(failed(std::move(fitted.error())));
            return;
        }
        element::TextureBudget budget = element::TextureBudget::for_device(*gpu.device);
        // Reserves the layers at their full fitted size although this job draws them smaller:
        // run_background_job, which makes the full-size images, reserves nothing itself.
        if (auto reserved = reserve_layers(budget, layer_texts, *fitted); !reserved) {
            sender.send(failed(std::move(reserved.error())));
            return;
        }
        log::debug(SVG_RENDERER_TARGET, "Rendering preview background...");
        // A target of 900 x 600 is drawn at 300 x 200 here, a ninth of the pixels.
        const PixelSize preview = preview_size(target);
        auto images = rasterise_layers(layer_texts, preview.width, preview.height);
        if (!images) {
            sender.send(failed(std::move(images.error())));
            return;
        }
        log::debug(SVG_RENDERER_TARGET, "Creating element renderers...");
        // The budget is handed on after the layers have been reserved, so the renderers are
        // prepared against what the layers leave.
        auto renderers = create_element_renderers(*gpu.device, *gpu.queue, *gpu.pipelines, svg_text,
                                                  std::move(elements), window_size, target, *fitted, budget);
        if (!renderers) {
            sender.send(failed(std::move(renderers.error())));
            return;
        }
        sender.send(LayerJobResult{LayerJobResult::Prepared{std::move(*images), std::move(*renderers), *fitted}});
    }, failed);
}

void run_background_job(Sender<LayerJobResult> sender, LayerTexts layer_texts, PixelSize target_size,
                        std::stop_token stop) {
    run_guarded(sender, [&] {
        // The parameter target_size hides the function of that name; it goes to the rasteriser as
        // given, with no scale applied.
        auto images = rasterise_layers(layer_texts, target_size.width, target_size.height, stop);
        // Must come before the error check, or the "Stopped" text of rasterise_layers would be
        // sent as a failure. It also drops images that were completed just before the stop.
        if (stop.stop_requested()) return;
        if (!images) {
            sender.send(failed(std::move(images.error())));
            return;
        }
        sender.send(LayerJobResult{LayerJobResult::Layers{std::move(*images)}});
    }, failed);
}

void run_restyle_job(Sender<RestyleResult> sender, ClockDrawing drawing, SharedGpu gpu, PixelSize window_size,
                     std::stop_token stop) {
    // Used for failed steps inside the body and, through run_guarded, for exceptions.
    const auto fail = [](std::string error) { return RestyleResult(std::unexpected(std::move(error))); };
    run_guarded(sender, [&] {
        const PixelSize target = target_size(window_size, drawing.scale);
        auto fitted = fitted_layer_size(drawing.layer_texts, target.width, target.height);
        if (!fitted) {
            sender.send(fail(std::move(fitted.error())));
            return;
        }
        element::TextureBudget budget = element::TextureBudget::for_device(*gpu.device);
        if (auto reserved = reserve_layers(budget, drawing.layer_texts, *fitted); !reserved) {
            sender.send(fail(std::move(reserved.error())));
            return;
        }
        // Unlike the preview, this draws the layers at the full target size straight away.
        auto images = rasterise_layers(drawing.layer_texts, target.width, target.height, stop);
        if (stop.stop_requested()) return;
        if (!images) {
            sender.send(fail(std::move(images.error())));
            return;
        }
        auto renderers = create_element_renderers(*gpu.device, *gpu.queue, *gpu.pipelines, drawing.svg_text,
                                                  std::move(drawing.elements), window_size, target, *fitted, budget,
                                                  stop);
        // As after rasterising, a stop takes precedence over both an error and a finished result.
        if (stop.stop_requested()) return;
        if (!renderers) {
            sender.send(fail(std::move(renderers.error())));
            return;
        }
        // The texts are moved out only now because the earlier steps still read them. The elements
        // were already given up to the renderers, which are returned in their place.
        sender.send(RestyleResult(RestyledDrawing{std::move(drawing.svg_text), std::move(drawing.layer_texts),
                                                  std::move(*images), std::move(*renderers), drawing.fade, *fitted,
                                                  drawing.scale}));
    }, fail);
}

Receiver<LayerJobResult> spawn_preview_job(LayerTexts layer_texts, std::string svg_text,
                                           std::vector<metadata::ClockElement> elements, SharedGpu gpu,
                                           PixelSize window_size, float scale, JobThreadStarter start) {
    return spawn_job<LayerJobResult>(
        start,
        [layer_texts = std::move(layer_texts), svg_text = std::move(svg_text), elements = std::move(elements),
         gpu = std::move(gpu), window_size, scale](Sender<LayerJobResult> sender) mutable {
            run_preview_job(std::move(sender), std::move(layer_texts), std::move(svg_text), std::move(elements),
                            std::move(gpu), window_size, scale);
        },
        failed);
}

Receiver<LayerJobResult> spawn_background_job(LayerTexts layer_texts, PixelSize target_size, JobThreadStarter start) {
    return spawn_job<LayerJobResult>(
        start,
        [layer_texts = std::move(layer_texts), target_size](Sender<LayerJobResult> sender) mutable {
            // No stop token is passed, and the default one never requests a stop.
            run_background_job(std::move(sender), std::move(layer_texts), target_size);
        },
        failed);
}

Receiver<RestyleResult> spawn_restyle_job(ClockDrawing drawing, SharedGpu gpu, PixelSize window_size,
                                          JobThreadStarter start) {
    return spawn_job<RestyleResult>(
        start,
        [drawing = std::move(drawing), gpu = std::move(gpu), window_size](Sender<RestyleResult> sender) mutable {
            run_restyle_job(std::move(sender), std::move(drawing), std::move(gpu), window_size);
        },
        [](std::string error) { return RestyleResult(std::unexpected(std::move(error))); });
}

}  // namespace tessavane::core::renderer::svg
