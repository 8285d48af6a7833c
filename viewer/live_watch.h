// Tells the window when the client has written something it shows: the
// session index (its database or write-ahead log) or a rollout log in one
// of the folders where logs were written lately. Bursts of writes (a
// response streams many lines) become one signal, and signals come at most
// once per interval.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class QSocketNotifier;

namespace brelwick {

class LiveWatch : public QObject {
  Q_OBJECT

 public:
  // `settle`: how long after a write the signal waits for more of the same
  // burst; `interval`: the least time between two signals.
  explicit LiveWatch(QObject* parent = nullptr, std::chrono::milliseconds settle = std::chrono::milliseconds(200),
                     std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
  ~LiveWatch() override;
  LiveWatch(const LiveWatch&) = delete;
  LiveWatch& operator=(const LiveWatch&) = delete;

  // Watches `index` (the database file; its folder, for the file and its
  // write-ahead log) and the logs in `log_folders`, instead of what was
  // watched before. Folders that do not exist or cannot be watched are
  // left out; nothing is watched where the system gives no watches.
  void watch(const std::filesystem::path& index, const std::vector<std::filesystem::path>& log_folders);
  // The folders watched now.
  std::vector<std::filesystem::path> folders() const;
  // While off, writes are noticed but no signal comes of them.
  void set_enabled(bool enabled);
  bool enabled() const { return enabled_; }

 signals:
  void changed();

 private:
  void read_events();
  void note_change();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  // Each watch's folder and whether it is the index's (only the index's
  // files count there) or a log folder.
  struct Folder {
    std::filesystem::path path;
    bool index = false;
  };
  std::map<int, Folder> watches_;
  std::string index_name_;
  bool enabled_ = true;
  QTimer timer_;
  std::chrono::milliseconds settle_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_signal_{};
};

}  // namespace brelwick
