// The Windows shell's page host, one at a time, and the page's calls to it.
// A host is made anew when the window is opened again after a give-up; the
// command of a call may still be running then, on another thread. Only the
// window's thread touches a host: each reply is posted to the window's loop
// and handed there to the host that received its call, unless that host has
// been replaced meanwhile or the document that made the call is gone (nobody
// would read it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/bridge_call.h"
#include "shell/windows/page_host.h"

namespace trovik::shell {

class PageSlot {
 public:
  // Runs a function from the window's message loop; called from any thread.
  using Post = std::function<void(std::function<void()>)>;
  using CallEvent = std::function<void(uint64_t id, std::string message, DocumentGone gone)>;

  PageSlot(BridgeTarget target, Post post);
  PageSlot(const PageSlot&) = delete;
  PageSlot& operator=(const PageSlot&) = delete;

  // The rest on the window's thread only.

  // `host` (perhaps none) from now on; the one before is destroyed, and
  // replies still on their way to it are dropped.
  PageHost* hold(std::unique_ptr<PageHost> host);
  PageHost* get() const { return host_.get(); }
  // The `call` event for the host held now: the call runs, and its reply
  // goes to that host alone.
  CallEvent call_event();

 private:
  BridgeTarget target_;
  Post post_;
  std::shared_ptr<PageHost> host_;
};

}  // namespace trovik::shell
