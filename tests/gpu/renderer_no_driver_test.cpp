// With no Vulkan driver at all, the GPU set-up reports that no GPU can serve the window, so the
// view shows the message screen instead of failing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/src/renderer/gpu_setup.hpp"

namespace tessavane::test {
namespace {

TEST(GpuSetupWithoutDriver, ReportsNoGpu) {
    ASSERT_EQ(setenv("VK_ICD_FILENAMES", "/nonexistent/no_such_icd.json", 1), 0);
    ASSERT_EQ(setenv("VK_DRIVER_FILES", "/nonexistent/no_such_icd.json", 1), 0);
    auto window = std::make_shared<core::OffscreenClockWindow>(
        platform::gpu::OffscreenTarget{64, 64, {platform::gpu::TextureFormat::Bgra8Unorm}});
    auto ctx = core::setup_gpu(window);
    unsetenv("VK_ICD_FILENAMES");
    unsetenv("VK_DRIVER_FILES");
    ASSERT_FALSE(ctx.has_value());
    EXPECT_EQ(ctx.error().kind, core::RendererErrorKind::NoGpu);
    EXPECT_EQ(ctx.error().message.rfind("Failed to find adapter: ", 0), 0u) << ctx.error().message;
}

}  // namespace
}  // namespace tessavane::test
