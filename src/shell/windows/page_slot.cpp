#include "shell/windows/page_slot.h"

#include <utility>

namespace trovik::shell {

PageSlot::PageSlot(BridgeTarget target, Post post)
    : target_(std::move(target)), post_(std::move(post)) {}

PageHost* PageSlot::hold(std::unique_ptr<PageHost> host) {
  // The old host goes here, on the window's thread: a reply still on its way
  // finds only its expired weak pointer.
  host_ = std::move(host);
  return host_.get();
}

PageSlot::CallEvent PageSlot::call_event() {
  return [this, host = std::weak_ptr<PageHost>(host_)](uint64_t id, std::string message,
                                                       DocumentGone gone) {
    // The reply may come on any thread: it carries the host only weakly, and
    // is looked at on the window's thread alone.
    auto reply = [post = post_, host, id, gone](std::string text) {
      post([host, id, gone, text = std::move(text)]() mutable {
        if (gone && gone->load()) return;
        if (auto live = host.lock()) live->reply(id, std::move(text));
      });
    };
    run_bridge_call(target_, message, std::move(reply), gone);
  };
}

}  // namespace trovik::shell
