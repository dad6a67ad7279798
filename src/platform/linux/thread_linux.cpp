/*
 * Runs a callable to completion on a new pthread with the requested stack size, blocking the
 * caller until it ends.
 */
#include <pthread.h>

#include "platform/thread.h"

namespace trovik::platform {

bool run_on_thread(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int failed = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (failed) return false;
  // The thread has only a pointer to the caller's `body`, so returning before it ends could leave
  // that pointer dangling.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace trovik::platform
