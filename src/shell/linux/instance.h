// Single instance for one user: a lock file and a Unix socket in a private
// folder. The first start holds the lock and listens; a later start hands
// its working folder and arguments over and ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/linux/fd.h"
#include "shell/handover.h"

namespace trovik::shell::instance {

namespace fs = std::filesystem;

// How long the first instance gives a connection to deliver its hand-over:
// idle connections must not keep the few places from a real one for long.
inline constexpr int kHandoverReadMs = 1000;
// How long a later start waits for each answer, keeps trying in all, and
// pauses between tries.
inline constexpr int kHandoverWaitMs = 2000;
inline constexpr int kHandoverRetryMs = 5000;
inline constexpr int kHandoverPauseMs = 100;

// The platform layer's owner of a file descriptor.
using Fd = platform::posix::UniqueFd;

// Creates the folder (mode 0700) or makes an existing one private. Refused
// when it is not a real folder owned by this user.
Result<void> make_private_folder(const fs::path& folder);

// A private folder for this run's files outside the data folder: "trovik"
// in $XDG_RUNTIME_DIR when that is the user's own folder that no one else
// writes into, else "trovik-<uid>" in the temporary folder, the same for
// every start of the user, made 0700 (refused when it is not the user's own
// private folder). Nothing when neither can be had.
std::optional<fs::path> runtime_folder();

// What a run puts in the runtime folder: the instance's lock and socket and
// the tray icon's picture.
inline constexpr const char* kRuntimeFiles[] = {"lock", "socket", "trovik.png"};

// At the end of the instance that held the lock in `claimed`: removes that
// folder when it is the runtime folder made in the temporary folder, with
// this run's files in it, unless it holds anything else. $XDG_RUNTIME_DIR's
// folder, and the data folder's, stay.
void remove_temporary_runtime_folder(const fs::path& claimed);

// Where the lock and socket live: "instance" in the data folder, or the
// runtime folder when the data folder or that sub-folder is refused.
std::optional<fs::path> instance_folder();

enum class Role {
  first,        // holds the lock; listener set when the socket could be made
  handed_over,  // another instance is there (answered or not): end with code 0
  alone,        // another instance holds the lock but could not be reached
};

struct Claim {
  Role role = Role::alone;
  bool answered = false;  // handed over, and the first instance said it took it
  Fd lock;
  Fd listener;
};

// Claims the instance in the folder; a later start sends the message, again
// and again for a few seconds while it is not answered.
Claim claim(const fs::path& folder, std::string_view message);

// Listens on a Unix socket at the path (non-blocking), replacing a stale one.
Fd listen_at(const fs::path& socket_path);

// Accepts one pending connection whose peer is this user; nothing otherwise
// (a connection from another user is closed at once).
Fd accept_peer(int listener);

// Collects one hand-over from a non-blocking connection.
class Reader {
 public:
  enum class State { more, done, failed };
  // Reads what is there now. Done at the NUL; failed at end of stream, on an
  // error, or past kMaxHandoverBytes.
  State read_from(int fd);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Tells the second start its hand-over arrived (best effort).
void acknowledge(int fd);

enum class Sent {
  no_instance,  // no instance of this user listens there
  answered,     // the instance took the hand-over
  unanswered,   // it is there but took no more connections, dropped this one
                // or said nothing in time
};

// Connects to the socket and hands the message over, waiting at most
// wait_ms for the answer.
Sent send_handover(const fs::path& socket_path, std::string_view message, int wait_ms);

}  // namespace trovik::shell::instance
