#include "app/notify.h"

#include <mutex>

#include <boost/asio/post.hpp>

#include "app/redact.h"
#include "util/clock.h"

namespace crest::app {

namespace {
std::mutex g_hook_mu;
CloudPushHook g_hook;
}  // namespace

OJson notification_to_json(const WatcherNotification& n) {
  OJson o = OJson::object();
  o["title"] = n.title;
  o["body"] = n.body;
  o["type"] = n.type;
  o["ts"] = n.ts;
  if (n.highlights) {
    OJson list = OJson::array();
    for (const auto& h : *n.highlights) {
      OJson e = OJson::object();
      e["platform"] = h.platform;
      e["side"] = h.side;
      e["price"] = h.price;
      e["is_perp"] = h.is_perp;
      list.push_back(std::move(e));
    }
    o["highlights"] = std::move(list);
  }
  return o;
}

std::optional<std::string_view> cloud_event_type(std::string_view type) {
  if (type == "alert") return "rule_triggered";
  if (type == "order") return "trade_executed";
  if (type == "error") return "rule_error";
  return std::nullopt;
}

void set_cloud_push_hook(CloudPushHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

void watcher_notify(const AppHandle& app, std::string title, std::string body, std::string type,
                    std::optional<std::vector<NotificationHighlight>> highlights) {
  // A venue's or a model's error inside a notification may echo a key; the cloud gets the same texts.
  WatcherNotification n{redact_secrets(std::move(title)), redact_secrets(std::move(body)), std::move(type),
                        static_cast<std::uint64_t>(util::now_ms()), std::move(highlights)};
  (void)emit_json(app, kNotificationEvent, notification_to_json(n));  // a failed emission is dropped

  auto event = cloud_event_type(n.type);
  if (!event) return;
  CloudPushHook hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  // No cloud client is built yet: without a hook there is nothing to push to.
  if (!hook) return;
  boost::asio::post(app->executor(), [hook, app, ev = std::string(*event)] { hook(app, ev); });
}

}  // namespace crest::app
