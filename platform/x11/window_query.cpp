/*
 * Asks an X server for a window's size over a connection opened for one call and closed when the
 * call returns. The id is range-checked first, then an attributes and a geometry request go out
 * together and their replies are read in the same order. The attributes tell whether the id is an
 * InputOutput window, and the geometry supplies the size. Replies and errors are malloc blocks
 * held by Reply, so an early return frees them, and the connection is disconnected last.
 */
#include "platform/x11/window_query.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tessavane::platform::x11 {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Takes a non-null error. The attributes request answers a bad id with XCB_WINDOW and the geometry
// request with XCB_DRAWABLE, hence one text for both.
std::string x_error_text(const xcb_generic_error_t* error) {
    switch (error->error_code) {
        case XCB_WINDOW: return "no such window";
        case XCB_DRAWABLE: return "no such window";
        case XCB_MATCH: return "not a window";
        default: return "X error " + std::to_string(error->error_code);
    }
}

}  // namespace

std::expected<ClientSize, std::string> window_client_size(std::uint64_t id) {
    // Must come before the cast to 32 bits: 0x100000001 would be cut to 1 and ask about another
    // window.
    if (id > MAX_WINDOW_ID) return std::unexpected(std::string("not an X11 window id"));
    // xcb_connect never returns null; a failed connection is an object in an error state.
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return std::unexpected(std::string("cannot open the X display"));
    }
    const auto window = static_cast<xcb_window_t>(id);
    // Both requests go out at once; each reply or error comes back with its cookie.
    const auto attributes_cookie = xcb_get_window_attributes(connection.get(), window);
    const auto geometry_cookie = xcb_get_geometry(connection.get(), window);

    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection.get(), attributes_cookie, &raw_error));
    Reply<xcb_generic_error_t> attributes_error(raw_error);
    // attributes_error owns the first error by now; a pointer left over here could be freed a
    // second time by geometry_error.
    raw_error = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection.get(), geometry_cookie, &raw_error));
    Reply<xcb_generic_error_t> geometry_error(raw_error);

    if (attributes_error) return std::unexpected(x_error_text(attributes_error.get()));
    if (geometry_error) return std::unexpected(x_error_text(geometry_error.get()));
    // No reply and no error either, as when the connection breaks after the requests were sent.
    if (!attributes || !geometry) return std::unexpected(std::string("the X server did not answer"));
    if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
        return std::unexpected(std::string("not an InputOutput window"));
    }
    return ClientSize{geometry->width, geometry->height};
}

}  // namespace tessavane::platform::x11
