// The process table read from a /proc folder pass after pass. Each process's
// stat and io files stay open between passes and are read again from their
// start, which saves a path lookup and an open per file; a descriptor of a
// process that ended fails to read, so a reused id is always opened afresh.
// The io file of a process that used no processor time since the last pass
// is read only now and then (see read_slot).
// What a process refused (its io file, its texts) is remembered for as long
// as the same process keeps the same owner. The folder itself is listed again
// only when many ids were handed out since the previous pass, or the id
// counter went round; a few new ids are looked up one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/fd.h"
#include "platform/linux/proc_files.h"
#include "platform/process.h"

namespace trovik::platform::linux_files {

class ProcTable {
 public:
  // `root` is the folder to read; `most_kept` caps the descriptors kept
  // (tests give a made-up folder and a cap).
  explicit ProcTable(std::string root = "/proc", size_t most_kept = SIZE_MAX);
  ~ProcTable();
  ProcTable(const ProcTable&) = delete;
  ProcTable& operator=(const ProcTable&) = delete;

  // Every process of the folder, ordered by id.
  std::vector<ProcessEntry> list();

  // The requested texts of one process; a text that came back empty for a
  // listed process is not asked again while its owner stays the same.
  ProcessDetails details(uint32_t pid, DetailRequest what);

  // The count of processes and threads started since boot, as another reader
  // of the stat file found it just now (the sampler reads that file for the
  // processor times): the next list takes it in place of a read of its own.
  void note_fork_count(uint64_t count);

  // Closes every descriptor; later calls read without keeping any.
  void close();

  // Descriptors kept open between passes, and files opened so far.
  size_t open_descriptors() const;
  size_t opens() const;

 private:
  struct Slot;
  struct Pass;
  bool read_slot(Slot& s, Pass& pass, ProcessEntry& e);
  bool read_stat(Slot& s, Pass& pass, ProcessEntry& e);
  void read_io(Slot& s, Pass& pass, ProcessEntry& e);
  int open_file(uint32_t pid, const char* file);
  bool keep(Pass& pass);
  void close_slot(Slot& s);
  uint32_t owner(uint32_t pid) const;
  size_t descriptor_budget(size_t wanted);
  std::vector<uint32_t> list_pids();
  // The ids handed out since the last pass, when they are known: [first, last]
  // (empty when first > last).
  struct NewIds {
    bool known = false;
    uint32_t first = 0;
    uint32_t last = 0;
  };
  NewIds new_ids(char* buf, size_t size);
  std::optional<uint64_t> read_fork_count();
  void add_new_processes(NewIds ids, Pass& pass);

  mutable std::mutex mutex_;
  std::string root_;
  size_t most_kept_;
  posix::UniqueFd root_fd_;
  posix::UniqueFd uptime_fd_;
  posix::UniqueFd loadavg_fd_;
  bool own_id_space_ = false;        // the folder numbers processes as this process sees them
  std::optional<uint32_t> last_id_;  // the last id handed out, as of the last pass
  std::optional<uint64_t> forks_;    // processes and threads started since boot, as of then
  std::optional<uint64_t> noted_forks_;
  std::optional<KeptFile> stat_file_;
  unsigned unlisted_passes_ = 0;
  std::vector<Slot> slots_;  // ordered by id
  size_t held_ = 0;          // descriptors in slots_
  size_t opens_ = 0;
};

}  // namespace trovik::platform::linux_files
