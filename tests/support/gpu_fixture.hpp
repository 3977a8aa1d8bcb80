/*
 * Setup climbs from instance to adapter to device and queue and stops at the first failure;
 * teardown goes back down and then asks the instance for validation errors. The instance therefore
 * outlives the other objects, and a test or derived fixture must drop its own GPU objects before
 * the base teardown runs. The helpers below make surfaces and pixmaps to draw with and compare the
 * pixels read back.
 */
#pragma once
// Opens lavapipe with the validation layer for GPU tests and draws into offscreen targets.
// A missing lavapipe or validation layer fails the test; it is never skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/src/pixmap.hpp"
#include "platform/gpu/gpu.hpp"

namespace tessavane::test {

namespace gpu = platform::gpu;

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto instance = gpu::Instance::create({.validation = true});
        ASSERT_TRUE(instance.has_value()) << instance.error();
        instance_ = *instance;
        auto adapter = instance_->request_adapter({});
        ASSERT_TRUE(adapter.has_value()) << adapter.error();
        adapter_ = *adapter;
        // A hardware adapter fails the test, so that pixel results come from the same software
        // renderer everywhere.
        ASSERT_EQ((*adapter)->info().device_type, gpu::DeviceType::Cpu) << "tests run on lavapipe, got "
                                                                         << (*adapter)->info().name;
        auto dq = adapter_->request_device({});
        ASSERT_TRUE(dq.has_value()) << dq.error();
        device_ = dq->device;
        queue_ = dq->queue;
    }

    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the queue and the
        // instance may still be null here.
        if (queue_) queue_->wait_idle();
        // Destruction counts too: the device goes before the check.
        queue_.reset();
        device_.reset();
        adapter_.reset();
        if (instance_) {
            EXPECT_EQ(instance_->validation_errors(), 0u) << "the Vulkan validation layer reported errors";
        }
    }

    // An offscreen surface of the given size and format, configured on the device.
    std::shared_ptr<gpu::Surface> offscreen(std::uint32_t width, std::uint32_t height,
                                            gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm) {
        // The format is named twice: the target offers it as its only one, and the configuration
        // below picks it.
        auto surface = instance_->create_surface(gpu::OffscreenTarget{width, height, {format}}, nullptr);
        EXPECT_TRUE(surface.has_value()) << surface.error();
        if (!surface) return nullptr;
        gpu::SurfaceConfiguration config;
        config.format = format;
        config.width = width;
        config.height = height;
        // A failed configure is recorded but the surface is still returned; only a failed creation
        // gives null.
        auto ok = (*surface)->configure(device_, config);
        EXPECT_TRUE(ok.has_value()) << ok.error();
        return *surface;
    }

    // A pixmap filled with one premultiplied colour.
    static core::Pixmap filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                               std::uint8_t b, std::uint8_t a) {
        // The bytes are stored as given, so the caller does the premultiplying: half-transparent
        // red is (128, 0, 0, 128).
        core::Pixmap p = *core::Pixmap::create(width, height);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* px = p.pixel(x, y);
                px[0] = r;
                px[1] = g;
                px[2] = b;
                px[3] = a;
            }
        }
        return p;
    }

    std::shared_ptr<gpu::Instance> instance_;
    std::shared_ptr<gpu::Adapter> adapter_;
    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::Queue> queue_;
};

// Channels are int so that they print as numbers; a std::uint8_t would be streamed as a character.
struct Rgba {
    int r, g, b, a;
};

inline Rgba at(const gpu::Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// The tolerance is inclusive and holds for each channel alone, alpha too: for 100 with tolerance
// 8, 108 passes and 109 does not.
inline bool near(const Rgba& got, const Rgba& want, int tolerance) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

// The number of pixels within `tolerance` of a colour.
inline std::size_t count_near(const gpu::Image& image, const Rgba& want, int tolerance) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (near(at(image, x, y), want, tolerance)) ++n;
        }
    }
    return n;
}

// Must stay in the namespace of Rgba, where argument-dependent lookup finds it when a failure
// message is streamed.
inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

}  // namespace tessavane::test
