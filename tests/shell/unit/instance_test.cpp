/*
 * Checks how several starts of the program settle which one runs. The first holds a lock and
 * listens on a socket in a private folder; a later one sends its working folder and arguments
 * there and learns whether they were taken. In most tests here receive_one() plays the first
 * instance's loop on another thread while claim() plays the later start, with real sockets, locks
 * and permissions in temporary folders. Where a folder or a connection must belong to someone
 * else, the steps run as another user, and they are left out when the test run can't do that.
 */
#include "shell/linux/instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "common/child_process.h"
#include "common/test_support.h"
#include "core/log.h"

namespace trovik::shell::instance {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// The folder and the arguments are joined by "|" and ended by a NUL: "/" with the argument "t"
// travels as "/|t" and a NUL. An empty folder and an empty last argument must survive the round
// trip.
TEST(Handover, EncodesAndDecodesTheFolderAndArguments) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"/home/ana", {"/usr/bin/trovik", "--minimized"}},
      {"", {"trovik"}},
      {"/tmp/ünï cødé", {"/opt/t r/trovik", ""}},
  };
  for (const auto& c : cases) {
    std::string text = encode_handover(c.cwd, c.args);
    ASSERT_EQ(text.back(), '\0');
    Handover h = decode_handover(text);
    EXPECT_EQ(h.cwd, c.cwd);
    EXPECT_EQ(h.args, c.args);
  }
  // Only the text before the NUL counts.
  EXPECT_EQ(decode_handover(std::string("/a|b\0|c", 7)).args, std::vector<std::string>{"b"});
  // Without a separator the whole text is the folder.
  EXPECT_TRUE(decode_handover("/only").args.empty());
}

// Accepts one hand-over on the listener as the first instance's loop does.
std::string receive_one(int listener) {
  // The waits of 5 seconds keep a hand-over that never comes from hanging the test. The bracketed
  // words returned on failure name the step that stopped and match none of the expected texts.
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return "<no connection>";
  Fd conn = accept_peer(listener);
  if (!conn) return "<refused>";
  Reader reader;
  while (true) {
    pollfd q{conn.get(), POLLIN, 0};
    if (poll(&q, 1, 5000) != 1) return "<silent>";
    // The text may come in pieces: the reader keeps what it has and answers "more" until it meets
    // the NUL, which text() leaves out.
    auto state = reader.read_from(conn.get());
    if (state == Reader::State::failed) return "<failed>";
    if (state == Reader::State::done) break;
  }
  // Without this answer the sender would count the hand-over as dropped and try again.
  acknowledge(conn.get());
  return reader.text();
}

TEST(Claim, FirstListensSecondHandsOverThenRunsAloneOnceNobodyListens) {
  TempDir tmp;
  fs::path folder = tmp / "instance";
  Claim first = claim(folder, "unused");
  ASSERT_EQ(first.role, Role::first);
  ASSERT_TRUE(first.listener);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // claim() waits for its answer, so the first instance's side has to run on another thread.
  auto received = std::async(std::launch::async, receive_one, first.listener.get());
  std::string message = encode_handover("/work", {"trovik", "--minimized"});
  Claim second = claim(folder, message);
  EXPECT_EQ(second.role, Role::handed_over);
  EXPECT_TRUE(second.answered);
  // Only an instance that runs as the first keeps the lock; this start is about to end.
  EXPECT_FALSE(second.lock);
  EXPECT_EQ(received.get(), message.substr(0, message.size() - 1));

  // The first instance stops listening (it is ending): a new start runs alone.
  first.listener = Fd();
  // The lock is still held, so this start can't be the first, and with nobody listening it can't
  // hand over either.
  EXPECT_EQ(claim(folder, message).role, Role::alone);

  // Once the lock is free, the next start is the first again.
  first.lock = Fd();
  Claim third = claim(folder, message);
  EXPECT_EQ(third.role, Role::first);
  EXPECT_TRUE(third.listener);
}

// A Unix socket address on Linux has room for 108 bytes of path, and this folder's path alone
// takes at least 150. Listening and connecting must both manage without putting the full path into
// the address.
TEST(Claim, ALongFolderPathStillGetsASocket) {
  TempDir tmp;
  fs::path folder = tmp.path();
  while (folder.native().size() < 150) folder /= "a-rather-long-folder-name";
  fs::create_directories(folder);
  Claim first = claim(folder / "instance", "");
  ASSERT_EQ(first.role, Role::first);
  ASSERT_TRUE(first.listener);
  auto received = std::async(std::launch::async, receive_one, first.listener.get());
  EXPECT_EQ(claim(folder / "instance", encode_handover("/", {"t"})).role, Role::handed_over);
  EXPECT_EQ(received.get(), "/|t");
}

TEST(Reader, BoundsTheHandover) {
  int pair[2];
  // Non-blocking, so that a read with nothing to fetch returns instead of hanging the test.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  Fd ours(pair[0]), theirs(pair[1]);
  Reader reader;
  std::string chunk(4096, 'x');
  Reader::State state = Reader::State::more;
  size_t sent = 0;
  // No NUL is ever sent, so only the size limit can end the reading. The second condition ends the
  // loop if the limit doesn't hold; the state is then still "more" and the check below fails.
  while (state == Reader::State::more && sent <= kMaxHandoverBytes + chunk.size()) {
    ASSERT_EQ(write(theirs.get(), chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    sent += chunk.size();
    state = reader.read_from(ours.get());
  }
  EXPECT_EQ(state, Reader::State::failed);
  // The limit may be noticed only after a read, so the text may run over by up to one chunk.
  EXPECT_LE(reader.text().size(), kMaxHandoverBytes + chunk.size());
}

TEST(Reader, EndOfStreamBeforeTheNulFails) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  Fd ours(pair[0]), theirs(pair[1]);
  Reader reader;
  ASSERT_EQ(write(theirs.get(), "/a|b", 4), 4);
  EXPECT_EQ(reader.read_from(ours.get()), Reader::State::more);
  // Closing the other end brings the end of the stream. A hand-over cut short must not pass for a
  // whole one, even though "/a|b" would decode.
  theirs = Fd();
  EXPECT_EQ(reader.read_from(ours.get()), Reader::State::failed);
}

TEST(SendHandover, GivesUpWaitingForAnAnswerAfterTheWait) {
  TempDir tmp;
  Fd listener = listen_at(tmp / "socket");
  ASSERT_TRUE(listener);
  // A listener that takes the connection but never answers.
  auto started = std::chrono::steady_clock::now();
  // The kernel completes the connection as soon as it is queued, without an accept, so the sender
  // gets through and only the answer is missing.
  EXPECT_EQ(send_handover(tmp / "socket", encode_handover("/", {"t"}), 200), Sent::unanswered);
  // Set below the 200 ms of the wait, which leaves room for coarse timing.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  // No socket at all is told apart from an instance that doesn't answer.
  EXPECT_EQ(send_handover(tmp / "nothing-here", "x", 200), Sent::no_instance);
}

// An instance whose places are taken drops the hand-over unanswered: the
// later start tries again until one is answered.
TEST(Claim, ADroppedHandoverIsSentAgainUntilAnswered) {
  TempDir tmp;
  fs::path folder = tmp / "instance";
  Claim first = claim(folder, "unused");
  ASSERT_EQ(first.role, Role::first);
  auto received = std::async(std::launch::async, [&first] {
    for (int dropped = 0; dropped < 2; ++dropped) {
      pollfd p{first.listener.get(), POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) return std::string("<no connection>");
      // Goes out of scope at the end of each round, which closes the connection unanswered. Two
      // are dropped this way and the third is served.
      Fd busy = accept_peer(first.listener.get());
    }
    return receive_one(first.listener.get());
  });
  Claim second = claim(folder, encode_handover("/", {"t"}));
  EXPECT_EQ(second.role, Role::handed_over);
  EXPECT_TRUE(second.answered);
  EXPECT_EQ(received.get(), "/|t");
}

// An instance whose queue of connections is full takes no more: each try
// comes back at once instead of holding the start up, and the start ends
// unanswered once the retry time is over.
TEST(Claim, AFullQueueIsTriedAgainThenLeftUnanswered) {
  TempDir tmp;
  fs::path folder = tmp / "instance";
  Claim first = claim(folder, "unused");
  ASSERT_EQ(first.role, Role::first);
  // Holds the connections open, as each one keeps its place in the listener's queue only while it
  // lives.
  std::vector<Fd> queued;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address starts zeroed and one byte is left over, so the path stays ended by a NUL.
  std::strncpy(addr.sun_path, (folder / "socket").c_str(), sizeof addr.sun_path - 1);
  for (int i = 0; i < 64; ++i) {
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // What a non-blocking connect to a Unix socket gives when the queue is full; another error
      // would mean that the test set itself up wrongly.
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    queued.push_back(std::move(fd));
  }
  ASSERT_LT(queued.size(), 64u) << "the queue never filled";

  auto started = std::chrono::steady_clock::now();
  // The allowed wait is 5 seconds but the call must be back within one: a full queue shows at the
  // connect, before there is an answer to wait for.
  EXPECT_EQ(send_handover(folder / "socket", "/|t", 5000), Sent::unanswered);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  Claim second = claim(folder, encode_handover("/", {"t"}));
  EXPECT_EQ(second.role, Role::handed_over);
  // The role is the same as for a hand-over that was taken; only this field tells the two apart.
  EXPECT_FALSE(second.answered);
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(kHandoverRetryMs));
}

TEST(AcceptPeer, RefusesAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir tmp;
  fs::path socket_path = tmp / "socket";
  Fd listener = listen_at(socket_path);
  ASSERT_TRUE(listener);
  // Opened up for this test only: the program's folder is private.
  chmod(tmp.path().c_str(), 0755);
  chmod(socket_path.c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change it. Each
    // exit code names the step that failed, and _exit() keeps the child from running the rest of
    // the tests.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
    _exit(write(fd, "/|x", 4) == 4 ? 0 : 5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child has already ended, but its connection still waits in the queue, so the refusal must
  // come from the accepting side.
  EXPECT_FALSE(accept_peer(listener.get()));
}

TEST(PrivateFolder, TightensAnOpenFolderAndRefusesWhatIsNotOurs) {
  TempDir tmp;
  fs::path open_folder = tmp / "open";
  ASSERT_EQ(mkdir(open_folder.c_str(), 0777), 0);
  // The mode given to mkdir() is cut down by the umask; this makes the folder really open to
  // everyone.
  chmod(open_folder.c_str(), 0777);
  ASSERT_TRUE(make_private_folder(open_folder));
  struct stat st {};
  stat(open_folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directory_symlink(open_folder, tmp / "link");
  // The link leads to a folder that was accepted just above, so being a link is reason enough to
  // refuse it.
  EXPECT_FALSE(make_private_folder(tmp / "link"));
  test::write_file(tmp / "file", "x");
  EXPECT_FALSE(make_private_folder(tmp / "file"));

  // Giving a folder to another user takes root. Its mode is already 0700, so only the owner is
  // wrong.
  if (geteuid() == 0) {
    fs::path theirs = tmp / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(make_private_folder(theirs));
    // Nor does a start claim the instance there.
    EXPECT_EQ(claim(theirs, "").role, Role::alone);
  }
}

// With a data folder another user holds, the lock and socket go to the
// user's runtime folder (else a fresh private one) and nothing of them to
// the refused folder.
TEST(InstanceFolder, ARefusedDataFolderSendsItToTheRuntimeFolder) {
  TROVIK_SKIP_UNLESS_AS_USER({});
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  // The data folder is open to all and belongs to another user, the runtime folder is private to
  // the user, and the temporary one is shared as /tmp is, where the sticky bit keeps users from
  // removing each other's entries.
  const fs::path data = tmp / "Trovik", runtime = tmp / "run", temp = tmp / "temp";
  for (const fs::path& dir : {data, runtime, temp}) fs::create_directories(dir);
  ::chmod(data.c_str(), 0777);
  test::give_to(data, test::attacker_user());
  ::chmod(runtime.c_str(), 0700);
  test::give_to(runtime, test::victim_user());
  ::chmod(temp.c_str(), 01777);
  test::ScopedEnv local("LOCALAPPDATA", tmp.path().string());
  test::ScopedEnv tmpdir("TMPDIR", temp.string());
  struct Case {
    const char* xdg;  // XDG_RUNTIME_DIR; null: unset
    fs::path parent;  // where the folder must lie
  };
  const Case cases[] = {{runtime.c_str(), runtime}, {nullptr, temp}};
  for (const Case& c : cases) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR",
                        c.xdg ? std::optional<std::string>(c.xdg) : std::optional<std::string>());
    // The number returned names the step that failed, and 0 means that all of them held.
    int status = test::run_as_user(test::victim_user(), [&] {
      core::open_log();
      if (!core::data_dir_refused()) return 1;
      auto folder = instance_folder();
      if (!folder || folder->parent_path() != c.parent) return 2;
      struct stat st {};
      // lstat() looks at the entry itself and doesn't follow a link. The mask 07777 takes in the
      // set-id and sticky bits, so the mode must be 0700 and nothing more.
      if (::lstat(folder->c_str(), &st) != 0 || (st.st_mode & 07777) != 0700) return 3;
      return claim(*folder, "").role == Role::first ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << c.parent;
    // Asks about the entry itself, so even a link that leads nowhere would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "instance")));
  }
}

// Without a usable $XDG_RUNTIME_DIR, starts with a refused data folder share
// one private folder in the temporary folder: a second start hands over to
// the first instead of running as another, and the first one's end removes
// the folder. One that is not the user's own there is refused, never used.
class SharedTemporaryRuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(tmp_.path().c_str(), 0755);
    for (const fs::path& dir : {data(), temp()}) fs::create_directories(dir);
    ::chmod(data().c_str(), 0777);
    test::give_to(data(), test::attacker_user());
    ::chmod(temp().c_str(), 01777);
  }

  fs::path data() const { return tmp_ / "Trovik"; }
  fs::path temp() const { return tmp_ / "temp"; }
  // The name carries the user's id, which is how separate starts of one user find the same folder:
  // an id of 1000 gives "trovik-1000".
  fs::path runtime() const {
    return temp() / ("trovik-" + std::to_string(test::victim_user().uid));
  }

  // Must stay the first member: the variables below are built from its path, and they are put back
  // before the folder goes.
  TempDir tmp_;
  test::ScopedEnv local_{"LOCALAPPDATA", tmp_.path().string()};
  test::ScopedEnv tmpdir_{"TMPDIR", temp().string()};
  test::ScopedEnv xdg_{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_F(SharedTemporaryRuntimeFolder, ASecondStartHandsOverAndTheFirstRemovesItAtItsEnd) {
  TROVIK_SKIP_UNLESS_AS_USER({});
  auto first = std::async(std::launch::async, [&] {
    return test::run_as_user(test::victim_user(), [] {
      core::open_log();
      auto folder = instance_folder();
      if (!core::data_dir_refused() || !folder) return 1;
      Claim c = claim(*folder, "");
      if (c.role != Role::first || !c.listener) return 2;
      if (receive_one(c.listener.get()) != "/|second") return 3;
      remove_temporary_runtime_folder(*folder);
      return 0;
    });
  });
  // The first start listens once its socket is there.
  for (int i = 0; i < 500 && !fs::exists(fs::symlink_status(runtime() / "socket")); ++i) {
    // At most 500 waits of 10 ms, about 5 seconds, before the second start goes ahead anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int second = test::run_as_user(test::victim_user(), [this] {
    core::open_log();
    auto folder = instance_folder();
    if (!folder || *folder != runtime()) return 1;
    Claim c = claim(*folder, encode_handover("/", {"second"}));
    // The role alone would also fit a hand-over that nobody answered.
    return c.role == Role::handed_over && c.answered ? 0 : 2;
  });
  EXPECT_EQ(second, 0);
  // Must come before the check below, since the first start removes the folder just before it
  // returns.
  EXPECT_EQ(first.get(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(runtime())));
}

TEST_F(SharedTemporaryRuntimeFolder, OneThatIsNotTheUsersOwnIsRefused) {
  TROVIK_SKIP_UNLESS_AS_USER({});
  const fs::path elsewhere = tmp_ / "elsewhere";
  fs::create_directories(elsewhere);
  // The folder is the user's own, so the link planted to it below can only be refused for being a
  // link.
  test::give_to(elsewhere, test::victim_user());
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> plant;  // as the attacker
    const char* why;
  };
  const Case cases[] = {
      {"their folder", [](const fs::path& at) { return ::mkdir(at.c_str(), 0777) == 0; },
       "it belongs to another user"},
      // One the user cannot even open says whose it is all the same.
      {"their private folder", [](const fs::path& at) { return ::mkdir(at.c_str(), 0700) == 0; },
       "it belongs to another user"},
      {"a pipe", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0666) == 0; },
       "it is not a folder"},
      {"a plain file",
       [](const fs::path& at) {
         return ::close(::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) == 0;
       },
       "it is not a folder"},
      {"a link to a folder of the user's",
       [&](const fs::path& at) { return ::symlink(elsewhere.c_str(), at.c_str()) == 0; },
       "it is a link"},
  };
  const fs::path said = tmp_ / "said";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(runtime());
    // Run as the other user, so that what is planted belongs to them.
    ASSERT_EQ(test::run_as_user(test::attacker_user(), [&] { return c.plant(runtime()) ? 0 : 1; }),
              0);
    // The data folder is refused, so the run has no log: the refusal goes
    // to the terminal, once however often the folder is asked for.
    { std::ofstream(said, std::ios::trunc); }
    test::give_to(said, test::victim_user());
    int status = test::run_as_user(test::victim_user(), [&] {
      int err = ::open(said.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      // From here on, what the run writes to its terminal lands in the file.
      if (err < 0 || ::dup2(err, 2) < 0) return 2;
      core::open_log();
      // The second call is made only when the first gives nothing, so a passing run has asked for
      // the folder at least twice.
      bool none = !instance_folder() && !runtime_folder();
      std::fflush(stderr);
      return none ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // Stays empty only if the planted link was not followed.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const std::string text = test::read_file(said);
    const std::string line = " ERROR Couldn't use the folder " + runtime().string() + ": " + c.why +
                             "; nothing is written into it\n";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    // Searching on from just behind the first match shows that the line was written once and not
    // once per request.
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace trovik::shell::instance
