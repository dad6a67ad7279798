// Small owners of Windows handles and thread settings for this layer.
#pragma once

#include <windows.h>

#include <memory>

namespace trovik::platform::win {

// The kind of handle that `close` frees (HANDLE, HKEY, ...).
template <class Close>
struct ClosedHandle;
template <class R, class H>
struct ClosedHandle<R (*)(H)> {
  using type = H;
};

// Frees a handle of one kind with `close`; null and INVALID_HANDLE_VALUE hold
// nothing.
template <auto close>
struct HandleCloser {
  using pointer = typename ClosedHandle<decltype(close)>::type;
  void operator()(pointer h) const {
    if (h && h != INVALID_HANDLE_VALUE) close(h);
  }
};
// The one owner of a system handle of one kind, closed when it goes out of
// scope.
template <auto close>
using Unique = std::unique_ptr<void, HandleCloser<close>>;
using UniqueHandle = Unique<CloseHandle>;
using UniqueFind = Unique<FindClose>;
using UniqueKey = Unique<RegCloseKey>;

// Takes ownership of `h`, kept empty for either failure value (functions such
// as CreateFileW fail with INVALID_HANDLE_VALUE, others with null), so that
// `if (!h)` tests both.
template <class Owner = UniqueHandle>
Owner own(HANDLE h) {
  return Owner(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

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
