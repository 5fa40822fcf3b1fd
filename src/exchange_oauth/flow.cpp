#include "exchange_oauth/flow.h"

#include <iostream>
#include <cerrno>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "app/browser.h"
#include "broker/venue_http.h"
#include "crypto/crypto.h"
#include "net/accept_backoff.h"
#include "net/http_client.h"
#include "util/format.h"
#include "util/utf8.h"

namespace crest::exchange_oauth {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kPageTemplate = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ZORVE Crest</title>
<style>
*{margin:0;padding:0;box-sizing:border-box}
body{min-height:100vh;display:flex;align-items:center;justify-content:center;background:radial-gradient(circle at 50% 28%,#142440 0%,#0A1628 62%);color:#E6ECF5;font-family:'Futura','Avenir Next',-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif}
.card{width:360px;padding:44px 36px 28px;text-align:center;background:#0F1F36;border:1px solid rgba(255,255,255,0.06);border-radius:18px;box-shadow:0 24px 70px rgba(0,0,0,0.5)}
.badge{width:46px;height:46px;margin:6px auto 16px;border-radius:50%;display:flex;align-items:center;justify-content:center;font-size:24px;font-weight:700;color:#fff;background:__ACCENT__}
h1{font-size:17px;font-weight:600}
.sub{font-size:13px;color:#8FA4BD;line-height:18px;margin-top:8px}
.fine{font-size:11px;color:#5B7FA6;margin-top:22px}
</style>
</head>
<body>
<div class="card">
<div class="badge">__ICON__</div>
<h1>__HEADING__</h1>
<p class="sub">__SUB__</p>
<p class="fine">This window is safe to close.</p>
</div>
</body>
</html>
)";

void replace_once(std::string& s, std::string_view placeholder, std::string_view value) {
  auto at = s.find(placeholder);
  if (at != std::string::npos) s.replace(at, placeholder.size(), value);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::mutex g_launcher_mu;
BrowserLauncher g_launcher;

BrowserLauncher current_launcher() {
  std::lock_guard lock(g_launcher_mu);
  return g_launcher;
}

// What one request to the listener amounts to.
struct Verdict {
  bool final = false;  // ends the wait with `outcome`
  Result<std::string> outcome = fail("");
  std::string_view status = "400 Bad Request";
  bool success_page = false;
};

Verdict judge(std::string_view target, std::string_view expected_state) {
  Verdict v;
  auto q = target.find('?');
  if (target.substr(0, q) != "/") {
    v.status = "404 Not Found";
    return v;
  }
  std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  std::optional<std::string> code, state, error;
  while (true) {
    auto amp = query.find('&');
    if (auto pair = split_query_pair(query.substr(0, amp))) {
      if (pair->first == "code") code = std::move(pair->second);
      else if (pair->first == "state") state = std::move(pair->second);
      else if (pair->first == "error") error = std::move(pair->second);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // Without a state the request is not the provider's redirect (a stray tab, a probe): keep waiting.
  if (!state) return v;
  v.final = true;
  if (!crypto::constant_time_equal(*state, expected_state))
    v.outcome = fail("OAuth state mismatch (possible CSRF) — connect aborted");
  else if (error)
    v.outcome = fail(util::format("OAuth denied/error: {}", *error));
  else if (!code)
    v.outcome = fail("no authorization code in redirect");
  else {
    v.outcome = std::move(*code);
    v.status = "200 OK";
    v.success_page = true;
  }
  return v;
}

std::string http_answer(std::string_view status, bool success) {
  std::string page = oauth_result_page(success);
  return util::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                      status, page.size(), page);
}

using Strand = asio::strand<asio::any_io_executor>;

// Local programs may open many connections to the listener; past this many the oldest is dropped, so
// they never use up the process's files before the browser's redirect arrives.
constexpr std::size_t kMaxRedirectConnections = 64;

struct Serving {
  Serving(Strand s, tcp::acceptor l, std::string st, std::chrono::milliseconds rt)
      : strand(s), listener(std::move(l)), state(std::move(st)), read_timeout(rt), deadline(s) {}
  Strand strand;
  tcp::acceptor listener;
  std::string state;
  std::chrono::milliseconds read_timeout;
  asio::steady_timer deadline;
  std::optional<Result<std::string>> result;
  bool done = false;
  std::list<std::weak_ptr<beast::tcp_stream>> open;

  void finish(Result<std::string> r) {
    if (done || result) return;
    result = std::move(r);
    deadline.cancel();
  }

  void drop_oldest() {
    open.remove_if([](const auto& w) { return w.expired(); });
    if (open.empty()) return;
    if (auto s = open.front().lock()) s->close();
    open.pop_front();
  }

  // Room for one more connection within the cap.
  void make_room() {
    open.remove_if([](const auto& w) { return w.expired(); });
    while (open.size() >= kMaxRedirectConnections) drop_oldest();
  }
};

asio::awaitable<void> answer_one(std::shared_ptr<Serving> sv, tcp::socket socket) {
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  sv->open.push_back(stream);
  stream->expires_after(sv->read_timeout);
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  auto [ec, n] = co_await http::async_read(*stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (sv->done) co_return;
  Verdict v;
  if (!ec) v = judge(parser.get().target(), sv->state);
  else if (!parser.got_some()) co_return;  // nothing arrived (a preconnect): nothing to answer
  std::string answer = http_answer(v.status, v.success_page);
  stream->expires_after(sv->read_timeout);
  auto [wec, wn] = co_await asio::async_write(*stream, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  (void)wec, (void)wn;
  beast::error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream->close();
  if (v.final) sv->finish(std::move(v.outcome));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Serving> sv) {
  while (!sv->done) {
    auto [ec, socket] = co_await sv->listener.async_accept(sv->strand, asio::as_tuple(asio::use_awaitable));
    if (sv->done) co_return;
    if (ec && net::accept_can_recover(ec)) {
      // Out of files: the oldest stalled connection goes, so the redirect can still be taken.
      if (ec.value() == EMFILE || ec.value() == ENFILE) sv->drop_oldest();
      asio::steady_timer pause(sv->strand, net::kAcceptBackoff);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (ec) {
      sv->finish(fail(ec.message()));
      co_return;
    }
    sv->make_room();
    asio::co_spawn(sv->strand, answer_one(sv, std::move(socket)), asio::detached);
  }
}

asio::awaitable<Result<std::string>> serve_on_strand(std::shared_ptr<Serving> sv, std::chrono::milliseconds wait) {
  sv->deadline.expires_after(wait);
  asio::co_spawn(sv->strand, accept_loop(sv), asio::detached);
  co_await sv->deadline.async_wait(asio::as_tuple(asio::use_awaitable));
  sv->done = true;
  beast::error_code ignored;
  sv->listener.close(ignored);
  for (auto& w : sv->open)
    if (auto s = w.lock()) s->close();
  if (sv->result) co_return std::move(*sv->result);
  co_return fail("timed out waiting for the browser sign-in");
}

// The relay gets the code as JSON; a provider's token endpoint gets the standard form.
net::HttpRequest exchange_request(const OAuthProvider& p, const std::string& relay_base, std::string_view code,
                                  std::string_view verifier, std::string_view redirect_uri) {
  net::HttpRequest req;
  req.method = "POST";
  if (p.via_relay) {
    req.url = util::format("{}/oauth/{}/exchange", relay_base, broker::venue::percent_encode(p.id));
    OJson body;
    body["code"] = code;
    body["code_verifier"] = verifier;
    body["redirect_uri"] = redirect_uri;
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = body.dump();
  } else {
    using broker::venue::percent_encode;
    req.url = p.token_url;
    req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    req.body = util::format("grant_type=authorization_code&code={}&code_verifier={}&client_id={}&redirect_uri={}",
                            percent_encode(code), percent_encode(verifier), percent_encode(p.client_id),
                            percent_encode(redirect_uri));
  }
  return req;
}

asio::awaitable<Result<TokenSet>> exchange_code(const app::AppHandle& app, const OAuthProvider& p,
                                                const std::string& relay_base, std::string_view code,
                                                std::string_view verifier, std::string_view redirect_uri,
                                                std::chrono::milliseconds timeout) {
  net::HttpClientOptions options;
  options.timeout = timeout;
  options.pool_idle_per_host = 0;
  options.extra_ca_pem = app->endpoints().extra_ca_pem;
  auto client = net::HttpClient::create(options);
  if (!client) co_return fail(std::move(client.error()));
  auto req = exchange_request(p, relay_base, code, verifier, redirect_uri);
  std::string url = req.url;
  auto res = co_await (*client)->send(std::move(req));
  if (!res) co_return fail(res.error().text());
  auto answer = read_token_response(res->body);
  if (res->status < 200 || res->status > 299) {
    // A refusal keeps the endpoint's own words; any other failing reply is never taken for tokens.
    if (answer && answer->error) co_return parse_token_response(*answer, p.scopes);
    co_return fail(net::status_error_text(res->status, url));
  }
  if (!answer) co_return fail("error decoding response body");
  co_return parse_token_response(*answer, p.scopes);
}

}  // namespace

Result<std::string> random_pkce_string(std::size_t count) {
  // Bytes at or above 198 (3 x 66) are dropped so every character is equally likely.
  constexpr unsigned kLimit = 3 * kPkceAlphabet.size();
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    auto bytes = crypto::random_bytes(count - out.size());
    if (!bytes) return fail(std::move(bytes.error()));
    for (unsigned char b : *bytes)
      if (b < kLimit && out.size() < count) out += kPkceAlphabet[b % kPkceAlphabet.size()];
  }
  return out;
}

std::string code_challenge(std::string_view verifier) { return crypto::base64url_nopad(crypto::sha256(verifier)); }

std::string authorization_url(const OAuthProvider& p, std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state) {
  using broker::venue::percent_encode;
  return util::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&code_challenge={}&code_challenge_method=S256&state={}",
      p.authorize_url, percent_encode(p.client_id), percent_encode(redirect_uri), percent_encode(p.scopes), challenge,
      state);
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return util::repair_utf8(bytes);
}

std::optional<std::pair<std::string, std::string>> split_query_pair(std::string_view piece) {
  auto eq = piece.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair{percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1))};
}

std::string oauth_result_page(bool success) {
  std::string page(kPageTemplate);
  replace_once(page, "__ACCENT__", success ? "#22C55E" : "#EF4444");
  replace_once(page, "__ICON__", success ? "&#10003;" : "&#33;");
  replace_once(page, "__HEADING__", success ? "Account connected" : "Connection didn't complete");
  replace_once(page, "__SUB__", success ? "You can close this window and return to ZORVE Crest."
                                        : "Close this window and try again from the app.");
  return page;
}

void open_browser(const std::string& url) {
  Status launched = app::check_browser_url(url);
  if (launched) launched = app::spawn_detached("xdg-open", {url});
  if (!launched)
    std::cerr << util::format("[exchange_oauth] could not open browser: {} — open manually:\n{}\n", launched.error(), url);
}

void set_browser_launcher(BrowserLauncher launcher) {
  std::lock_guard lock(g_launcher_mu);
  g_launcher = std::move(launcher);
}

asio::awaitable<Result<std::string>> serve_oauth_redirect(tcp::acceptor listener, std::string expected_state,
                                                          std::chrono::milliseconds wait,
                                                          std::chrono::milliseconds read_timeout) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto sv = std::make_shared<Serving>(strand, std::move(listener), std::move(expected_state), read_timeout);
  co_return co_await asio::co_spawn(strand, serve_on_strand(sv, wait), asio::use_awaitable);
}

asio::awaitable<Status> oauth_connect(app::AppHandle app, std::string provider_id, ConnectOptions options) {
  auto provider = find_oauth_provider(provider_id, app->endpoints());
  if (!provider) co_return fail(std::move(provider.error()));
  if (provider->client_id.empty())
    co_return fail(util::format("{}: OAuth client_id not configured yet (pending app approval)", provider->id));
  // An unusable relay address is known before the user is sent to sign in.
  std::string relay_base;
  if (provider->via_relay) {
    auto base = oauth_server_base(app);
    if (!base) co_return fail(std::move(base.error()));
    relay_base = std::move(*base);
  }

  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor listener(executor);
  boost::system::error_code ec;
  listener.open(tcp::v4(), ec);
  if (!ec) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return fail(util::format("could not bind loopback listener: {}", ec.message()));
  auto local = listener.local_endpoint(ec);
  if (ec) co_return fail(ec.message());
  std::string redirect_uri = util::format("http://127.0.0.1:{}", local.port());

  auto verifier = random_pkce_string(64);
  if (!verifier) co_return fail(std::move(verifier.error()));
  auto state = random_pkce_string(32);
  if (!state) co_return fail(std::move(state.error()));
  std::string url = authorization_url(*provider, redirect_uri, code_challenge(*verifier), *state);

  BrowserLauncher launch = options.launcher ? options.launcher : current_launcher();
  if (launch) launch(url);
  else open_browser(url);

  auto code = co_await serve_oauth_redirect(std::move(listener), *state, options.wait, options.read_timeout);
  if (!code) co_return fail(std::move(code.error()));

  auto tokens = co_await exchange_code(app, *provider, relay_base, *code, *verifier, redirect_uri,
                                       options.exchange_timeout);
  if (!tokens) co_return fail(std::move(tokens.error()));
  co_return store_oauth_tokens(provider->id, *tokens);
}

}  // namespace crest::exchange_oauth
