#pragma once
// The SVG clock renderer. Log target: "tessavane_core::renderer::svg::renderer".
#include "core/src/metadata/model.hpp"
#include "core/src/renderer/pipelines.hpp"
#include "core/src/renderer/svg/element/element.hpp"
#include "core/src/renderer/svg/pixel_size.hpp"
#include "platform/gpu/gpu.hpp"

#include <expected>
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
std::expected<element::ElementRenderers, std::string> create_element_renderers(
    platform::gpu::Device& device, platform::gpu::Queue& queue, const ClockPipelines& pipelines,
    std::string_view svg_text, std::vector<metadata::ClockElement> elements, PixelSize window_size,
    PixelSize target_size, PixelSize fitted_size, element::TextureBudget& texture_budget);

}  // namespace tessavane::core::renderer::svg
