#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.h"
#include "util/result.h"

namespace crest::app {

inline constexpr std::string_view kNotificationEvent = "watcher-notification";

struct NotificationHighlight {
  std::string platform;
  std::string side;  // "bid" or "ask"
  double price = 0;
  bool is_perp = false;
};

struct WatcherNotification {
  std::string title;
  std::string body;
  std::string type;  // "alert", "order", "error", "info", "rule", "dry_run"
  std::uint64_t ts = 0;
  std::optional<std::vector<NotificationHighlight>> highlights;  // key left out when absent
};

OJson notification_to_json(const WatcherNotification& n);

// The cloud event a notification type starts: "alert", "order" and "error" only (exact case).
std::optional<std::string_view> cloud_event_type(std::string_view type);

// Tells the user something happened: emits "watcher-notification" (a failed emission is dropped) and,
// for alert/order/error, starts the cloud push as a detached task. Never fails.
void watcher_notify(const AppHandle& app, std::string title, std::string body, std::string type,
                    std::optional<std::vector<NotificationHighlight>> highlights = std::nullopt);

inline void emit_notification(const AppHandle& app, std::string title, std::string body, std::string type,
                              std::optional<std::vector<NotificationHighlight>> highlights = std::nullopt) {
  watcher_notify(app, std::move(title), std::move(body), std::move(type), std::move(highlights));
}

// The cloud client installs its notification push here when it exists; until then nothing is pushed.
// The hook runs on the runtime as a detached task and must report its own failures.
using CloudPushHook = std::function<void(const AppHandle&, std::string event_type)>;
void set_cloud_push_hook(CloudPushHook hook);

}  // namespace crest::app
