#pragma once
// The mouse cursor over the program's windows. Main thread only, after the event loop exists.

namespace tessavane::platform::window {

// Hides the cursor over every window of the program, those made later included.
void hide_cursor();

}  // namespace tessavane::platform::window
