// The sprite element on lavapipe: the frame chosen for a value, what a bad frame set gives, and a
// set whose textures would pass the look's budget.
#include "core/src/renderer/svg/element/sprite.hpp"

#include <cmath>
#include <limits>

#include "core/src/metadata/formula/formula.hpp"
#include "support/element_fixture.hpp"
#include "support/fake_formula.hpp"

namespace tessavane::test {
namespace {

using core::FormulaValue;
using core::metadata::ClockElement;
using core::metadata::ElementTransform;
using element::SpriteRenderer;

// Checks how a sprite element turns a formula's value into one of its numbered frames, and what it
// reports when the frames cannot be made. digit() wraps an expression in a sprite element,
// ten_frames() supplies a matching drawing, and a SpriteRenderer built from the first is prepared
// against a pass over the second. After that, update() picks the frame for the current value and
// frame() draws it for the pixel checks. A renderer has nothing to show until prepare() has
// succeeded.
ClockElement digit(core::ValueExpression value, std::string frames = "digit") {
    return ClockElement{"units", ElementTransform{ElementTransform::Sprite{std::move(value), std::move(frames), {}}}};
}

// Ten frames digit_0 .. digit_9, each a square in a colour of its own at the same place.
const Rgba COLOURS[10] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},  {255, 255, 0, 255},
                          {255, 0, 255, 255}, {0, 255, 255, 255}, {255, 255, 255, 255}, {128, 0, 0, 255},
                          {0, 128, 0, 255},   {0, 0, 128, 255}};

// The index sets both the id and the colour, so a pixel read back from the square tells which
// frame was drawn.
std::string ten_frames() {
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)";
    for (int i = 0; i < 10; ++i) {
        const Rgba& c = COLOURS[i];
        svg += "<g id=\"digit_" + std::to_string(i) + "\"><rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"rgb(" +
               std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")\"/></g>";
    }
    return svg + "</svg>";
}

class SpriteTest : public ElementGpuTest {};

// One prepare() serves both draws; only the second passed to update() changes. 37 % 10 gives 7,
// the dark red square, and 2 % 10 gives 2, the blue one.
TEST_F(SpriteTest, SecondModTenAtThirtySevenShowsFrameSeven) {
    auto expr = core::ValueExpression::compile("$second % 10", core::FormulaOptions{});
    ASSERT_TRUE(expr.has_value());
    SpriteRenderer r(digit(*expr));
    EXPECT_EQ(r.pipeline_index(), 0);
    EXPECT_FALSE(r.is_animating());
    auto p = pass(ten_frames(), {80, 80});
    ASSERT_TRUE(r.prepare(context(*p)).has_value());
    EXPECT_EQ(r.frame_count(), 10u);
    EXPECT_EQ(counting_->created("units Sprite 7 Texture"), 1u);
    auto surface = offscreen(80, 80, FORMAT);
    for (std::uint32_t second : {37u, 2u}) {
        r.update(*queue_, at_second(second));
        gpu::Image image = frame(*surface, p->fitted, {80, 80}, {&r});
        const Rgba want = COLOURS[second % 10];
        EXPECT_TRUE(near(at(image, 40, 40), want, 2)) << second << ": " << at(image, 40, 40);
        // The 40 x 40 drawing fills the 80 x 80 target at twice its size, so the 20 x 20 square
        // covers 40 x 40 pixels, from 20 to 59 on each axis. The exact count fails if the scale is
        // off or an edge is blurred.
        EXPECT_EQ(count_near(image, want, 2), 40u * 40u) << second;
        EXPECT_TRUE(near(at(image, 5, 5), Rgba{0, 0, 0, 255}, 0));
    }
}

TEST_F(SpriteTest, TheValueChoosesTheFrame) {
    struct Case {
        const char* name;
        test::FormulaResult value;
        std::uint32_t frame;
    };
    // Values are clamped to 0..9 and lose their fraction: 12 gives the last frame, not 12 % 10 =
    // 2, and 4.5 gives 4. 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits
    // before the clamp. NaN and a failed formula fall back to frame 0.
    const Case cases[] = {
        {"9.99", FormulaValue::number(9.99), 9},
        {"12", FormulaValue::number(12), 9},
        {"4294967296", FormulaValue::number(4294967296.0), 9},
        {"1e300", FormulaValue::number(1e300), 9},
        {"infinity", FormulaValue::number(std::numeric_limits<double>::infinity()), 9},
        {"-3", FormulaValue::number(-3), 0},
        {"NaN", FormulaValue::number(std::numeric_limits<double>::quiet_NaN()), 0},
        {"a failure", std::unexpected(std::string("unknown variable $x")), 0},
        {"the text 3", FormulaValue::text("3"), 3},
        {"true", FormulaValue::boolean(true), 1},
        {"4.5", FormulaValue::number(4.5), 4},
    };
    auto p = pass(ten_frames(), {40, 40});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FormulaResult value = c.value;
        SpriteRenderer r(digit(test::fake_expr([value](auto) { return value; })));
        ASSERT_TRUE(r.prepare(context(*p)).has_value());
        r.update(*queue_, at_second(5));
        EXPECT_EQ(r.current_frame(), c.frame);
    }
}

TEST_F(SpriteTest, FramesThatCannotBeRenderedFailWithTheirNumber) {
    struct Case {
        const char* body;
        std::string error;
    };
    // Frames are looked up by number from 0, so the message names the one that failed. A set that
    // starts at digit_1 and a drawing with no digit frames at all get different messages.
    const Case cases[] = {
        // digit_01 counts as frame 1, but no group has the id digit_1.
        {R"(<g id="digit_0"><rect width="5" height="5"/></g><g id="digit_01"><rect width="5" height="5"/></g>)",
         "Failed to create sprite texture for digit 1: Element 'digit_1' not found in SVG"},
        // A frame that names a path, not a group.
        {R"(<g id="digit_0"><rect width="5" height="5"/></g><path id="digit_1" d="M0 0h5v5z"/>)",
         "Failed to create sprite texture for digit 1: Element 'digit_1' must be a group <g>"},
        {R"(<g id="digit_1"/>)", "frame digit_0 is missing: frames are numbered from 0 without gaps"},
        {R"(<g id="other_0"/>)", "no frames digit_0, digit_1 and on in the drawing"},
    };
    for (const Case& c : cases) {
        auto p = pass(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)") + c.body + "</svg>",
                      {20, 20});
        SpriteRenderer r(digit(test::constant(FormulaValue::number(1))));
        auto got = r.prepare(context(*p));
        ASSERT_FALSE(got.has_value()) << c.error;
        EXPECT_EQ(got.error(), c.error);
        // Before a successful prepare nothing is drawn.
        auto surface = offscreen(20, 20, FORMAT);
        r.update(*queue_, at_second(0));
        gpu::Image image = frame(*surface, p->fitted, {20, 20}, {&r});
        EXPECT_EQ(count_not_clear(image, 0), 0u);
    }
}

TEST_F(SpriteTest, FramesPastTheTextureBudgetFailBeforeAnythingIsMade) {
    // Thousands of frames of the whole drawing at 1920 x 1080 would want gigabytes.
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)";
    for (int i = 0; i < 2000; ++i) svg += "<g id=\"digit_" + std::to_string(i) + "\"><rect width=\"5\" height=\"5\"/></g>";
    svg += "</svg>";
    // Both counts are taken before the pass is built, so neither pass() nor the failing prepare()
    // may create a counted object.
    const std::size_t before = counting_->live();
    const std::size_t created = counting_->created_total();
    // At 0.9 of the 1080-pixel height the square drawing is 972 x 972. Four bytes a pixel make
    // 3779136 bytes a frame, and 2000 frames about 7208.1 MiB, which the error gives as 7209.
    auto p = pass(svg, {1920, 1080}, 0.9f);
    SpriteRenderer r(digit(test::constant(FormulaValue::number(1))));
    auto got = r.prepare(context(*p));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              "The clock's images need more than 1024 MiB of texture memory (2000 frames of element 'units': 7209 MiB)");
    EXPECT_EQ(counting_->created_total(), created);
    EXPECT_EQ(counting_->live(), before);
    // A refused request must hand back its whole share, or the budget would shrink with nothing
    // made for it.
    EXPECT_EQ(p->budget.remaining(), element::TEXTURE_MEMORY_BUDGET);

    // A device that reports less memory lowers the budget.
    counting_->set_texture_memory_size(std::uint64_t{64} << 20);
    EXPECT_EQ(element::TextureBudget::for_device(*counting_).limit(), std::uint64_t{64} << 20);
    // 64 GiB is above the fixed budget, so the limit stays at that budget. The 64-bit operand is
    // needed here: 64 << 30 is 2^36, too large for a 32-bit int.
    counting_->set_texture_memory_size(std::uint64_t{64} << 30);
    EXPECT_EQ(element::TextureBudget::for_device(*counting_).limit(), element::TEXTURE_MEMORY_BUDGET);
}

}  // namespace
}  // namespace tessavane::test
