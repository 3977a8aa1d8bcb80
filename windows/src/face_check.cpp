/*
 * Tries out the drawing of a clock file in a child process, so that a drawing which kills or
 * stalls the renderer cannot take the program with it. check_clock_file starts the child and turns
 * the way it ended into a refusal text or none. Inside the child, check_in_child reads the file
 * and prepare_face_rasters goes from metadata to layers to moving elements, passing each element
 * to render_element. The images are thrown away: only getting through the work matters.
 */
#include "windows/src/face_check.hpp"

#include <algorithm>

#include "core/src/renderer/svg/drawing.hpp"
#include "core/src/renderer/svg/element/element.hpp"
#include "core/src/renderer/svg/element/glyph.hpp"
#include "core/src/svg/raster.hpp"
#include "core/src/view.hpp"
#include "platform/log/log.hpp"
#include "platform/process/child.hpp"

namespace tessavane::host {

namespace svg = core::svg;
namespace layers = core::renderer::svg;

namespace {

// An element without a sprite is one image under its own id; a sprite is a series of numbered
// frames, drawn in turn until one fails.
std::expected<void, std::string> render_element(std::string_view svg_text, const svg::RenderTree& tree,
                                                const core::metadata::ClockElement& element, layers::PixelSize size) {
    const auto* sprite = element.transform.sprite();
    if (sprite == nullptr) {
        auto image = svg::render_element_full(tree, element.id, size.width, size.height);
        if (!image) return std::unexpected(image.error());
        return {};
    }
    // Cropped glyphs take a scale instead of a target size. Taking it from the fit of the drawing
    // into `size` keeps them in proportion to the full-size images.
    const float scale = svg::fit_size(tree.size(), size.width, size.height).scale;
    auto frames = layers::element::count_frames(svg_text, sprite->frames);
    if (!frames) return std::unexpected(frames.error());
    // The glyph renderer takes at most MAX_GLYPHS frames; the sprite renderer takes them all.
    const std::uint32_t count = sprite->glyphs ? std::min(*frames, layers::element::MAX_GLYPHS) : *frames;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Frame ids are the sprite's prefix, an underscore and a number from 0: prefix "d" with
        // three frames gives d_0, d_1 and d_2.
        const std::string id = sprite->frames + "_" + std::to_string(i);
        if (sprite->glyphs) {
            auto glyph = svg::render_element_cropped(tree, id, scale);
            if (!glyph) return std::unexpected(glyph.error());
        } else {
            auto frame = svg::render_element_full(tree, id, size.width, size.height);
            if (!frame) return std::unexpected(frame.error());
        }
    }
    return {};
}

int check_in_child(const std::string& path, const core::SettingsMap& settings) {
    // The child's own records would interleave with the parent's: it logs nothing.
    platform::log::init(platform::log::Config{"off", platform::log::Style::Never, std::nullopt});
    // Read as the view reads it: what the view refuses to read is not checked.
    auto text = core::read_clock_file(path);
    if (!text) return 1;
    // The exit code carries no verdict, since check_clock_file treats every normal exit alike.
    return prepare_face_rasters(*text, settings, core::local_clock_time(std::chrono::system_clock::now()), FACE_CHECK_WINDOW) ? 0 : 1;
}

}  // namespace

std::expected<void, std::string> prepare_face_rasters(std::string_view svg_text, const core::SettingsMap& settings,
                                                      core::ClockTime time, layers::PixelSize window) {
    auto face = layers::read_clock_face(std::string(svg_text), settings);
    if (!face) return std::unexpected(std::move(face.error()));
    auto drawn = layers::draw_clock_for_time(*face, time);
    if (!drawn) return std::unexpected(drawn.error());
    // The outer level of the result is a drawing error; the inner one is a call that succeeded but
    // gave no drawing.
    if (!*drawn) return std::unexpected(std::string("the first drawing is missing"));
    const layers::ClockDrawing& drawing = **drawn;

    const auto size = layers::preview_size(layers::target_size(window, drawing.scale));
    auto images = layers::rasterise_layers(drawing.layer_texts, size.width, size.height);
    if (!images) return std::unexpected(images.error());
    // The layers came from their own texts, but the moving elements are looked up by id in the
    // whole drawing, so it is parsed once here and shared by them.
    auto tree = svg::parse_svg_tree(drawing.svg_text);
    if (!tree) return std::unexpected("Failed to parse SVG: " + tree.error());
    for (const auto& element : drawing.elements) {
        if (auto rendered = render_element(drawing.svg_text, *tree, element, size); !rendered) return rendered;
    }
    return {};
}

std::optional<std::string> check_clock_file(const std::string& path, const core::SettingsMap& settings,
                                            std::chrono::milliseconds limit) {
    auto outcome = platform::process::run_in_child([&] { return check_in_child(path, settings); }, limit);
    if (!outcome) {
        platform::log::warn("tessavane_windows", "The clock file is shown unchecked: {}", outcome.error());
        return std::nullopt;
    }
    using Kind = platform::process::ChildOutcome::Kind;
    switch (outcome->kind) {
        case Kind::Signalled:
        case Kind::Threw: return std::string(FACE_STOPS_RENDERER);
        case Kind::TimedOut: return std::string(FACE_TOO_SLOW);
        case Kind::Exited: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tessavane::host
