#include "commands/suggestion.h"

#include <iostream>
#include <system_error>

#include "app/credentials.h"
#include "app/text.h"
#include "net/http_client.h"
#include "util/clock.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace crest::commands {

namespace {

constexpr std::size_t kMaxChars = 2000;

// The address without its path, which holds the webhook's token.
std::string redact(std::string_view url) {
  auto scheme = url.find("://");
  auto path = scheme == std::string_view::npos ? std::string_view::npos : url.find('/', scheme + 3);
  if (path == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, path)) + "/…";
}

Result<std::string> webhook_address(const app::AppHandle& app) {
  auto configured = app->endpoints().url(kSuggestionWebhookEndpoint, "");
  if (!configured.empty()) return configured;
  auto stored = app::keychain_get(kSuggestionWebhookEntry);
  if (!stored) return fail(stored.error());
  if (!stored->has_value() || app::trim_unicode(**stored).empty())
    return fail(util::format("no webhook address is configured (credential entry {})", kSuggestionWebhookEntry));
  return std::string(app::trim_unicode(**stored));
}

}  // namespace

Status append_suggestion(const app::AppHandle& app, std::string_view text) {
  auto dir = app->data_dir();
  if (!dir) return fail(dir.error());
  if (auto st = util::create_private_dirs(*dir); !st) return st;

  OJson line = OJson::object();
  line["suggestion"] = std::string(text);
  line["ts"] = util::now_ms();
  line["version"] = kAppVersion;
  std::string bytes = line.dump() + "\n";
  return util::append_file(*dir / "suggestions.jsonl", bytes);
}

boost::asio::awaitable<app::Reply> submit_suggestion(app::AppHandle app, std::string text) {
  std::string trimmed(app::trim_unicode(text));
  if (trimmed.empty()) co_return fail("Please enter an exchange or provider name.");
  if (app::utf8_length(trimmed) > kMaxChars) co_return fail("That suggestion is too long.");

  if (auto st = append_suggestion(app, trimmed); !st)
    std::cerr << util::format("[suggestion] local append failed: {}\n", st.error());

  std::string message = util::format("\xF0\x9F\x93\xAC **New exchange/provider suggestion**\n> {}\n_ZORVE Crest v{}_", trimmed, kAppVersion);
  message = std::string(app::utf8_prefix(message, kMaxChars));

  auto address = webhook_address(app);
  if (!address) co_return fail(util::format("Couldn't reach Discord: {}", address.error()));

  net::HttpClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.extra_ca_pem = app->endpoints().extra_ca_pem;
  auto client = net::HttpClient::create(std::move(options));
  if (!client) co_return fail(client.error());

  net::HttpRequest request;
  request.method = "POST";
  request.url = *address;
  request.headers.push_back({"content-type", "application/json"});
  request.body = Json{{"content", message}}.dump();
  auto response = co_await (*client)->send(std::move(request));
  if (!response) {
    auto err = response.error();
    err.url = redact(err.url);  // never show the webhook's token
    co_return fail(util::format("Couldn't reach Discord: {}", err.text()));
  }
  if (response->status >= 200 && response->status <= 299) {
    std::cerr << util::format("[suggestion] sent to Discord: {}\n", trimmed);
    co_return app::reply_null();
  }
  co_return fail(util::format("Discord webhook failed ({}): {}", net::status_text(response->status),
                              util::repair_utf8(response->body)));
}

}  // namespace crest::commands
