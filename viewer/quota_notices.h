// Desktop notifications when a rate-limit window nears its limit: once per
// window and level, when a refresh first sees it at 80 % and at 95 %.
#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "client/quota.h"

namespace brelwick {

// Shows a notification on the desktop. `topic` names what it is about (the
// window), so that a later one on the same topic may take its place.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(int topic, const QString& summary, const QString& body, bool urgent) = 0;
};

// Notifications through the desktop's notification service on the session
// bus (org.freedesktop.Notifications). Without a session bus or without
// such a service nothing is shown and nothing is said; the call never waits
// for the service.
std::unique_ptr<Notifier> desktop_notifier();

// What has been said about one window: the highest level notified, and the
// reset time of the window it was said of.
struct QuotaNoticeState {
  QuotaLevel level = QuotaLevel::normal;
  std::optional<std::int64_t> resets_at;

  friend bool operator==(const QuotaNoticeState&, const QuotaNoticeState&) = default;
};

// Decides when to notify. A window notifies when a refresh sees it at a
// higher level than has been said of it (from 80 %: 接近上限, from 95 %:
// 即将用尽; straight to 95 % gives the one notification). What was said is
// forgotten when the window is another one (its reset time moved by more
// than ten minutes, or the last one's reset has passed) or its level falls
// (less is used), so a new window may notify again.
class QuotaNotices {
 public:
  // Ten minutes: a client that gives the reset as seconds from its line's
  // time states one window's reset a little differently each time.
  static constexpr std::uint64_t SAME_RESET_SECONDS = 600;

  explicit QuotaNotices(Notifier* notifier) : notifier_(notifier) {}
  void set_notifier(Notifier* notifier) { notifier_ = notifier; }

  // Looks at a snapshot as it stands at `now`; returns whether the state of
  // either window changed (so that the caller can remember it).
  bool see(const std::optional<QuotaSnapshot>& quota, std::chrono::sys_seconds now);

  // The primary window's state, then the secondary's.
  std::array<QuotaNoticeState, 2> state;

 private:
  Notifier* notifier_;
};

}  // namespace brelwick
