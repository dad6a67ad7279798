// Small owners of Windows handles and thread settings for this layer.
#pragma once

#include <windows.h>

#include <memory>

namespace trovik::platform::win {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
// Closed when it goes out of scope; null and INVALID_HANDLE_VALUE hold nothing.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// While it lives, critical errors on this thread fail the call instead of
// showing the system's box: a volume query on an empty card reader or DVD
// drive would otherwise ask the user to insert a disk.
class QuietCriticalErrors {
 public:
  QuietCriticalErrors() { ok_ = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_) != 0; }
  ~QuietCriticalErrors() {
    if (ok_) SetThreadErrorMode(old_, nullptr);
  }
  QuietCriticalErrors(const QuietCriticalErrors&) = delete;
  QuietCriticalErrors& operator=(const QuietCriticalErrors&) = delete;

 private:
  DWORD old_ = 0;
  bool ok_ = false;
};

}  // namespace trovik::platform::win
