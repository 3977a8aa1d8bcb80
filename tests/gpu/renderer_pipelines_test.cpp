// The clock's pipelines on lavapipe: blending, quad placement, the turning and fading shaders,
// and the texture upload's limits. Pixels are read back from offscreen targets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "core/src/renderer/pipelines.hpp"
#include "support/gpu_draw.hpp"
#include "support/gpu_fixture.hpp"

namespace tessavane::test {
namespace {

using core::ClockPipelines;
using core::LayerTexture;

// Draws with the clock's static, dynamic and fade pipelines into small offscreen surfaces and
// compares the pixels with values worked out by hand. A test creates the pipelines for its
// surface's format, uploads pixmaps as textures, puts shader parameters into uniform buffers and
// records its draws through frame(), which presents and reads back. Textures go into bind group 0
// and parameters into bind group 1, which takes a dynamic offset; six indices draw the quad. The
// helpers record a failure and return null or something empty, so tests check the result before
// going on. Labels, layouts, quad vertices and size limits are checked without drawing.
class PipelinesTest : public GpuTest {
protected:
    // The format has to be that of the surface drawn to, since a render pipeline is built for one
    // colour format. Returns null after recording a failure.
    std::shared_ptr<ClockPipelines> pipelines(gpu::TextureFormat format) {
        auto p = ClockPipelines::create(*device_, format);
        EXPECT_TRUE(p.has_value()) << p.error();
        return p ? *p : nullptr;
    }

    // The format of the surface plays no part here: the layer's texture is Rgba8Unorm even when
    // the target is Bgra8Unorm.
    LayerTexture upload(const core::Pixmap& pixmap) {
        auto t = core::create_texture_bind_group(*device_, *queue_, pixmap, "Layer");
        EXPECT_TRUE(t.has_value()) << t.error();
        return t ? *t : LayerTexture{};
    }

    // Clears the surface's next texture, lets `record` draw into the pass (with the quad buffers
    // bound), presents and reads the frame back.
    gpu::Image frame(gpu::Surface& surface, const ClockPipelines& p, gpu::Color clear,
                     const std::function<void(gpu::RenderPass&)>& record) {
        auto texture = surface.get_current_texture();
        EXPECT_TRUE(texture.has_value());
        if (!texture) return {};
        auto view = (*texture)->texture()->create_view();
        EXPECT_TRUE(view.has_value()) << view.error();
        if (!view) return {};
        // The pipelines go along because they own the vertex and index buffers that are bound
        // before `record` runs.
        auto submitted = submit_pass(*device_, *queue_, p, *view, clear, record);
        EXPECT_TRUE(submitted.has_value()) << submitted.error();
        if (!submitted) return {};
        (*texture)->present();
        auto image = surface.read_presented();
        EXPECT_TRUE(image.has_value()) << image.error();
        return image ? *image : gpu::Image{};
    }

    // Takes the bytes of a struct as they lie in memory, so its field order and padding must be
    // those the shader reads. Pass the address and sizeof of the same object.
    std::shared_ptr<gpu::Buffer> uniform(const void* data, std::size_t size, const char* label) {
        auto b = device_->create_buffer_init(label, std::as_bytes(std::span(static_cast<const std::byte*>(data), size)),
                                             gpu::BufferUsage::UNIFORM);
        EXPECT_TRUE(b.has_value()) << b.error();
        return b ? *b : nullptr;
    }
};

// The names and layouts other parts of the renderer and debugging tools rely on.
TEST_F(PipelinesTest, ObjectsCarryTheirLabelsAndLayouts) {
    auto p = pipelines(gpu::TextureFormat::Bgra8Unorm);
    ASSERT_TRUE(p);
    struct Case { std::string got, want; };
    const Case labels[] = {
        {p->static_pipeline->label(), "Static Pipeline"},
        {p->dynamic_pipeline->label(), "Dynamic Pipeline"},
        {p->fade_pipeline->label(), "Fade Pipeline"},
        {p->fade_texture_layout->label(), "Fade Digits Layout"},
        {p->fade_uniform_layout->label(), "Fade Uniform Layout"},
        {p->fade_sampler->label(), "Fade Sampler"},
        {p->vertex_buffer->label(), "Vertex Buffer"},
        {p->index_buffer->label(), "Index Buffer"},
        {p->transform_layout->label(), "transform_bind_group_layout"},
    };
    for (const Case& c : labels) EXPECT_EQ(c.got, c.want);
    // An index picks the pipeline: 0 is the static one, 1 the dynamic one, and 2 gives null
    // instead of the fade pipeline, which is reached by its own member.
    EXPECT_EQ(p->pipeline(0), p->static_pipeline);
    EXPECT_EQ(p->pipeline(1), p->dynamic_pipeline);
    EXPECT_EQ(p->pipeline(2), nullptr);

    // 80 bytes are 4 vertices of 5 floats, three for the position and two for the texture
    // coordinates. COPY_DST is needed because write_quad() replaces the vertices through the
    // queue.
    EXPECT_EQ(p->vertex_buffer->size(), 80u);
    EXPECT_EQ(p->vertex_buffer->usage(), gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST);
    // Six indices of 2 bytes, for the two triangles of the quad.
    EXPECT_EQ(p->index_buffer->size(), 12u);
    EXPECT_NE(p->index_buffer->usage() & gpu::BufferUsage::INDEX, 0u);

    using E = gpu::BindGroupLayoutEntry;
    const auto V = gpu::ShaderStage::VERTEX;
    const auto FR = gpu::ShaderStage::FRAGMENT;
    // The last argument asks for a dynamic offset. It obliges every draw with this group to pass
    // one offset, as the tests below do.
    EXPECT_EQ(p->transform_layout->entries(), (std::vector<E>{E::uniform_buffer(0, V, true)}));
    // Both glyph textures are filterable and share one sampler, unlike the old frame of the
    // crossfade, which is read without one.
    EXPECT_EQ(p->fade_texture_layout->entries(),
              (std::vector<E>{E::texture(0, FR, true), E::texture(1, FR, true), E::sampler(2, FR, true)}));
    EXPECT_EQ(p->fade_uniform_layout->entries(), (std::vector<E>{E::uniform_buffer(0, FR, true)}));
    EXPECT_EQ(core::texture_bind_group_layout_descriptor().label, "texture_bind_group_layout");
    EXPECT_EQ(core::texture_bind_group_layout_descriptor().entries,
              (std::vector<E>{E::texture(0, FR, true), E::sampler(1, FR, true)}));

    LayerTexture layer = upload(filled(6, 5, 1, 2, 3, 4));
    ASSERT_TRUE(layer.bind_group && layer.texture && layer.view);
    EXPECT_EQ(layer.bind_group->label(), "texture_bind_group");
    EXPECT_EQ(layer.texture->label(), "Layer");
    EXPECT_EQ(layer.texture->format(), gpu::TextureFormat::Rgba8Unorm);  // never sRGB: values stay as they are
    EXPECT_EQ(layer.texture->usage(), gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::COPY_DST);
    EXPECT_EQ(layer.texture->width(), 6u);
    EXPECT_EQ(layer.texture->height(), 5u);
    EXPECT_EQ(layer.view->texture(), layer.texture);
}

// The window spans -1 to 1 on both axes, so a corner lies at picture side / window side: 400 / 800
// = 0.5. A window side of 0 is taken as 1, which keeps the division defined: 50 / 1 = 50.
TEST(QuadVertices, PlacesThePictureCentredInTheWindow) {
    struct Case { std::uint32_t pw, ph, ww, wh; float sx, sy; };
    const Case cases[] = {
        {800, 600, 800, 600, 1.0f, 1.0f},   // as large as the window: the full-window quad
        {400, 300, 800, 600, 0.5f, 0.5f},   // half: the middle quarter
        {100, 50, 0, 0, 100.0f, 50.0f},     // a window side of 0 counts as 1
        {30, 40, 60, 0, 0.5f, 40.0f},
    };
    for (const Case& c : cases) {
        auto q = core::quad_vertices(c.pw, c.ph, c.ww, c.wh);
        // Columns are x, y, z, u, v; the corners run bottom left, bottom right, top right, top
        // left. The bottom corners have v = 1, because y grows upwards on screen while texture
        // rows run downwards.
        const float want[4][5] = {{-c.sx, -c.sy, 0, 0, 1}, {c.sx, -c.sy, 0, 1, 1}, {c.sx, c.sy, 0, 1, 0}, {-c.sx, c.sy, 0, 0, 0}};
        for (int v = 0; v < 4; ++v) {
            EXPECT_FLOAT_EQ(q[v].position[0], want[v][0]) << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh;
            EXPECT_FLOAT_EQ(q[v].position[1], want[v][1]);
            EXPECT_EQ(q[v].position[2], 0.0f);
            EXPECT_EQ(q[v].tex_coords[0], want[v][3]);
            EXPECT_EQ(q[v].tex_coords[1], want[v][4]);
        }
    }
}

// Premultiplied red at half alpha over black reads 128: an sRGB path would give about 188,
// straight alpha about 64, swapped channels blue.
TEST_F(PipelinesTest, HalfAlphaPremultipliedRedOverBlackReads128) {
    // Both channel orders are drawn, since red and blue would trade places in one of them if the
    // order were mishandled.
    for (gpu::TextureFormat format : {gpu::TextureFormat::Rgba8Unorm, gpu::TextureFormat::Bgra8Unorm}) {
        SCOPED_TRACE(std::string(gpu::format_name(format)));
        auto surface = offscreen(32, 24, format);
        auto p = pipelines(format);
        ASSERT_TRUE(surface && p);
        // Premultiplied means the colour already holds its alpha, so full red at half alpha is 128
        // and not 255. Over black the blend gives 128 + 0 x (1 - 0.5) = 128, and the opaque
        // background keeps alpha at 255.
        LayerTexture layer = upload(filled(8, 8, 128, 0, 0, 128));
        gpu::Image image = frame(*surface, *p, {0, 0, 0, 1}, [&](gpu::RenderPass& pass) {
            pass.set_pipeline(p->static_pipeline);
            pass.set_bind_group(0, layer.bind_group);
            pass.draw_indexed(6);
        });
        ASSERT_EQ(image.width, 32u);
        for (auto [x, y] : {std::pair{0u, 0u}, {31u, 23u}, {16u, 12u}}) {
            EXPECT_TRUE(near(at(image, x, y), {128, 0, 0, 255}, 1)) << at(image, x, y) << " at " << x << "," << y;
        }
        // The quad was not written in this test, so the count also shows that new pipelines start
        // with a quad that fills the window.
        EXPECT_EQ(count_near(image, {128, 0, 0, 255}, 1), 32u * 24u);
    }
}

TEST_F(PipelinesTest, HalfSizedQuadCoversTheMiddleQuarterUpright) {
    auto surface = offscreen(64, 48);
    auto p = pipelines(gpu::TextureFormat::Rgba8Unorm);
    ASSERT_TRUE(surface && p);
    // Top half red, bottom half blue: the picture must not come out upside down.
    core::Pixmap pixmap = filled(16, 16, 0, 0, 255, 255);
    // Turns the upper eight rows from blue to red by changing two channels; green and alpha
    // already have the right values.
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            std::uint8_t* px = pixmap.pixel(x, y);
            px[0] = 255;
            px[2] = 0;
        }
    }
    LayerTexture layer = upload(pixmap);
    // Must come before the frame is submitted, so that the draw sees the new vertices. 32 of 64
    // and 24 of 48 give 0.5 each: the picture covers x 16 to 47 and y 12 to 35.
    ASSERT_TRUE(core::write_quad(*queue_, *p, core::quad_vertices(32, 24, 64, 48)).has_value());
    gpu::Image image = frame(*surface, *p, {0, 1, 0, 1}, [&](gpu::RenderPass& pass) {
        pass.set_pipeline(p->static_pipeline);
        pass.set_bind_group(0, layer.bind_group);
        pass.draw_indexed(6);
    });
    // Red fills rows 12 to 23 and blue rows 24 to 35. Rows 15 and 33 are well away from the seam,
    // where filtering may mix the two colours, so they must match exactly.
    EXPECT_TRUE(near(at(image, 32, 15), {255, 0, 0, 255}, 0)) << at(image, 32, 15);
    EXPECT_TRUE(near(at(image, 32, 33), {0, 0, 255, 255}, 0)) << at(image, 32, 33);
    // After the corner, the points lie one pixel outside the left, right, top and bottom edge of
    // the picture.
    for (auto [x, y] : {std::pair{0u, 0u}, {15u, 23u}, {48u, 23u}, {32u, 11u}, {32u, 36u}}) {
        EXPECT_TRUE(near(at(image, x, y), {0, 255, 0, 255}, 0)) << at(image, x, y) << " at " << x << "," << y;
    }
    // Exactly the middle quarter is covered: 32 x 24 pixels.
    EXPECT_EQ(count_near(image, {0, 255, 0, 255}, 0), 64u * 48u - 32u * 24u);
}

// A white hand pointing up from the centre of a picture.
core::Pixmap hand(std::uint32_t width, std::uint32_t height, std::uint32_t length) {
    core::Pixmap p = *core::Pixmap::create(width, height);
    // The length must not exceed half the height, or the unsigned subtraction wraps. With a height
    // of 64 and a length of 24 the hand covers rows 8 to 31.
    for (std::uint32_t y = height / 2 - length; y < height / 2; ++y) {
        // Four columns about the middle: 30 to 33 at a width of 64. With 24 rows that makes the 96
        // white pixels counted later.
        for (std::uint32_t x = width / 2 - 2; x < width / 2 + 2; ++x) {
            std::uint8_t* px = p.pixel(x, y);
            px[0] = px[1] = px[2] = px[3] = 255;
        }
    }
    return p;
}

// Builds the uniform for a clockwise turn about the picture's centre. For 90 degrees the angle is
// -pi / 2, so c = 0 and s = -1, and the columns become (0, 1) and (-1, 0).
core::TransformUniform turn(float degrees, float aspect) {
    // As the rotating element writes it: the negated angle, columns (c, -s) and (s, c).
    float a = degrees * -0.017453292f;
    float c = std::cos(a);
    float s = std::sin(a);
    // After the matrix come the pivot in texture coordinates, where 0.5, 0.5 is the centre, and
    // the aspect as width / height.
    return {{c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0.5f, 0.5f, aspect, 0}};
}

TEST_F(PipelinesTest, DynamicPipelineTurnsAboutThePivotInSquareUnits) {
    struct Case {
        const char* name;
        std::uint32_t width, height, length;
        float degrees;
        std::pair<std::uint32_t, std::uint32_t> lit, dark;
    };
    // Upright, the hand covers rows 8 to 31 above the centre. Turned to the right it covers x 32
    // to 55, so (48, 32) is lit and (32, 16) is dark. In the wide picture it ends at 64 + 24 = 88:
    // 84 is lit and 94 dark, while a stretched hand would reach 112.
    const Case cases[] = {
        {"identity", 64, 64, 24, 0.0f, {32, 16}, {48, 32}},
        {"90 degrees points right", 64, 64, 24, 90.0f, {48, 32}, {32, 16}},
        {"-90 degrees points left", 64, 64, 24, -90.0f, {16, 32}, {48, 32}},
        {"360 looks like 0", 64, 64, 24, 360.0f, {32, 16}, {48, 32}},
        // Aspect 2: the turned hand keeps its 24 pixels instead of stretching to 48.
        {"wide picture keeps its shape", 128, 64, 24, 90.0f, {64 + 20, 32}, {64 + 30, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto surface = offscreen(c.width, c.height);
        auto p = pipelines(gpu::TextureFormat::Rgba8Unorm);
        ASSERT_TRUE(surface && p);
        LayerTexture layer = upload(hand(c.width, c.height, c.length));
        core::TransformUniform t = turn(c.degrees, static_cast<float>(c.width) / static_cast<float>(c.height));
        auto buffer = uniform(&t, sizeof t, "Transform Buffer");
        auto group = device_->create_bind_group({"Transform Bind Group", p->transform_layout, {{0, gpu::BufferBinding{buffer}}}});
        ASSERT_TRUE(group.has_value()) << group.error();
        gpu::Image image = frame(*surface, *p, {0, 0, 0, 1}, [&](gpu::RenderPass& pass) {
            // Fetches the dynamic pipeline by its index, so the draw also exercises pipeline().
            pass.set_pipeline(p->pipeline(1));
            pass.set_bind_group(0, layer.bind_group);
            const std::uint32_t offset = 0;
            // The layout declares a dynamic offset, so one must be given even though the buffer
            // holds a single uniform at 0.
            pass.set_bind_group(1, *group, std::span(&offset, 1));
            pass.draw_indexed(6);
        });
        EXPECT_TRUE(near(at(image, c.lit.first, c.lit.second), {255, 255, 255, 255}, 2)) << at(image, c.lit.first, c.lit.second);
        EXPECT_TRUE(near(at(image, c.dark.first, c.dark.second), {0, 0, 0, 255}, 2)) << at(image, c.dark.first, c.dark.second);
        // The hand neither grows nor shrinks: 4 x 24 white pixels, give or take its edges.
        std::size_t white = count_near(image, {255, 255, 255, 255}, 2);
        EXPECT_GE(white, 4u * 24u - 12u);
        EXPECT_LE(white, 4u * 24u + 12u);
    }
}

// Turning the picture makes the corners of the quad look up points outside the texture. Those must
// come out transparent; a sampler that clamps to the edge would otherwise smear the border colour
// into them.
TEST_F(PipelinesTest, DynamicPipelineShowsNothingOutsideTheTurnedTexture) {
    auto surface = offscreen(64, 64);
    auto p = pipelines(gpu::TextureFormat::Rgba8Unorm);
    ASSERT_TRUE(surface && p);
    LayerTexture layer = upload(filled(16, 16, 255, 0, 0, 255));
    core::TransformUniform t = turn(45.0f, 1.0f);
    auto buffer = uniform(&t, sizeof t, "Transform Buffer");
    auto group = device_->create_bind_group({"Transform Bind Group", p->transform_layout, {{0, gpu::BufferBinding{buffer}}}});
    ASSERT_TRUE(group.has_value()) << group.error();
    gpu::Image image = frame(*surface, *p, {0, 0, 1, 1}, [&](gpu::RenderPass& pass) {
        pass.set_pipeline(p->dynamic_pipeline);
        pass.set_bind_group(0, layer.bind_group);
        const std::uint32_t offset = 0;
        pass.set_bind_group(1, *group, std::span(&offset, 1));
        pass.draw_indexed(6);
    });
    // The turned square leaves the corners: they show the clear colour, not smeared red.
    for (auto [x, y] : {std::pair{1u, 1u}, {62u, 1u}, {1u, 62u}, {62u, 62u}}) {
        EXPECT_TRUE(near(at(image, x, y), {0, 0, 255, 255}, 0)) << at(image, x, y);
    }
    EXPECT_TRUE(near(at(image, 32, 32), {255, 0, 0, 255}, 0));
    // Half the diagonal of the turned square is about 45 pixels against 32 from the centre to the
    // edge, so the tip is cut off and the top middle is solid red.
    EXPECT_TRUE(near(at(image, 32, 2), {255, 0, 0, 255}, 0));  // a corner of the turned square is cut by the edge
    // The square turned by 45 degrees, cut by the window: an octagon of 2 (sqrt 2 - 1) of its area.
    std::size_t red = count_near(image, {255, 0, 0, 255}, 8);
    // The octagon covers 4096 x 0.828, about 3393 pixels. The margin of 128 pixels allows for the
    // slanted edges, whose blended pixels do not count as red.
    EXPECT_NEAR(static_cast<double>(red), 64.0 * 64.0 * 2.0 * (std::numbers::sqrt2 - 1.0), 64.0 * 2.0);
}

// Each glyph is weighted, the leaving one by 1 - progress and the arriving one by progress, and
// the two are added. Where both are opaque the weights sum to 1, so alpha stays 255 during the
// whole fade.
TEST_F(PipelinesTest, FadeShaderMixesTwoGlyphsByProgress) {
    struct Case { float progress; Rgba inside; };
    const Case cases[] = {{0.0f, {255, 0, 0, 255}}, {1.0f, {0, 0, 255, 255}}, {0.5f, {128, 0, 128, 255}}};
    auto p = pipelines(gpu::TextureFormat::Rgba8Unorm);
    ASSERT_TRUE(p);
    core::Pixmap red = filled(8, 8, 255, 0, 0, 255);
    core::Pixmap blue = filled(8, 8, 0, 0, 255, 255);
    auto from = upload(red);
    auto to = upload(blue);
    // The binding order matters: 0 is the digit that leaves, 1 the one that arrives, 2 the
    // sampler. The group does not depend on the progress, so it serves all cases.
    auto digits = device_->create_bind_group(
        {"Fade Digits", p->fade_texture_layout, {{0, from.view}, {1, to.view}, {2, p->fade_sampler}}});
    ASSERT_TRUE(digits.has_value()) << digits.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        auto surface = offscreen(32, 32);
        ASSERT_TRUE(surface);
        // The leaving digit at (4, 4), the arriving one at (8, 4): they overlap in x 8..12.
        core::FadeUniform f{{4, 4, 8, 8}, {8, 4, 8, 8}, c.progress, {0, 0, 0}};
        auto buffer = uniform(&f, sizeof f, "Fade Buffer");
        auto group = device_->create_bind_group({"Fade Uniform", p->fade_uniform_layout, {{0, gpu::BufferBinding{buffer}}}});
        ASSERT_TRUE(group.has_value()) << group.error();
        // The clear is fully transparent, so the alpha that the shader writes can be read back
        // directly.
        gpu::Image image = frame(*surface, *p, {0, 0, 0, 0}, [&](gpu::RenderPass& pass) {
            pass.set_pipeline(p->fade_pipeline);
            pass.set_bind_group(0, *digits);
            const std::uint32_t offset = 0;
            pass.set_bind_group(1, *group, std::span(&offset, 1));
            pass.draw_indexed(6);
        });
        EXPECT_TRUE(near(at(image, 9, 8), c.inside, 1)) << at(image, 9, 8);
        // Only the leaving digit at x 5, only the arriving one at x 14.
        int f_only = static_cast<int>(std::lround(255.0 * (1.0 - c.progress)));
        // With one glyph present, colour and alpha carry the same weight because the output is
        // premultiplied: at a progress of 0.5 both are 127.5, rounded to 128.
        int t_only = static_cast<int>(std::lround(255.0 * c.progress));
        EXPECT_TRUE(near(at(image, 5, 8), {f_only, 0, 0, f_only}, 1)) << at(image, 5, 8);
        EXPECT_TRUE(near(at(image, 14, 8), {0, 0, t_only, t_only}, 1)) << at(image, 14, 8);
        // Outside both rectangles: transparent.
        EXPECT_TRUE(near(at(image, 20, 20), {0, 0, 0, 0}, 0)) << at(image, 20, 20);
        // The leaving digit starts at x 4, so x 2 lies just to the left of it.
        EXPECT_TRUE(near(at(image, 2, 8), {0, 0, 0, 0}, 0)) << at(image, 2, 8);
    }
}

TEST_F(PipelinesTest, TextureOverTheDeviceLimitIsAnErrorText) {
    // A device that asked for 64-pixel textures keeps to them, whatever the driver allows.
    gpu::Limits limits = gpu::Limits::defaults();
    // Lowering the limit on the device lets small pixmaps test the check, with no need to allocate
    // thousands of pixels a side.
    limits.max_texture_dimension_2d = 64;
    auto small = adapter_->request_device({"Small", limits});
    ASSERT_TRUE(small.has_value()) << small.error();
    struct Case { std::uint32_t width, height; bool ok; };
    // 64 itself is allowed, and either side alone going over the limit is enough for a refusal.
    const Case cases[] = {{64, 64, true}, {65, 10, false}, {10, 65, false}};
    for (const Case& c : cases) {
        auto t = core::create_texture_bind_group(*small->device, *small->queue, filled(c.width, c.height, 1, 2, 3, 4), "Layer");
        EXPECT_EQ(t.has_value(), c.ok) << c.width << "x" << c.height;
        if (!t) {
            EXPECT_NE(t.error().find("exceeds the device's limit of 64"), std::string::npos) << t.error();
        }
    }
    // The default device refuses above 8192, although lavapipe would allow 16384.
    gpu::TextureDescriptor td;
    td.label = "Too Wide";
    td.size = {8193, 1};
    td.usage = gpu::TextureUsage::TEXTURE_BINDING;
    // Calls the device directly, which shows that the limit is also kept below
    // create_texture_bind_group().
    auto wide = device_->create_texture(td);
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error(), "Texture \"Too Wide\" of 8193x1 pixels exceeds the device's limit of 8192 pixels a side");
}

}  // namespace
}  // namespace tessavane::test
