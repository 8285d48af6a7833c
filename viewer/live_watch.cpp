#include "live_watch.h"

#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace brelwick {

namespace fs = std::filesystem;

namespace {

// A folder watch reports writes to the files in it, not only entries made
// and removed: an append to a log is a modification of the log.
constexpr std::uint32_t FOLDER_EVENTS = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_ATTRIB;

}  // namespace

LiveWatch::LiveWatch(QObject* parent, std::chrono::milliseconds settle, std::chrono::milliseconds interval)
    : QObject(parent), settle_(settle), interval_(interval) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    last_signal_ = std::chrono::steady_clock::now();
    emit changed();
  });
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { read_events(); });
}

LiveWatch::~LiveWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void LiveWatch::watch(const fs::path& index, const std::vector<fs::path>& log_folders) {
  if (fd_ < 0) return;
  for (const auto& [wd, folder] : watches_) ::inotify_rm_watch(fd_, wd);
  watches_.clear();
  index_name_ = index.filename().string();
  const auto add = [this](const fs::path& folder, bool is_index) {
    if (folder.empty()) return;
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), FOLDER_EVENTS | IN_ONLYDIR);
    if (wd < 0) return;
    // The same folder twice is one watch: the index's role wins.
    Folder& known = watches_[wd];
    known.path = folder;
    known.index = known.index || is_index;
  };
  add(index.parent_path(), true);
  for (const fs::path& folder : log_folders) add(folder, false);
}

std::vector<fs::path> LiveWatch::folders() const {
  std::vector<fs::path> result;
  for (const auto& [wd, folder] : watches_) result.push_back(folder.path);
  std::sort(result.begin(), result.end());
  return result;
}

void LiveWatch::set_enabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled_) timer_.stop();
}

void LiveWatch::read_events() {
  alignas(inotify_event) char buffer[16 * 1024];
  bool relevant = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        relevant = true;
        continue;
      }
      const auto found = watches_.find(event->wd);
      if (found == watches_.end() || event->len == 0) continue;
      const std::string_view name(event->name);
      // The index's own file and its write-ahead log; the shared-memory
      // file changes when anyone, this viewer included, reads.
      if (found->second.index && name.starts_with(index_name_) && !name.ends_with("-shm")) relevant = true;
      // A log, in either form, in a log folder; the index's folder may hold
      // other files of the client's that say nothing about usage.
      if (!found->second.index || name.starts_with("rollout-"))
        relevant = relevant || name.ends_with(".jsonl") || name.ends_with(".jsonl.zst");
    }
  }
  if (relevant && enabled_) note_change();
}

void LiveWatch::note_change() {
  if (timer_.isActive()) return;
  const auto now = std::chrono::steady_clock::now();
  const auto since_last = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_signal_);
  const std::chrono::milliseconds wait = std::max(settle_, interval_ - since_last);
  timer_.start(wait);
}

}  // namespace brelwick
