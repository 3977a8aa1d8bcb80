#pragma once
// The program's standard streams. A Linux process inherits them from whatever started it, which
// may have closed some of them (a screensaver daemon often does) or may stop reading them.

namespace tessavane::platform::console {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later (the log file) can become standard error by accident, and ignores SIGPIPE,
// so that writing to a standard error whose reader has gone fails with EPIPE (the write is
// dropped) instead of ending the process. Call first thing in main, before any thread exists.
void attach_standard_streams();

}  // namespace tessavane::platform::console
