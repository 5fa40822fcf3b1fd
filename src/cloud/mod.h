#pragma once
// The cloud client: the one road to the optional cloud service, its one-way messages (device reports,
// notification pushes, execute results, the sync upload) and the session-token rules they share.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "util/result.h"
#include "watcher/timing.h"

namespace crest::cloud {

inline constexpr std::string_view kSessionTokenEntry = "zorve_session_token";
inline constexpr std::string_view kNotConfigured = "cloud not configured";
// Plain http to this loopback base URL may carry the session token (tests and the harness inject it).
inline constexpr std::string_view kPlainCloudEndpoint = "cloud_plain";

struct CloudConfig {
  std::string base_url;                      // trimmed, trailing "/" removed
  std::optional<std::string> session_token;  // absent: configured but not signed in
};

// The base URL of a stored cloud_server_url, or none when it is empty or white space only.
std::optional<std::string> cloud_base_url(std::string_view stored);

// Read afresh from the settings and the credential store at every use; never fails.
std::optional<CloudConfig> load_cloud_config(const app::AppHandle& app);

// Whether this base URL may carry secrets: https, or plain http to the injected loopback address.
bool secure_base_url(const app::AppHandle& app, std::string_view base_url);

// One request to the service; failures are "cloud not configured", the HTTP client's own text, or
// "cloud HTTP {status}: {body}". A 2xx body that is not JSON answers null.
boost::asio::awaitable<Result<Json>> cloud_request(app::AppHandle app, std::string method, std::string path,
                                                   Json body);
// The same with a body already written as JSON text.
boost::asio::awaitable<Result<Json>> cloud_request_text(app::AppHandle app, std::string method, std::string path,
                                                        std::string body);

// "[cloud] {name} failed: {error}" on standard error.
void log_failure(std::string_view name, std::string_view error);

// Forgets the session token when the server address changes, so it never goes to another server; a change
// counts as a session change.
Status forget_token_if_server_changed(std::string_view old_stored, std::string_view new_stored);
// Stores the session token a sign-in gave; a session change.
Status store_session_token(std::string_view token);

// Counts changes of the server address or the session token. What was opened under an older count belongs
// to a session that has ended.
std::uint64_t session_generation();
void session_changed();

// While alive, `end` is called at every session change (on the changing thread, so it must only post).
class OnSessionChange {
 public:
  explicit OnSessionChange(std::function<void()> end);
  ~OnSessionChange();
  OnSessionChange(const OnSessionChange&) = delete;
  OnSessionChange& operator=(const OnSessionChange&) = delete;

 private:
  std::uint64_t id_;
};

// POST "/notify"; silent while not configured or not signed in.
boost::asio::awaitable<void> push_cloud_notification(app::AppHandle app, std::string event_type,
                                                     std::optional<std::string> rule_id = std::nullopt,
                                                     std::optional<std::string> lp = std::nullopt,
                                                     std::optional<std::string> pair = std::nullopt,
                                                     std::optional<double> amount = std::nullopt);

struct ExecuteResult {
  std::string request_id;
  std::string status;  // "filled", "failed", "applied"
  std::optional<double> fill_price;
  std::optional<double> fill_size;
  std::optional<std::string> error;
};
Json execute_result_body(const ExecuteResult& r);

// POST "/execute/result"; the caller waits, and learns nothing of the outcome.
boost::asio::awaitable<void> post_execute_result(app::AppHandle app, ExecuteResult result);

// The machine's local IPv4 address in dotted form, or none.
using LocalAddressFn = std::function<std::optional<std::string>()>;

// POST "/device/address" once with {local_ip, port}; ends silently without an address or sign-in.
boost::asio::awaitable<void> report_device_address(app::AppHandle app, std::uint16_t port, LocalAddressFn lookup = {});

// POST "/device/heartbeat" at once and then every 30 s after each turn; ends once the host is gone.
boost::asio::awaitable<void> run_device_heartbeat(std::weak_ptr<app::Host> app, watcher::Timing timing = {});

// PUT "/rules" with the sync document's sorted-key text. Skipped (success) while not signed in; a failed
// upload is logged and returned, so the writer can try again.
boost::asio::awaitable<Status> put_sync(app::AppHandle app, std::string sorted_doc);

// Routes "alert", "order" and "error" notifications to push_cloud_notification.
void install_cloud_push();

}  // namespace crest::cloud
