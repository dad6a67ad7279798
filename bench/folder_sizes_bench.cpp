// Folder sizes against du -sb and gdu on the same generated tree (fixed
// seed: 200,000 small files in 5,000 folders, caches warm), each contender a
// child process timed on the wall clock with its peak memory: our walk on
// one thread, our parallel folder map, `du -sb` and `gdu` (non-interactive,
// apparent sizes). Then one folder of 1,000,000 empty files, where memory
// must stay bounded. Run by hand:
//   build/linux/bench_folder_sizes_bench [--runs N] [--skip-million]
// TROVIK_BENCH_DIR moves the generated data (default /var/tmp); it is removed
// afterwards. `--tree DIR` measures an existing tree (one made with
// `--make-tree DIR`) instead.
#include <fcntl.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bench_tools.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "storage/folder_sizes.h"

namespace {

using namespace trovik;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned kSeed = 20240611;
constexpr size_t kFolders = 5'000;
constexpr size_t kFiles = 200'000;
constexpr size_t kMillion = 1'000'000;

void write_bytes(const fs::path& file, size_t size) {
  static const std::string zeros(4096, 'z');
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, zeros.data(), size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}

// Folders hang below a random earlier folder, so the tree is a few levels
// deep with uneven fan-out; file sizes are 0 to 4 KiB.
void make_tree(const fs::path& root) {
  std::mt19937 rng(kSeed);
  std::vector<fs::path> dirs = {root};
  for (size_t i = 0; i < kFolders; ++i) {
    fs::path dir = dirs[rng() % dirs.size()] / ("d" + std::to_string(i));
    fs::create_directory(dir);
    dirs.push_back(std::move(dir));
  }
  for (size_t i = 0; i < kFiles; ++i) {
    size_t size = rng() % 4097;
    write_bytes(dirs[rng() % dirs.size()] / ("f" + std::to_string(i) + ".dat"), size);
  }
}

void make_million(const fs::path& dir) {
  fs::create_directories(dir);
  for (size_t i = 0; i < kMillion; ++i) write_bytes(dir / ("e" + std::to_string(i)), 0);
}

// The child side: one walk of the folder, its totals on standard output.
int walk(const std::string& how, const std::string& path) {
  storage::FolderNode root;
  if (how == "single") {
    storage::Deadline deadline = storage::Deadline::in(3600s);
    root = storage::scan_tree(path, 0, storage::kMapKeepDepth, storage::kMapMostChildren, deadline);
  } else {
    auto answer = storage::scan_folder(path);
    if (!answer) return 1;
    root.size = (*answer)["root"]["size"].get<uint64_t>();
    root.files = (*answer)["root"]["files"].get<uint64_t>();
  }
  std::printf("%" PRIu64 " bytes in %" PRIu64 " files\n", root.size, root.files);
  return 0;
}

std::vector<bench::Row> contenders(const std::string& self, const std::string& dir, int runs) {
  std::vector<bench::Contender> list = {
      {"trovik walk, one thread", {self, "--walk", "single", dir}},
      {"trovik scan_folder, parallel", {self, "--walk", "parallel", dir}},
      {"du -sb", {"du", "-sb", dir}},
  };
  if (bench::have_program("gdu")) {
    list.push_back({"gdu -npsa", {"gdu", "-n", "-p", "-s", "-a", "-c", dir}});
  }
  return bench::run_rounds(list, runs);
}

void report(const std::vector<bench::Row>& rows) {
  bench::print_table(rows, "du -sb");
  const auto* parallel = bench::find_row(rows, "trovik scan_folder, parallel");
  const auto* gdu = bench::find_row(rows, "gdu -npsa");
  if (parallel && gdu && gdu->run.millis > 0) {
    std::printf("parallel vs gdu: time %.2f, peak memory %.2f\n",
                parallel->run.millis / gdu->run.millis, parallel->run.peak_mib / gdu->run.peak_mib);
  }
}

int run(int argc, char** argv) {
  platform::tune_allocator();  // as the program's start does first
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 4 && args[1] == "--walk") return walk(args[2], args[3]);
  if (args.size() == 3 && args[1] == "--make-tree") {
    make_tree(args[2]);
    return 0;
  }
  if (args.size() == 3 && args[1] == "--make-million") {
    make_million(args[2]);
    return 0;
  }
  int runs = 5;
  bool million = true;
  std::string given;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size())
      runs = std::max(1, std::atoi(args[++i].c_str()));
    if (args[i] == "--tree" && i + 1 < args.size()) given = args[++i];
    if (args[i] == "--skip-million") million = false;
  }
  const std::string self = platform::path_to_utf8(*platform::current_exe());
  fs::path work = bench::scratch_folder("trovik-folder-sizes");
  fs::path tree = given.empty() ? work / "tree" : fs::path(given);
  if (given.empty()) {
    fs::create_directory(tree);
    std::printf("generating %zu files in %zu folders (seed %u) under %s...\n", kFiles, kFolders,
                kSeed, tree.c_str());
    // In a child of its own, so that this process stays small.
    bench::run_child({self, "--make-tree", tree.string()});
  }
  std::printf("%d runs each, median; %u threads\n\n", runs, storage::scan_threads());
  bench::run_child({"du", "-sb", tree.string()});  // warm the caches
  bench::run_child({self, "--walk", "single", tree.string()});
  report(contenders(self, tree.string(), runs));

  if (million) {
    fs::path flat = work / "million";
    std::printf("\ngenerating one folder of %zu empty files...\n", kMillion);
    bench::run_child({self, "--make-million", flat.string()});
    bench::run_child({"du", "-sb", flat.string()});
    report(contenders(self, flat.string(), std::min(runs, 3)));
  }
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
