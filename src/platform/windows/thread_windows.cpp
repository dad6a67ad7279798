#include <windows.h>

#include "platform/thread.h"
#include "platform/windows/handle.h"

namespace trovik::platform {

bool run_on_thread(size_t stack_bytes, const std::function<void()>& body) {
  auto start = [](void* arg) -> DWORD {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
  };
  // The size is the reserve, not the first commit, as the main thread's is.
  win::UniqueHandle thread(CreateThread(nullptr, stack_bytes, start,
                                        const_cast<std::function<void()>*>(&body),
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return false;
  WaitForSingleObject(thread.get(), INFINITE);
  return true;
}

}  // namespace trovik::platform
