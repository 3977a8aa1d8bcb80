/*
 * Hides the mouse cursor through SDL's own process-wide cursor state.
 */
#include "platform/window/cursor.hpp"

#include <SDL2/SDL.h>

namespace tessavane::platform::window {

void hide_cursor() { SDL_ShowCursor(SDL_DISABLE); }

}  // namespace tessavane::platform::window
