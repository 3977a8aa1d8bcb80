// The CPU cost of one frame on the main thread: writing the per-quad uniforms, encoding the
// render pass of 8 textured quads and submitting it (BM_EncodeAndSubmit, manual time of those
// calls only), and, separately, lavapipe's own drawing of full-screen 1080p layers
// (BM_LavapipeDraw: a submitted frame waited for until the GPU is done).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "core/src/pixmap.hpp"
#include "core/src/renderer/pipelines.hpp"
#include "platform/gpu/gpu.hpp"

namespace {

namespace gpu = tessavane::platform::gpu;
namespace core = tessavane::core;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;

struct Scene {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Queue> queue;
    std::shared_ptr<gpu::Surface> surface;        // 1920 x 1080
    std::shared_ptr<gpu::Surface> small_surface;  // 320 x 180: the same encoding, little drawing
    std::shared_ptr<core::ClockPipelines> pipelines;
    std::vector<core::LayerTexture> textures;
    std::vector<std::shared_ptr<gpu::Buffer>> uniforms;
    std::vector<std::shared_ptr<gpu::BindGroup>> transforms;
};

Scene* open_scene(benchmark::State& state, std::uint32_t texture_side) {
    static Scene scene;
    if (scene.device) return &scene;
    auto instance = gpu::Instance::create();
    if (!instance) { state.SkipWithError(instance.error().c_str()); return nullptr; }
    auto surface = (*instance)->create_surface(gpu::OffscreenTarget{WIDTH, HEIGHT, {gpu::TextureFormat::Bgra8Unorm}}, nullptr);
    auto adapter = (*instance)->request_adapter({gpu::PowerPreference::None, false, surface->get()});
    if (!adapter) { state.SkipWithError(adapter.error().c_str()); return nullptr; }
    auto dq = (*adapter)->request_device({});
    if (!dq) { state.SkipWithError(dq.error().c_str()); return nullptr; }
    scene.device = dq->device;
    scene.queue = dq->queue;
    scene.surface = *surface;
    gpu::SurfaceConfiguration config;
    config.format = gpu::TextureFormat::Bgra8Unorm;
    config.width = WIDTH;
    config.height = HEIGHT;
    if (auto ok = scene.surface->configure(scene.device, config); !ok) { state.SkipWithError(ok.error().c_str()); return nullptr; }
    scene.small_surface = *(*instance)->create_surface(gpu::OffscreenTarget{320, 180, {gpu::TextureFormat::Bgra8Unorm}}, nullptr);
    config.width = 320;
    config.height = 180;
    if (auto ok = scene.small_surface->configure(scene.device, config); !ok) { state.SkipWithError(ok.error().c_str()); return nullptr; }
    auto pipelines = core::ClockPipelines::create(*scene.device, config.format);
    if (!pipelines) { state.SkipWithError(pipelines.error().c_str()); return nullptr; }
    scene.pipelines = *pipelines;
    for (int i = 0; i < 8; ++i) {
        core::Pixmap p = *core::Pixmap::create(texture_side, texture_side);
        for (std::uint32_t y = 0; y < texture_side; ++y) {
            std::uint8_t* px = p.pixel(texture_side / 2, y);
            px[0] = px[1] = px[2] = px[3] = 255;
        }
        scene.textures.push_back(*core::create_texture_bind_group(*scene.device, *scene.queue, p, "Layer"));
        auto buffer = scene.device->create_buffer({"Transform Buffer", sizeof(core::TransformUniform),
                                                   gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST});
        scene.uniforms.push_back(*buffer);
        scene.transforms.push_back(*scene.device->create_bind_group(
            {"Transform Bind Group", scene.pipelines->transform_layout, {{0, gpu::BufferBinding{*buffer}}}}));
    }
    return &scene;
}

// Writes the uniforms, encodes and submits one frame of the first `quads` quads.
void encode_and_submit(Scene& s, const std::shared_ptr<gpu::TextureView>& view, int quads, float angle) {
    for (int i = 0; i < quads; ++i) {
        float a = (angle + 10.0f * i) * -0.017453292f;
        float c = std::cos(a), sn = std::sin(a);
        core::TransformUniform t{{c, -sn, 0, 0, sn, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0.5f, 0.5f, 1.0f, 0}};
        (void)s.queue->write_buffer(s.uniforms[i], 0, std::as_bytes(std::span(&t, 1)));
    }
    auto encoder = s.device->create_command_encoder("SvgClock Render Encoder");
    {
        auto pass = encoder->begin_render_pass(
            {"SvgClock Render Pass", {{view, gpu::LoadOp::Clear, {0, 0, 0, 1}, gpu::StoreOp::Store}}});
        pass->set_vertex_buffer(0, s.pipelines->vertex_buffer);
        pass->set_index_buffer(s.pipelines->index_buffer, gpu::IndexFormat::Uint16);
        const std::uint32_t offset = 0;
        for (int i = 0; i < quads; ++i) {
            pass->set_vertex_buffer(0, s.pipelines->vertex_buffer);
            pass->set_pipeline(s.pipelines->dynamic_pipeline);
            pass->set_bind_group(0, s.textures[i].bind_group);
            pass->set_bind_group(1, s.transforms[i], std::span(&offset, 1));
            pass->draw_indexed(6);
        }
    }
    auto commands = encoder->finish();
    (void)s.queue->submit(std::span(&*commands, 1));
}

void BM_EncodeAndSubmit(benchmark::State& state) {
    Scene* s = open_scene(state, 1024);
    if (s == nullptr) return;
    float angle = 0;
    for (auto _ : state) {
        // A small target, so that lavapipe's drawing between the timed calls stays short; the
        // encoding and submitting do not depend on the target's size.
        auto texture = s->small_surface->get_current_texture();
        auto view = *(*texture)->texture()->create_view();
        auto start = std::chrono::steady_clock::now();
        encode_and_submit(*s, view, 8, angle);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        (*texture)->present();
        s->queue->wait_idle();  // lavapipe's drawing is not part of this figure
        angle += 6;
    }
}
BENCHMARK(BM_EncodeAndSubmit)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Lavapipe drawing `quads` full-screen 1080p layers (and the clear), waited for to the end.
void BM_LavapipeDraw(benchmark::State& state) {
    Scene* s = open_scene(state, 1024);
    if (s == nullptr) return;
    const int quads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto texture = s->surface->get_current_texture();
        auto view = *(*texture)->texture()->create_view();
        encode_and_submit(*s, view, quads, 0);
        (*texture)->present();
        s->queue->wait_idle();
    }
}
BENCHMARK(BM_LavapipeDraw)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
