#include "platform/launch.h"

#include "platform/child.h"

namespace trovik::platform {

Result<ChildOutput> launch(const ChildSpec& spec, bool wait) {
  if (wait) return run_child(spec);
  auto started = start_child(spec);
  if (!started) return err(started.error());
  return ChildOutput{};
}

}  // namespace trovik::platform
