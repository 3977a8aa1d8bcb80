#pragma once
// Questions about a foreign X11 window, asked over a connection of their own (the preview's
// parent window belongs to another program).
#include <cstdint>
#include <expected>
#include <string>

namespace tessavane::platform::x11 {

// The largest X11 resource id: ids are 32 bits on the wire (29 in use).
inline constexpr std::uint64_t MAX_WINDOW_ID = 0xFFFFFFFFu;

struct ClientSize {
    std::uint32_t width = 0;  // physical pixels, inside the border; may be 0 for an unmapped window
    std::uint32_t height = 0;
    friend bool operator==(const ClientSize&, const ClientSize&) = default;
};

// The client size of the window with this id on the display named by DISPLAY. Fails, without
// ever ending the process (X errors come back as values), when the id is above MAX_WINDOW_ID,
// when the display cannot be opened, and when the id names no window or a drawable that is not
// an InputOutput window (a pixmap, an InputOnly window).
std::expected<ClientSize, std::string> window_client_size(std::uint64_t id);

}  // namespace tessavane::platform::x11
