// What both systems share of platform/flush.h: the flush list's threads.
#include "platform/flush.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {
// Enough flushes in flight that the file system commits many files at once, few
// enough threads that they cost nothing beside the downloads.
constexpr std::size_t kThreads = 8;
// Open descriptors waiting for their flush: far below any process's limit.
constexpr std::size_t kMostWaiting = 256;
// What one thread takes at a time, and what wakes a thread while others are busy: a
// hand-over a file would cost more system calls than the file's own flush.
constexpr std::size_t kBatch = 32;
}  // namespace

struct FlushList::State {
  struct Item {
    int fd = -1;  // an open file, or none: `label` is then a closed file's path below the root
    std::string label;
    FlushedFacts* facts = nullptr;  // where an open file's facts go
  };

  fs::path root;
  std::mutex mutex;
  std::condition_variable work;   // items waiting, or the end
  std::condition_variable room;   // room for another descriptor, or every item done
  std::deque<Item> waiting;
  std::size_t idle = 0;           // threads waiting for items
  std::size_t open_fds = 0;       // descriptors waiting or in a thread's hands
  bool ending = false;
  std::optional<std::string> failure;
  std::set<fs::path::string_type> folders;
  std::vector<std::thread> threads;

  std::string failed(const std::string& label, std::error_code ec) const {
    return fmt::format("{}: {}", path_text(label.empty() ? root : root / utf8_path(label)), ec.message());
  }

  // Flushes one item's bytes (and closes its descriptor, when it has one).
  std::error_code flush_one(const Item& item) const {
    if (item.fd < 0) return flush_path(root / utf8_path(item.label));
    std::error_code ec;
    flush_and_close_all({&item.fd, 1}, {&ec, 1}, {&item.facts, 1});
    return ec;
  }

  void note(std::optional<std::string> text) {
    if (!text) return;
    const std::lock_guard lock(mutex);
    if (!failure) failure = std::move(text);
  }

  void run() {
    std::vector<Item> batch;
    std::vector<int> fds;
    std::vector<std::error_code> errors;
    std::vector<FlushedFacts*> facts;
    std::vector<fs::path> paths;
    std::vector<std::error_code> path_errors;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        ++idle;
        work.wait(lock, [&] { return !waiting.empty() || ending; });
        --idle;
        if (waiting.empty()) return;
        while (!waiting.empty() && batch.size() < kBatch) {
          batch.push_back(std::move(waiting.front()));
          waiting.pop_front();
        }
      }
      fds.clear();
      facts.clear();
      paths.clear();
      for (const Item& item : batch) {
        if (item.fd >= 0) {
          fds.push_back(item.fd);
          facts.push_back(item.facts);
        } else {
          paths.push_back(root / utf8_path(item.label));
        }
      }
      errors.assign(fds.size(), std::error_code());
      flush_and_close_all(fds, errors, facts);
      path_errors.assign(paths.size(), std::error_code());
      flush_paths_all(paths, path_errors);
      std::optional<std::string> first;
      std::size_t k = 0, j = 0;
      for (Item& item : batch) {
        const std::error_code ec = item.fd >= 0 ? errors[k++] : path_errors[j++];
        if (ec && !first) first = failed(item.label, ec);
      }
      note(std::move(first));
      {
        const std::lock_guard lock(mutex);
        open_fds -= fds.size();
      }
      room.notify_all();
      batch.clear();
    }
  }

  void push(Item item) {
    std::unique_lock lock(mutex);
    if (item.fd >= 0) {
      room.wait(lock, [&] { return open_fds < kMostWaiting; });
      ++open_fds;
    }
    waiting.push_back(std::move(item));
    // While every thread is busy, what waits is taken when one comes back; an idle
    // thread is woken for a whole batch, or when none is at work (a job of a few big
    // files keeps one busy). A thread more only when none is free and a batch waits:
    // a job of one big file starts one, a pack of thousands all of them.
    const bool batch_waits = waiting.size() >= kBatch;
    const bool wake = idle > 0 && (batch_waits || idle == threads.size());
    if (threads.empty() || (threads.size() < kThreads && idle == 0 && batch_waits)) {
      try {
        threads.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        if (threads.empty()) {
          // No thread at all: the caller's own does the flush.
          Item taken = std::move(waiting.back());
          waiting.pop_back();
          if (taken.fd >= 0) --open_fds;
          lock.unlock();
          if (const std::error_code ec = flush_one(taken)) note(failed(taken.label, ec));
          return;
        }
      }
    }
    lock.unlock();
    if (wake) work.notify_one();
  }

  // Every item flushed and every thread ended.
  void drain() {
    {
      const std::lock_guard lock(mutex);
      ending = true;
    }
    work.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
};

FlushList::FlushList(fs::path root) : state_(std::make_unique<State>()) { state_->root = std::move(root); }

FlushList::~FlushList() {
  if (state_) state_->drain();
}

void FlushList::add_open(int fd, std::string label, FlushedFacts* facts) {
  if (fd < 0) return;
  state_->push({fd, std::move(label), facts});
}

void FlushList::add_file(std::string label) { state_->push({-1, std::move(label)}); }

void FlushList::add_folder(const fs::path& folder) {
  const fs::path& root = state_->root;
  auto within_root = [&](const fs::path& p) {
    const auto& r = root.native();
    const auto& t = p.native();
    return t.size() >= r.size() && t.compare(0, r.size(), r) == 0 &&
           (t.size() == r.size() || r.empty() || fs::path::preferred_separator == t[r.size()] || t[r.size()] == '/');
  };
  const std::lock_guard lock(state_->mutex);
  // The folder and those above it that the job may have made, up to the root.
  for (fs::path p = folder; !p.empty() && within_root(p); p = p.parent_path()) {
    if (!state_->folders.insert(p.native()).second) break;  // its parents are there already
    if (p.native().size() == root.native().size() || p == p.parent_path()) break;
  }
}

tl::expected<void, std::string> FlushList::finish() {
  state_->drain();
  if (state_->failure) return tl::unexpected(*state_->failure);
  // The folders after their files: a name that reaches the disk names bytes that did.
  // They go through the threads as well, each once.
  std::set<fs::path::string_type> folders;
  {
    const std::lock_guard lock(state_->mutex);
    folders.swap(state_->folders);
    state_->ending = false;
  }
  std::optional<std::string> failed;
  std::vector<std::thread> threads;
  std::mutex m;
  auto it = folders.begin();
  auto next = [&]() -> std::optional<fs::path> {
    const std::lock_guard lock(m);
    if (it == folders.end() || failed) return std::nullopt;
    return fs::path(*it++);
  };
  auto run = [&] {
    while (auto folder = next()) {
      if (auto flushed = flush_folder(*folder); !flushed) {
        const std::lock_guard lock(m);
        if (!failed) failed = fmt::format("{}: {}", path_text(*folder), flushed.error());
      }
    }
  };
  const std::size_t count = std::min(kThreads, folders.size());
  for (std::size_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
  for (std::thread& t : threads) t.join();
  if (failed) return tl::unexpected(*failed);
  return {};
}

struct TreeFlush::State {
  explicit State(fs::path r) : root(std::move(r)), list(root) {}
  fs::path root;
  FlushList list;
  std::mutex mutex;
  // The files handed over, as the walk below the root names them.
  std::set<fs::path::string_type> added;
};

TreeFlush::TreeFlush(fs::path root) : state_(std::make_unique<State>(std::move(root))) {}

TreeFlush::~TreeFlush() = default;

void TreeFlush::add_file(const std::string& label) {
  {
    const std::lock_guard lock(state_->mutex);
    state_->added.insert(utf8_path(label).make_preferred().native());
  }
  state_->list.add_file(label);
}

tl::expected<void, std::string> TreeFlush::finish() {
  const fs::path& root = state_->root;
  FlushList& list = state_->list;
  std::error_code ec;
  list.add_folder(root);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code kind_ec;
    const auto status = it->symlink_status(kind_ec);
    if (fs::is_directory(status)) {
      list.add_folder(it->path());
    } else if (fs::is_regular_file(status)) {
      const fs::path below = it->path().lexically_relative(root);
      bool handed_over;
      {
        const std::lock_guard lock(state_->mutex);
        handed_over = state_->added.count(below.native()) != 0;
      }
      if (!handed_over) list.add_file(path_text(below));
    }
  }
  if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(root), ec.message()));
  return list.finish();
}

tl::expected<void, std::string> flush_tree(const fs::path& folder) { return TreeFlush(folder).finish(); }

}  // namespace q472
