#include "storage/folder_sizes.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "base/numbers.h"
#include "core/runtime.h"
#include "platform/path_text.h"
#include "platform/walk.h"
#include "platform/words.h"

namespace trovik::storage {
namespace {

using platform::EntryKind;
using platform::Listing;

constexpr unsigned kMostThreads = 16;

void add_totals(FolderNode& to, const FolderNode& from) {
  to.size = saturating_add(to.size, from.size);
  to.files = saturating_add(to.files, from.files);
  to.denied = saturating_add32(to.denied, from.denied);
}

FolderNode folder_entry(std::string path, std::string name) {
  FolderNode node;
  node.path = std::move(path);
  node.name = std::move(name);
  node.is_dir = true;
  return node;
}

FolderNode file_entry(std::string path, std::string name, uint64_t size) {
  FolderNode node;
  node.path = std::move(path);
  node.name = std::move(name);
  node.size = size;
  node.files = 1;
  return node;
}

// The largest `most` entries of one folder, ties kept in listing order, and
// the totals of the rest. Only a bounded number of nodes is ever held, so a
// folder of a million files costs 40 nodes; the selection does not depend on
// the order in which entries arrive.
class KeptChildren {
 public:
  explicit KeptChildren(size_t most) : most_(most) {}

  // Whether an entry of this size at this listing position is kept for now
  // (its node is worth building).
  bool wants(uint64_t size, uint64_t index) const {
    if (most_ == 0) return false;
    return heap_.size() < most_ || better(size, index, heap_.front());
  }

  void keep(FolderNode node, uint64_t index) {
    if (heap_.size() == most_) {
      std::pop_heap(heap_.begin(), heap_.end(), Worse{});
      fold(heap_.back().node.size, heap_.back().node.files);
      heap_.pop_back();
    }
    heap_.push_back({index, std::move(node)});
    std::push_heap(heap_.begin(), heap_.end(), Worse{});
  }

  void fold(uint64_t size, uint64_t files) {
    ++folded_count_;
    folded_size_ = saturating_add(folded_size_, size);
    folded_files_ = saturating_add(folded_files_, files);
  }

  // Offers one entry; `make` builds its node only when it is kept.
  template <class Make>
  void offer(uint64_t size, uint64_t files, uint64_t index, Make&& make) {
    if (wants(size, index)) {
      keep(make(), index);
    } else {
      fold(size, files);
    }
  }

  // Largest first, then the "smaller items" entry when the rest holds bytes.
  std::vector<FolderNode> finish() {
    std::sort(heap_.begin(), heap_.end(),
              [](const Slot& a, const Slot& b) { return better(a.node.size, a.index, b); });
    std::vector<FolderNode> out;
    out.reserve(heap_.size() + 1);
    for (Slot& slot : heap_) out.push_back(std::move(slot.node));
    heap_.clear();
    if (folded_count_ > 0 && folded_size_ > 0) {
      FolderNode rest;
      rest.name = std::to_string(folded_count_) + " smaller items";
      rest.size = folded_size_;
      rest.files = folded_files_;
      out.push_back(std::move(rest));
    }
    return out;
  }

 private:
  struct Slot {
    uint64_t index;
    FolderNode node;
  };
  static bool better(uint64_t size, uint64_t index, const Slot& than) {
    return size > than.node.size || (size == than.node.size && index < than.index);
  }
  // Heap order that puts the entry to drop first on top.
  struct Worse {
    bool operator()(const Slot& a, const Slot& b) const { return better(a.node.size, a.index, b); }
  };

  size_t most_;
  std::vector<Slot> heap_;
  uint64_t folded_count_ = 0;
  uint64_t folded_size_ = 0;
  uint64_t folded_files_ = 0;
};

struct Limits {
  uint32_t keep_depth;
  size_t most;
};

FolderNode root_node(std::string_view path) {
  return folder_entry(lossy_utf8(path), node_name(path));
}

// ---- the walk ------------------------------------------------------------------

// Folders are jobs: a worker lists one, walks small sub-folders itself and
// hands others to idle workers while the queue runs short (with one worker,
// a short queue of its own). A job ends when
// its own listing and every job it handed out have ended; it then adds its
// totals and kept node to its parent. Kept children are chosen by size and
// listing position, so the order in which jobs end changes nothing.
class ParallelScan {
 public:
  ParallelScan(const Limits& limits, Deadline& deadline, unsigned threads)
      : limits_(limits), deadline_(deadline), threads_(std::max(1u, threads)) {}

  // The node of the folder at `path`, `depth` levels below the walk's root.
  FolderNode run(std::string_view path, uint32_t depth) {
    FolderNode root = root_node(path);
    if (depth > kMaxScanDepth || deadline_.stop()) return root;
    auto folder = platform::Folder::open(path, true, false);
    if (!folder) {
      root.denied = 1;
      return root;
    }
    auto* job = new Job{nullptr, 0, depth, std::move(root), KeptChildren(limits_.most)};
    job->folder = std::move(folder);
    enqueue(job);
    core::rethrow_first(core::fan_out(threads_, [this](size_t) { work(); }));
    return std::move(result_);
  }

 private:
  struct Job {
    Job* parent;
    uint64_t index;  // position in the parent's listing
    uint32_t depth;
    FolderNode node;
    KeptChildren kept;
    std::optional<platform::Folder> folder;
    std::mutex mutex;  // node and kept, once jobs handed out may end
    std::atomic<uint32_t> pending{1};
  };

  bool kept_level(uint32_t depth) const { return depth < limits_.keep_depth; }

  void enqueue(Job* job) {
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(job);
      queued_.store(queue_.size(), std::memory_order_relaxed);
    }
    wake_.notify_one();
  }

  // A job that throws never ends, nor do the jobs above it: the walk stops
  // taking new folders, this worker still helps to empty the queue, and the
  // exception then leaves with it, so that the caller gets it as from a walk
  // on its own thread.
  void work() {
    std::exception_ptr failure;
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(queue_mutex_);
        wake_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) break;
        job = queue_.front();
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_relaxed);
      }
      try {
        process(job);
      } catch (...) {
        if (!failure) failure = std::current_exception();
        fail();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

  void fail() {
    {
      std::lock_guard lock(queue_mutex_);
      done_ = true;
      failed_.store(true, std::memory_order_relaxed);
    }
    wake_.notify_all();
  }

  bool stopping() { return failed_.load(std::memory_order_relaxed) || deadline_.stop(); }

  bool share() const { return queued_.load(std::memory_order_relaxed) < 2 * threads_; }

  void offer(Job* job, FolderNode child, uint64_t index) {
    std::lock_guard lock(job->mutex);
    add_totals(job->node, child);
    if (!kept_level(job->depth)) return;
    const uint64_t size = child.size, files = child.files;
    job->kept.offer(size, files, index, [&] { return std::move(child); });
  }

  void process(Job* job) {
    if (!stopping()) list(job);
    job->folder.reset();
    finish_one(job);
  }

  void list(Job* job) {
    Listing list(*job->folder, platform::Times::no);
    if (!list.ok()) {
      std::lock_guard lock(job->mutex);
      job->node.denied = saturating_add32(job->node.denied, 1u);
      return;
    }
    const bool keep = kept_level(job->depth);
    const uint32_t depth = job->depth + 1;
    FolderNode files = folder_entry({}, {});
    for (uint64_t index = 0; !deadline_.stop() && list.next(); ++index) {
      const platform::EntryInfo& e = list.info();
      if (e.kind == EntryKind::file) {
        uint64_t size = listed_size(e.size, e.attributes);
        files.size = saturating_add(files.size, size);
        files.files = saturating_add(files.files, uint64_t{1});
        if (!keep) continue;
        std::lock_guard lock(job->mutex);
        job->kept.offer(size, 1, index, [&] {
          std::string name = list.name();
          std::string path = join_path(job->node.path, name);
          return file_entry(std::move(path), std::move(name), size);
        });
      } else if (e.kind == EntryKind::folder) {
        sub_folder(job, list, index, depth);
      }
    }
    std::lock_guard lock(job->mutex);
    add_totals(job->node, files);
  }

  void sub_folder(Job* job, const Listing& list, uint64_t index, uint32_t depth) {
    FolderNode child = folder_entry({}, {});
    if (kept_level(job->depth)) {
      child.name = list.name();
      child.path = join_path(job->node.path, child.name);
    }
    if (depth > kMaxScanDepth || deadline_.stop()) return offer(job, std::move(child), index);
    auto opened = list.open_folder(false);
    if (!opened.folder) {
      if (opened.refusal == platform::OpenRefusal::foreign) return;
      child.denied = 1;
      return offer(job, std::move(child), index);
    }
    auto* sub = new Job{job, index, depth, std::move(child), KeptChildren(limits_.most)};
    sub->folder = std::move(opened.folder);
    job->pending.fetch_add(1, std::memory_order_relaxed);
    if (share()) {
      enqueue(sub);
    } else {
      process(sub);
    }
  }

  // One part of the job has ended; the last one hands the job to its parent.
  void finish_one(Job* job) {
    while (job && job->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::unique_ptr<Job> ended(job);
      if (kept_level(job->depth)) job->node.children = job->kept.finish();
      job = job->parent;
      if (job) {
        offer(job, std::move(ended->node), ended->index);
      } else {
        finish_root(std::move(ended->node));
      }
    }
  }

  void finish_root(FolderNode root) {
    result_ = std::move(root);
    {
      std::lock_guard lock(queue_mutex_);
      done_ = true;
    }
    wake_.notify_all();
  }

  Limits limits_;
  Deadline& deadline_;
  unsigned threads_;
  std::mutex queue_mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;
  std::atomic<size_t> queued_{0};
  bool done_ = false;
  std::atomic<bool> failed_{false};
  FolderNode result_;
};

}  // namespace

bool is_path_separator(char c) { return c == '/' || (platform::kWindowsPaths && c == '\\'); }

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || !is_path_separator(out.back())) out += platform::kPathSeparator;
  out += name;
  return out;
}

uint64_t listed_size(uint64_t size, uint32_t attributes) {
  return (attributes & platform::kCloudOnlyAttributes) ? 0 : size;
}

std::string node_name(std::string_view path) {
  std::string whole = lossy_utf8(path);
  std::string_view rest = whole;
  while (!rest.empty() && is_path_separator(rest.back())) rest.remove_suffix(1);
  size_t cut = rest.size();
  while (cut > 0 && !is_path_separator(rest[cut - 1])) --cut;
  std::string_view last = rest.substr(cut);
  bool drive = platform::kWindowsPaths && cut == 0 && last.size() == 2 && last[1] == ':';
  // A share's root ("\\server\share") has no last component either.
  bool share_root = platform::kWindowsPaths && rest.size() > 2 && is_path_separator(rest[0]) &&
                    is_path_separator(rest[1]) &&
                    std::count_if(rest.begin() + 2, rest.end(), is_path_separator) == 1;
  if (last.empty() || last == "." || last == ".." || drive || share_root) return whole;
  return std::string(last);
}

FolderNode scan_tree(std::string_view path, uint32_t depth, uint32_t keep_depth, size_t most,
                     Deadline& deadline) {
  return ParallelScan(Limits{keep_depth, most}, deadline, 1).run(path, depth);
}

FolderNode scan_tree_parallel(std::string_view path, uint32_t keep_depth, size_t most,
                              Deadline& deadline, unsigned threads) {
  return ParallelScan(Limits{keep_depth, most}, deadline, threads).run(path, 0);
}

unsigned scan_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMostThreads);
}

// "/" and "C:\\" keep their separator.
constexpr size_t kShortestRoot = platform::kWindowsPaths ? 3 : 1;

std::string not_a_full_path_text() {
  return "Pick a full folder path, like " + std::string(platform::kSystemWords.full_path) + ".";
}

Result<Json> scan_folder(const std::string& path, const std::atomic<bool>* caller_gone) {
  if (!platform::is_absolute_path(path)) return err(not_a_full_path_text());
  const auto start = std::chrono::steady_clock::now();
  Deadline deadline(start + kMapDeadline);
  deadline.caller_gone = caller_gone;
  FolderNode root;
  // The place the user named, as the system resolves it (a link to a folder
  // on another disk maps that folder); links met inside the walk are never
  // followed.
  std::string_view own = path;
  while (own.size() > kShortestRoot && is_path_separator(own.back())) own.remove_suffix(1);
  auto info = platform::named_place_info(own);
  // A map of nothing would read as an empty file.
  if (!info) return err(std::string(kNothingThere));
  if (info->kind == EntryKind::folder) {
    root = scan_tree_parallel(path, kMapKeepDepth, kMapMostChildren, deadline, scan_threads());
  } else {
    uint64_t size = listed_size(info->size, info->attributes);
    root = file_entry(lossy_utf8(own), node_name(own), size);
  }
  auto took = std::chrono::steady_clock::now() - start;
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  return Json{{"millis", static_cast<uint64_t>(std::max<int64_t>(millis, 0))},
              {"root", folder_node_to_value(root)},
              {"truncated", deadline.truncated.load()}};
}

Json folder_node_to_value(const FolderNode& node) {
  Json children = Json::array();
  for (const FolderNode& child : node.children) children.push_back(folder_node_to_value(child));
  return Json{{"children", std::move(children)},
              {"denied", node.denied},
              {"files", node.files},
              {"is_dir", node.is_dir},
              {"name", node.name},
              {"path", node.path},
              {"size", node.size}};
}

}  // namespace trovik::storage
