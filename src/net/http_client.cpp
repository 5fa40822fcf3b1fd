#include "net/http_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

#include "net/tls.h"
#include "net/url_parts.h"
#include "util/format.h"

namespace crest::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// An idle connection older than this is likely closed by the far side already.
constexpr auto kIdleLifetime = std::chrono::seconds(90);

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// Checks a header list; the error names the header but never shows its value.
std::optional<std::string> check_headers(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    if (!is_token(h.name)) return std::string("invalid header name");
    if (!valid_header_value(h.value)) return util::format("failed to parse header value of {}", h.name);
  }
  return std::nullopt;
}

// --- connections and the per-context pool -------------------------------------------------

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One connection; all its I/O runs on its own strand, so the stream's timer and the request never race.
struct Conn {
  asio::any_io_executor strand;
  std::optional<beast::tcp_stream> plain;
  std::optional<TlsStream> tls;
  Clock::time_point idle_since{};

  beast::tcp_stream& tcp() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

  // The stale check, a non-blocking peek before anything is written: an idle connection the server has
  // closed reads as end of stream. Unasked bytes (a 408 before the close, a TLS close_notify) mean the
  // server is done with it too; only a quiet socket is reused, since a request is never sent twice.
  bool looks_alive() {
    int fd = tcp().socket().native_handle();
    if (fd < 0) return false;
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
};

struct PoolKey {
  std::uint64_t client;
  std::string origin;  // scheme://host:port
  auto operator<=>(const PoolKey&) const = default;
};

// Idle connections of one io_context. Lives in a service of that context so the sockets never outlive it.
class PoolState {
 public:
  std::unique_ptr<Conn> take(const PoolKey& key) {
    std::vector<std::unique_ptr<Conn>> dropped;
    std::unique_ptr<Conn> found;
    {
      std::lock_guard lock(mu_);
      auto it = idle_.find(key);
      if (it == idle_.end()) return nullptr;
      auto& list = it->second;
      auto now = Clock::now();
      while (!list.empty()) {
        auto c = std::move(list.back());
        list.pop_back();
        if (now - c->idle_since < kIdleLifetime && c->looks_alive()) {
          found = std::move(c);
          break;
        }
        dropped.push_back(std::move(c));
      }
      if (list.empty()) idle_.erase(it);
    }
    return found;
  }

  // Keeps the connection unless the pool is full or the context is going away.
  void put(const PoolKey& key, std::unique_ptr<Conn> conn, std::size_t max) {
    std::unique_ptr<Conn> dropped;
    std::lock_guard lock(mu_);
    if (closed_) {
      dropped = std::move(conn);
      return;
    }
    auto& list = idle_[key];
    conn->idle_since = Clock::now();
    list.push_back(std::move(conn));
    if (list.size() > max) {
      dropped = std::move(list.front());
      list.pop_front();
    }
  }

  void purge(std::uint64_t client) {
    std::vector<std::unique_ptr<Conn>> dropped;
    std::lock_guard lock(mu_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->first.client == client) {
        for (auto& c : it->second) dropped.push_back(std::move(c));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void close_all() {
    std::map<PoolKey, std::deque<std::unique_ptr<Conn>>> dropped;
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(idle_);
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::map<PoolKey, std::deque<std::unique_ptr<Conn>>> idle_;
};

class PoolService : public asio::execution_context::service {
 public:
  using key_type = PoolService;
  static asio::execution_context::id id;
  explicit PoolService(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), state(std::make_shared<PoolState>()) {}
  std::shared_ptr<PoolState> state;

 private:
  void shutdown() override { state->close_all(); }
};
asio::execution_context::id PoolService::id;

// --- requests ----------------------------------------------------------------------------

struct Target {
  bool tls = false;
  std::string host;         // name or address, without brackets
  bool host_is_ip = false;
  std::uint16_t port = 0;
  std::string host_header;  // as written in the URL, with the port when it is not the default
  std::string origin;
};

struct Prepared {
  Target target;
  http::request<http::string_body> req;
  bool head = false;
  std::size_t body_limit = kDefaultBodyLimit;
  std::string url;  // as given, for error texts
  LastLook last_look;
};

struct Attempt {
  std::expected<HttpResponse, HttpError> result;
  bool reusable = false;
};

std::string cause_of(const error_code& ec, std::size_t body_limit = kDefaultBodyLimit) {
  if (ec == beast::error::timeout) return "operation timed out";
  if (ec == http::error::end_of_stream) return "connection closed before a reply";
  if (ec == http::error::partial_message || ec == ssl::error::stream_truncated)
    return "connection closed before the message was complete";
  if (ec == http::error::body_limit) return util::format("body larger than {} bytes", body_limit);
  if (ec == http::error::header_limit) return "reply headers too large";
  return ec.message();
}

class Client final : public HttpClient, public std::enable_shared_from_this<Client> {
 public:
  Client(HttpClientOptions options, std::shared_ptr<ssl::context> tls)
      : options_(std::move(options)), tls_(std::move(tls)) {}

  ~Client() override {
    for (auto& w : pools_)
      if (auto p = w.lock()) p->purge(id_);
  }

  asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) override {
    auto self = shared_from_this();
    auto prepared = prepare(std::move(request));
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto p = std::make_shared<Prepared>(std::move(*prepared));
    const auto deadline = Clock::now() + options_.timeout;

    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<PoolState> pool;
    if (options_.pool_idle_per_host > 0) pool = pool_for(ex);
    PoolKey key{id_, p->target.origin};

    // One attempt only: once bytes of the request may have reached the server, sending it again could
    // place an order twice. A dead pooled connection is dropped by the stale check in take() instead.
    std::unique_ptr<Conn> conn = pool ? pool->take(key) : nullptr;
    const bool reused = conn != nullptr;
    if (!conn) conn = fresh_conn(ex, p->target.tls);
    Attempt a = co_await asio::co_spawn(conn->strand, self->attempt(*conn, p, deadline, !reused),
                                        asio::use_awaitable);
    if (a.result && a.reusable && pool) pool->put(key, std::move(conn), options_.pool_idle_per_host);
    co_return std::move(a.result);
  }

  const HttpClientOptions& options() const { return options_; }

 private:
  HttpError error(HttpErrorKind kind, const Prepared& p, std::string cause) const {
    return HttpError{kind, p.url, std::move(cause)};
  }

  std::expected<Prepared, HttpError> prepare(HttpRequest request) const {
    auto builder = [&](std::string cause) { return std::unexpected(HttpError{HttpErrorKind::Builder, request.url, std::move(cause)}); };
    auto parts = url_parts(request.url, boost::urls::scheme::https, boost::urls::scheme::http);
    if (!parts) return builder(parts.error());
    Target t;
    t.tls = parts->tls;
    t.host = parts->host;
    t.host_is_ip = parts->host_is_ip;
    t.port = parts->port;
    t.host_header = parts->host_header;
    if (!t.tls && !options_.allow_plain_http && !parts->loopback) return builder("plain http is refused");
    t.origin = util::format("{}://{}:{}", t.tls ? "https" : "http", lower(t.host), t.port);

    if (!is_token(request.method)) return builder("invalid method");
    if (auto bad = check_headers(request.headers)) return builder(*bad);

    Prepared p;
    p.url = request.url;
    p.head = request.method == "HEAD";
    p.body_limit = request.body_limit;
    p.last_look = std::move(request.last_look);
    std::string target = std::move(parts->target);
    p.req.method_string(request.method);
    p.req.target(target);
    p.req.version(11);

    auto given = [&](std::string_view name) {
      return std::any_of(request.headers.begin(), request.headers.end(), [&](const Header& h) { return ieq(h.name, name); });
    };
    auto& f = p.req.base();
    if (!given("Host") && !std::any_of(options_.default_headers.begin(), options_.default_headers.end(),
                                       [](const Header& h) { return ieq(h.name, "Host"); }))
      f.insert(http::field::host, t.host_header);
    for (const auto& h : options_.default_headers)
      if (!given(h.name)) f.insert(h.name, h.value);
    for (const auto& h : request.headers) f.insert(h.name, h.value);
    bool has_length = f.count(http::field::content_length) > 0 || f.count(http::field::transfer_encoding) > 0;
    bool wants_length = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                        request.method == "PATCH";
    if (!has_length && wants_length) f.insert(http::field::content_length, std::to_string(request.body.size()));
    p.req.body() = std::move(request.body);
    p.target = std::move(t);
    return p;
  }

  std::shared_ptr<PoolState> pool_for(const asio::any_io_executor& ex) {
    auto& ctx = asio::query(ex, asio::execution::context);
    auto state = asio::use_service<PoolService>(ctx).state;
    std::lock_guard lock(mu_);
    std::erase_if(pools_, [](const auto& w) { return w.expired(); });
    if (std::none_of(pools_.begin(), pools_.end(), [&](const auto& w) { return w.lock() == state; }))
      pools_.push_back(state);
    return state;
  }

  std::unique_ptr<Conn> fresh_conn(const asio::any_io_executor& ex, bool tls) const {
    auto c = std::make_unique<Conn>();
    c->strand = asio::make_strand(ex);
    if (tls) c->tls.emplace(c->strand, *tls_);
    else c->plain.emplace(c->strand);
    return c;
  }

  asio::awaitable<Attempt> attempt(Conn& conn, std::shared_ptr<Prepared> p, Clock::time_point deadline, bool fresh) {
    if (fresh) {
      auto st = co_await connect(conn, *p, deadline);
      if (!st) {
        Attempt failed{std::unexpected(std::move(st.error()))};
        co_return failed;
      }
    }
    // (no co_await inside ?: — GCC 12 miscompiles it)
    Attempt a;
    if (conn.tls) a = co_await exchange(*conn.tls, *p, deadline);
    else a = co_await exchange(*conn.plain, *p, deadline);
    conn.tcp().expires_never();
    co_return a;
  }

  asio::awaitable<std::expected<std::vector<tcp::endpoint>, HttpError>> resolve(const Prepared& p,
                                                                                Clock::time_point deadline) {
    const auto& t = p.target;
    if (t.host_is_ip) {
      error_code ec;
      auto addr = asio::ip::make_address(t.host, ec);
      if (ec) co_return std::unexpected(error(HttpErrorKind::Connect, p, ec.message()));
      co_return std::vector<tcp::endpoint>{tcp::endpoint(addr, t.port)};
    }
    auto ex = co_await asio::this_coro::executor;
    auto resolver = std::make_shared<tcp::resolver>(ex);
    asio::steady_timer timer(ex, deadline);
    timer.async_wait([resolver](error_code ec) {
      if (!ec) resolver->cancel();
    });
    auto [ec, results] = co_await resolver->async_resolve(t.host, std::to_string(t.port), use_tuple);
    timer.cancel();
    if (ec) {
      if (ec == asio::error::operation_aborted && Clock::now() >= deadline)
        co_return std::unexpected(error(HttpErrorKind::Timeout, p, "operation timed out"));
      co_return std::unexpected(error(HttpErrorKind::Connect, p, util::format("failed to resolve {}: {}", t.host, ec.message())));
    }
    std::vector<tcp::endpoint> eps;
    bool loopback_only = !t.tls && !options_.allow_plain_http;  // plain http was allowed only for loopback
    for (const auto& r : results)
      if (!loopback_only || r.endpoint().address().is_loopback()) eps.push_back(r.endpoint());
    if (eps.empty()) co_return std::unexpected(error(HttpErrorKind::Connect, p, util::format("no usable address for {}", t.host)));
    co_return eps;
  }

  asio::awaitable<std::expected<void, HttpError>> connect(Conn& conn, const Prepared& p, Clock::time_point deadline) {
    auto eps = co_await resolve(p, deadline);
    if (!eps) co_return std::unexpected(std::move(eps.error()));
    auto& tcp = conn.tcp();
    tcp.expires_at(deadline);
    auto [ec, ep] = co_await tcp.async_connect(*eps, use_tuple);
    if (ec) {
      auto kind = ec == beast::error::timeout ? HttpErrorKind::Timeout : HttpErrorKind::Connect;
      co_return std::unexpected(error(kind, p, cause_of(ec)));
    }
    error_code ignored;
    tcp.socket().set_option(tcp::no_delay(true), ignored);
    if (!conn.tls) co_return std::expected<void, HttpError>{};

    SSL* ssl = conn.tls->native_handle();
    expect_peer(ssl, p.target.host, p.target.host_is_ip);
    tcp.expires_at(deadline);
    auto [hec] = co_await conn.tls->async_handshake(ssl::stream_base::client, use_tuple);
    if (hec) {
      if (hec == beast::error::timeout) co_return std::unexpected(error(HttpErrorKind::Timeout, p, cause_of(hec)));
      co_return std::unexpected(error(HttpErrorKind::Tls, p, handshake_failure(ssl, hec)));
    }
    co_return std::expected<void, HttpError>{};
  }

  template <class Stream>
  asio::awaitable<Attempt> exchange(Stream& s, const Prepared& p, Clock::time_point deadline) {
    auto fail = [&](HttpErrorKind kind, const error_code& ec) {
      if (ec == beast::error::timeout) kind = HttpErrorKind::Timeout;
      auto e = error(kind, p, cause_of(ec, p.body_limit));
      e.over_limit = ec == http::error::body_limit;
      return Attempt{std::unexpected(std::move(e))};
    };
    auto& tcp = beast::get_lowest_layer(s);
    tcp.expires_at(deadline);
    if (p.last_look) {
      if (auto why = p.last_look()) co_return Attempt{std::unexpected(error(HttpErrorKind::Withheld, p, std::move(*why)))};
    }
    auto [wec, written] = co_await http::async_write(s, p.req, use_tuple);
    if (wec) co_return fail(HttpErrorKind::Send, wec);
    beast::flat_buffer buf;
    for (;;) {
      http::response_parser<http::string_body> parser;
      parser.body_limit(p.body_limit);
      parser.header_limit(kHeaderLimit);
      if (p.head) parser.skip(true);
      auto [hec, hn] = co_await http::async_read_header(s, buf, parser, use_tuple);
      if (hec) {
        // A declared length over the limit is refused while the header is read.
        co_return fail(hec == http::error::body_limit ? HttpErrorKind::Body : HttpErrorKind::Send, hec);
      }
      unsigned status = parser.get().result_int();
      if (status >= 100 && status < 200 && status != 101) continue;  // interim reply; the real one follows
      if (!parser.is_done()) {
        auto [bec, bn] = co_await http::async_read(s, buf, parser, use_tuple);
        if (bec == ssl::error::stream_truncated && parser.need_eof()) {
          // A body that ends with the connection: a missing TLS close_notify still ends it.
          error_code eof_ec;
          parser.put_eof(eof_ec);
          bec = eof_ec;
        }
        if (bec) co_return fail(HttpErrorKind::Body, bec);
      }
      Attempt a;
      a.reusable = parser.keep_alive() && !parser.need_eof() && buf.size() == 0;
      auto& msg = parser.get();
      HttpResponse r;
      r.status = status;
      for (const auto& field : msg) r.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
      r.body = std::move(msg.body());
      a.result = std::move(r);
      co_return a;
    }
  }

  static inline std::atomic<std::uint64_t> next_id_{1};
  const std::uint64_t id_ = next_id_++;
  HttpClientOptions options_;
  std::shared_ptr<ssl::context> tls_;
  std::mutex mu_;
  std::vector<std::weak_ptr<PoolState>> pools_;
};

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (ieq(h.name, name)) return &h.value;
  return nullptr;
}

std::string HttpError::text() const {
  switch (kind) {
    case HttpErrorKind::Builder: return "builder error";
    case HttpErrorKind::Body:
    case HttpErrorKind::Decode: return "error decoding response body";
    case HttpErrorKind::Withheld: return cause;
    default: return util::format("error sending request for url ({})", url);
  }
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  if (check_headers(options.default_headers)) return fail("builder error");
  if (options.timeout <= std::chrono::milliseconds::zero()) return fail("builder error");
  auto tls = client_tls_context(options.extra_ca_pem);
  if (!tls) return fail("builder error");
  return std::make_shared<Client>(std::move(options), std::move(*tls));
}

}  // namespace crest::net
