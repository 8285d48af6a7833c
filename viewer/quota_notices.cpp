#include "quota_notices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

#include <map>

#include "qt_text.h"
#include "quota_text.h"

namespace brelwick {

namespace {

class DesktopNotifier : public Notifier {
 public:
  void notify(int topic, const QString& summary, const QString& body, bool urgent) override {
    // A window with no desktop behind it (tests, a headless run) has no
    // one to tell.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
    if (const QString entry = QGuiApplication::desktopFileName(); !entry.isEmpty())
      hints.insert(QStringLiteral("desktop-entry"), entry);
    const auto shown = shown_.find(topic);
    const uint replaces = shown == shown_.end() ? 0u : shown->second;
    call << QStringLiteral("Brelwick") << replaces << QString() << summary << body << QStringList() << hints
         << static_cast<int>(-1);
    // The reply, when a service gives one, names the notification, which a
    // later one on the same topic replaces; without a service the call
    // fails in the background and nothing is shown.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, topic, alive = alive_](QDBusPendingCallWatcher* done) {
                       const QDBusPendingReply<uint> reply = *done;
                       if (*alive && !reply.isError()) shown_[topic] = reply.value();
                       done->deleteLater();
                     });
  }
  ~DesktopNotifier() override { *alive_ = false; }

 private:
  std::map<int, uint> shown_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// How far apart two instants are, without overflow whatever they are.
std::uint64_t apart(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

std::unique_ptr<Notifier> desktop_notifier() { return std::make_unique<DesktopNotifier>(); }

bool QuotaNotices::see(const std::optional<QuotaSnapshot>& quota, std::chrono::sys_seconds now) {
  if (!quota) return false;
  bool changed = false;
  const std::optional<QuotaWindow>* windows[2] = {&quota->primary, &quota->secondary};
  for (int i = 0; i < 2; ++i) {
    if (!*windows[i]) continue;
    const QuotaWindow& window = **windows[i];
    QuotaNoticeState& said = state[static_cast<std::size_t>(i)];
    const QuotaNoticeState before = said;
    const bool same_window = said.resets_at && window.resets_at
                                 ? apart(*said.resets_at, *window.resets_at) <= SAME_RESET_SECONDS
                                 : said.resets_at == window.resets_at;
    if (!same_window) said.level = QuotaLevel::normal;
    said.resets_at = window.resets_at;
    // A reset that has passed shows as 0 % used, so the level falls too.
    const QuotaLevel level = quota_level(window, now);
    if (level < said.level) said.level = level;
    if (level > said.level) {
      said.level = level;
      const QString name = qtext(quota_window_name(window.window_minutes));
      const QString summary =
          name + (level == QuotaLevel::critical ? QStringLiteral("额度即将用尽") : QStringLiteral("额度接近上限"));
      if (notifier_ != nullptr)
        notifier_->notify(i, summary, qtext(quota_window_status(window, *quota, now)), level == QuotaLevel::critical);
    }
    changed = changed || !(said == before);
  }
  return changed;
}

}  // namespace brelwick
