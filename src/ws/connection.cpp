#include "ws/connection.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/ws_client.h"
#include "ws/feed_time.h"
#include "ws/message.h"

namespace crest::ws {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The task's one timer: it sleeps until a deadline or until signal() (a command, the reader's news).
class Waker {
 public:
  explicit Waker(asio::any_io_executor strand) : timer_(strand) {}
  asio::awaitable<void> wait_until(SteadyClock::time_point deadline) {
    if (!signalled_) {
      timer_.expires_at(deadline);
      co_await timer_.async_wait(use_tuple);
    }
    signalled_ = false;
  }
  void signal() {
    signalled_ = true;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  bool signalled_ = false;
};

enum class End { None, Clean, Error, Shutdown };

// What the reader and the serving loop share while one connection is up.
struct Link {
  std::shared_ptr<net::WsConnection> conn;
  std::unique_ptr<FeedSession> session;
  Outbox replies;  // from the reader, sent by the serving loop
  End end = End::None;
  std::string error;
  bool reader_done = false;

  void finish(End how, std::string why = {}) {
    if (end != End::None) return;
    end = how;
    error = std::move(why);
  }
};

class Task {
 public:
  Task(std::weak_ptr<app::Host> app, std::shared_ptr<const FeedVenue> venue, FeedRegistry& registry,
       CommandReceiver rx, asio::any_io_executor strand)
      : app_(std::move(app)),
        venue_(std::move(venue)),
        registry_(registry),
        rx_(std::move(rx)),
        strand_(strand),
        waker_(std::make_shared<Waker>(strand)) {}

  asio::awaitable<void> run() {
    rx_.queue().set_waker([strand = strand_, w = std::weak_ptr<Waker>(waker_)] {
      asio::post(strand, [w] {
        if (auto s = w.lock()) s->signal();
      });
    });
    milliseconds delay = kFirstDelay;
    for (;;) {
      std::unique_ptr<FeedSession> session;
      if (venue_->prepare) {
        auto prepared = venue_->prepare();
        if (!prepared) {
          status(prepared.error().state, prepared.error().message);
          if (!co_await reconnect_wait(prepared.error().retry)) co_return;
          continue;
        }
        session = std::move(*prepared);
      }
      status("connecting");
      End end = co_await attempt(std::move(session));
      if (end == End::Shutdown) co_return;
      if (end == End::Clean) {
        status("disconnected", std::string("connection closed"));
        delay = kFirstDelay;
      } else {
        status("error", last_error_);
      }
      if (!co_await reconnect_wait(delay)) co_return;
      delay = std::min(delay * 2, kMaxDelay);
    }
  }

 private:
  void status(std::string_view state, std::optional<std::string> message = std::nullopt) {
    if (auto app = app_.lock()) emit_status(*app, venue_->platform, state, std::move(message));
  }

  // Drops every command (the counts hold them) until the deadline; false once the channel has closed.
  asio::awaitable<bool> reconnect_wait(milliseconds nominal) {
    auto deadline = SteadyClock::now() + feed_wait(nominal, "reconnect");
    for (;;) {
      while (rx_.queue().take()) {
      }
      if (rx_.queue().closed()) co_return false;
      if (SteadyClock::now() >= deadline) co_return true;
      co_await waker_->wait_until(deadline);
    }
  }

  asio::awaitable<End> attempt(std::unique_ptr<FeedSession> session) {
    std::string url;
    net::WsClientOptions options;
    {
      auto app = app_.lock();
      if (!app) co_return End::Shutdown;
      url = app->endpoints().url(venue_->endpoint, venue_->default_url);
      options.extra_ca_pem = app->endpoints().extra_ca_pem;
    }
    if (venue_->ws_ping.count() > 0) options.ping_every = feed_wait(venue_->ws_ping, "ping");
    auto opened = co_await net::WsConnection::open(strand_, url, options);
    if (!opened) {
      last_error_ = opened.error();
      co_return End::Error;
    }
    auto link = std::make_shared<Link>();
    link->conn = std::move(*opened);
    link->session = std::move(session);
    if (!link->session) co_return End::Shutdown;  // every venue has a session; none means misconfigured

    Outbox first;
    if (auto st = link->session->opening(link->conn->encrypted(), first); !st) {
      last_error_ = st.error();
      co_return End::Error;
    }
    auto counted = registry_.keys();
    if (!counted.empty()) link->session->subscribe(counted, true, first);
    for (auto& o : first) {
      auto st = co_await send(*link->conn, std::move(o));
      if (!st) {
        last_error_ = st.error();
        co_return End::Error;
      }
    }
    status("connected");

    const auto& ka = venue_->keepalive;
    auto next_ping = SteadyClock::time_point::max();
    milliseconds ping_period{0};
    if (ka) {
      ping_period = feed_wait(ka->period, "keepalive");
      next_ping = SteadyClock::now() + ping_period;
    }
    auto idle = venue_->idle_limit.count() > 0 ? feed_wait(venue_->idle_limit, "idle") : milliseconds::zero();
    asio::co_spawn(strand_, reader(link, idle), asio::detached);

    Outbox out;
    for (;;) {
      if (!co_await flush(*link, link->replies)) break;
      if (link->end != End::None) break;
      while (auto cmd = rx_.queue().take()) {
        if (cmd->kind == FeedCommand::Kind::Subscribe) link->session->subscribe(cmd->keys, false, out);
        else link->session->unsubscribe(cmd->keys, out);
        if (!co_await flush(*link, out)) break;
      }
      if (link->end != End::None) break;
      if (rx_.queue().closed()) {
        co_await link->conn->close();
        link->finish(End::Shutdown);
        break;
      }
      if (ka && SteadyClock::now() >= next_ping) {
        out.push_back(ka->frame);
        if (!co_await flush(*link, out)) break;
        next_ping += ping_period;
        if (next_ping < SteadyClock::now()) next_ping = SteadyClock::now() + ping_period;
      }
      co_await waker_->wait_until(next_ping);
    }
    // The reader holds the connection too; make it stop and wait for it before the next attempt.
    if (!link->reader_done) link->conn->abort();
    while (!link->reader_done) co_await waker_->wait_until(SteadyClock::now() + milliseconds(50));
    if (link->end == End::Error) last_error_ = link->error;
    co_return link->end;
  }

  static asio::awaitable<Status> send(net::WsConnection& conn, Outgoing o) {
    if (o.kind == Outgoing::Kind::Ping) co_return co_await conn.send_ping(std::move(o.data));
    co_return co_await conn.send_text(std::move(o.data));
  }

  // A request that cannot go out ends the connection as a clean close.
  asio::awaitable<bool> flush(Link& link, Outbox& out) {
    while (!out.empty()) {
      Outbox batch;
      batch.swap(out);
      for (auto& o : batch) {
        auto st = co_await send(*link.conn, std::move(o));
        if (!st) {
          link.finish(End::Clean);
          co_return false;
        }
      }
    }
    co_return true;
  }

  asio::awaitable<void> reader(std::shared_ptr<Link> link, milliseconds idle) {
    auto waker = waker_;
    for (;;) {
      auto frame = co_await link->conn->read(idle);
      if (link->end != End::None) break;
      if (!frame) {
        link->finish(End::Error, frame.error());
        break;
      }
      if (frame->kind == net::WsFrameKind::Close || frame->kind == net::WsFrameKind::End) {
        link->finish(End::Clean);
        break;
      }
      if (frame->kind != net::WsFrameKind::Text) continue;
      if (auto app = app_.lock()) {
        bool had = !link->replies.empty();
        link->session->on_text(*app, frame->data, link->replies);
        if (!had && !link->replies.empty()) waker->signal();
      }
    }
    link->reader_done = true;
    waker->signal();
  }

  std::weak_ptr<app::Host> app_;
  std::shared_ptr<const FeedVenue> venue_;
  FeedRegistry& registry_;
  CommandReceiver rx_;
  asio::any_io_executor strand_;
  std::shared_ptr<Waker> waker_;
  std::string last_error_;
};

}  // namespace

void start_feed_task(const app::AppHandle& app, std::shared_ptr<const FeedVenue> venue, FeedRegistry& registry,
                     CommandReceiver rx) {
  auto strand = asio::make_strand(app->executor());
  auto task = std::make_shared<Task>(app, std::move(venue), registry, std::move(rx), strand);
  asio::co_spawn(strand, [task]() -> asio::awaitable<void> { co_await task->run(); }, asio::detached);
}

}  // namespace crest::ws
