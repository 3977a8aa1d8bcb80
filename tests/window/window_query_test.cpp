// The client size of a foreign X11 window, asked the way the preview asks for its parent: only an
// InputOutput window answers, and a bad id is an error value, never the end of the process.
#include "platform/x11/window_query.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace x11 = tessavane::platform::x11;

namespace {

class WindowQuery : public testing::Test {
protected:
    // One connection for the whole suite: Xvfb resets when its last client leaves, and a
    // connection made during the reset fails.
    static void SetUpTestSuite() { connection_ = xcb_connect(nullptr, nullptr); }
    static void TearDownTestSuite() { xcb_disconnect(connection_); }
    void SetUp() override {
        ASSERT_EQ(xcb_connection_has_error(connection_), 0) << "no X display";
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }

    xcb_window_t make_window(std::uint16_t width, std::uint16_t height, std::uint16_t window_class,
                             std::uint16_t border = 0) {
        const xcb_window_t id = xcb_generate_id(connection_);
        xcb_create_window(connection_, window_class == XCB_WINDOW_CLASS_INPUT_ONLY ? 0 : XCB_COPY_FROM_PARENT, id,
                          screen_->root, 0, 0, width, height, border, window_class, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(connection_);
        return id;
    }

    // Waits until the server has handled everything sent so far.
    void sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    static inline xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

TEST_F(WindowQuery, AWindowGivesItsSizeInsideTheBorder) {
    const xcb_window_t window = make_window(320, 200, XCB_WINDOW_CLASS_INPUT_OUTPUT, 5);
    sync();
    auto size = x11::window_client_size(window);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (x11::ClientSize{320, 200}));
    auto root = x11::window_client_size(screen_->root);
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, (x11::ClientSize{screen_->width_in_pixels, screen_->height_in_pixels}));
}

TEST_F(WindowQuery, WhatIsNotAnInputOutputWindowIsAnError) {
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, screen_->root_depth, pixmap, screen_->root, 64, 64);
    const xcb_window_t input_only = make_window(50, 50, XCB_WINDOW_CLASS_INPUT_ONLY);
    const xcb_window_t destroyed = make_window(50, 50, XCB_WINDOW_CLASS_INPUT_OUTPUT);
    xcb_destroy_window(connection_, destroyed);
    xcb_flush(connection_);
    sync();
    const std::uint64_t ids[] = {pixmap, input_only, destroyed, 0, 0x1FFFFFFF, 0xFFFFFFFF,
                                 // Above 32 bits: not cut to the window below it.
                                 std::uint64_t{1} << 32 | screen_->root, UINT64_MAX};
    for (const std::uint64_t id : ids) {
        auto size = x11::window_client_size(id);
        EXPECT_FALSE(size) << id << " gave " << size->width << " x " << size->height;
    }
}

}  // namespace
