// Threads with a chosen stack size.
#pragma once

#include <cstddef>
#include <functional>

namespace trovik::platform {

// Runs the body on a new thread with the stack size and waits for it to end.
// False when the system refuses to start the thread. The body must not throw.
bool run_on_thread(size_t stack_bytes, const std::function<void()>& body);

}  // namespace trovik::platform
