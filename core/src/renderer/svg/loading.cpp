/*
 * Animates a logo while something else is being prepared: elapsed time becomes an eased angle, the
 * angle is written into an SVG template, and the rasterised picture is drawn as one textured quad
 * on a cleared surface. draw_frame runs this whole path on each call that is not throttled and
 * keeps no picture between frames. A step that fails ends the call without recording a frame, so
 * the next call is not held back by it.
 */
#include "core/src/renderer/svg/loading.hpp"

#include <fmt/format.h>

#include "core/src/embedded.hpp"
#include "core/src/svg/raster.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core::renderer::svg {

namespace gpu = platform::gpu;
namespace log = platform::log;

namespace {

constexpr std::string_view LOG_TARGET = "tessavane_core::renderer::svg::loading";

constexpr std::chrono::nanoseconds PAUSE = std::chrono::milliseconds(300);
// loading_angle divides by the same length written as 2.2f, so the two must change together.
constexpr std::chrono::nanoseconds CYCLE = std::chrono::milliseconds(2200);

// The easing curve's x and y for its parameter w (control points (0.55, 0) and (0.45, 1)).
float bezier_x(float w) {
    // The end points are 0 and 1, so w = 0.5 gives 0.20625 + 0.16875 + 0.125 = 0.5.
    float u = 1.0f - w;
    return 3.0f * 0.55f * w * u * u + 3.0f * 0.45f * w * w * u + w * w * w;
}

// The first control point has y = 0, so its term drops out.
float bezier_y(float w) { return 3.0f * w * w * (1.0f - w) + w * w * w; }

// The search goes on behind each match, so inserted text is not searched again. `from` must not be
// empty: an empty match would not advance and the loop would not end.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

float loading_angle(std::chrono::nanoseconds since_start) {
    if (since_start < PAUSE) return 0.0f;
    // The share of the current cycle; the remainder is taken on whole nanoseconds so that a long
    // wait does not lose the fraction to float rounding.
    auto into_cycle = (since_start - PAUSE) % CYCLE;
    // At 3.6 s, 3.3 s have passed since the pause, 1.1 s into the second cycle, so p is 0.5 and
    // the angle 180.
    float p = static_cast<float>(into_cycle.count()) / 1e9f / 2.2f;
    float lo = 0.0f;
    float hi = 1.0f;
    // Bisection works because bezier_x rises steadily with w; each step halves the interval that
    // holds the solution.
    for (int step = 0; step < 30; ++step) {
        float w = (lo + hi) / 2.0f;
        if (bezier_x(w) < p) {
            lo = w;
        } else {
            hi = w;
        }
    }
    float w = (lo + hi) / 2.0f;
    return 360.0f * bezier_y(w);
}

std::string_view loading_logo_template() {
    return embedded::find("loading-logo.svg").value_or(std::string_view());
}

std::string loading_logo_text(float angle) {
    std::string middle = fmt::format("{:.1f}", angle);
    std::string outer = fmt::format("{:.1f}", -angle);
    // The inserted number contains no braces, so the second pass finds only the template's own
    // placeholders. An angle of 90 gives "90.0" and "-90.0".
    return replaced(replaced(loading_logo_template(), "{MIDDLE}", middle), "{OUTER}", outer);
}

LoadingIndicator::LoadingIndicator(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
                                   std::shared_ptr<gpu::Surface> surface, std::shared_ptr<ClockPipelines> pipelines,
                                   std::uint32_t width, std::uint32_t height, std::shared_ptr<const TimeSource> time)
    : device_(std::move(device)),
      queue_(std::move(queue)),
      surface_(std::move(surface)),
      pipelines_(std::move(pipelines)),
      width_(width),
      height_(height),
      time_(std::move(time)),
      start_(time_->monotonic_now()) {}

void LoadingIndicator::draw_frame() {
    // One reading serves both the throttle and the angle.
    const Clock::time_point now = time_->monotonic_now();
    if (last_frame_ && now - *last_frame_ < LOADING_FRAME_INTERVAL) return;
    // Checked before a surface texture is requested, so none is taken for a frame that cannot be
    // drawn.
    if (width_ == 0 || height_ == 0) return;

    auto frame = surface_->get_current_texture();
    if (!frame) return;

    std::string text = loading_logo_text(loading_angle(now - start_));
    auto picture = core::svg::rasterize_svg(text, width_, height_);
    if (!picture) return;
    // The quad is computed from the picture's actual size, which may be smaller than the window.
    if (!write_quad(*queue_, *pipelines_, quad_vertices(picture->width(), picture->height(), width_, height_))) return;
    auto texture = create_texture_bind_group(*device_, *queue_, *picture, "Loading Indicator");
    if (!texture) return;
    auto view = (*frame)->texture()->create_view();
    if (!view) return;

    auto encoder = device_->create_command_encoder("Loading Encoder");
    {
        // The inner scope releases the pass before the encoder is finished.
        auto pass = encoder->begin_render_pass(
            {"Loading Render Pass", {{*view, gpu::LoadOp::Clear, LOADING_CLEAR_COLOR, gpu::StoreOp::Store}}});
        pass->set_vertex_buffer(0, pipelines_->vertex_buffer);
        pass->set_index_buffer(pipelines_->index_buffer, gpu::IndexFormat::Uint16);
        pass->set_pipeline(pipelines_->static_pipeline);
        pass->set_bind_group(0, texture->bind_group);
        // Six indices make the two triangles of the quad.
        pass->draw_indexed(6, 1, 0, 0, 0);
        pass->end();
    }
    auto commands = encoder->finish();
    if (!commands) {
        log::warn(LOG_TARGET, "Loading indicator frame not drawn: {}", commands.error());
        return;
    }
    if (auto submitted = queue_->submit(std::span(&*commands, 1)); !submitted) {
        log::warn(LOG_TARGET, "Loading indicator frame not drawn: {}", submitted.error());
        return;
    }
    (*frame)->present();
    log::debug(LOG_TARGET, "Loading indicator frame presented");
    // The clock is read again after presenting, so the interval to the next frame does not include
    // the time spent drawing this one.
    last_frame_ = time_->monotonic_now();
}

}  // namespace tessavane::core::renderer::svg
