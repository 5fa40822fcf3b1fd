// soak-desk HARNESS --minutes N [--rules N] [--readers N] [--fps N]: crest-harness under a heavy desk's
// load, all on loopback, for N minutes (fractions allowed). Five venue feeds (1,000 frames/s in all by
// default, one feed cut every 20 s), 2,009 price rules polling a loopback ticker, the bridge with 10 /live
// readers, 2 pollers and a client connecting 5 times a second, and a command every 3 s. Prints a line a
// minute and, at the end, the RSS slope, descriptors, threads, the core's CPU, the command latencies, what
// each /live reader got of the tickers the core took in, and every stream that stopped flowing.
// Exit status 0 when every stream flowed in every minute and every reader got every ticker.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "json/codec.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/ws_server.h"
#include "util/format.h"
#include "util/fs.h"

using namespace crest;
using Clock = std::chrono::steady_clock;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

std::atomic<bool> g_stop{false};

struct Venue {
  const char* platform;
  const char* endpoint;
  const char* pair;
  const char* frame;  // {} is replaced by a changing price
  // The same venue symbol under the key the bridge's own feed subscribes; the items then carry that key.
  const char* alias = nullptr;
};

constexpr std::array<Venue, 5> kVenues{{
    {"okx", "okx.ws", "BTC-USDT", R"({{"arg":{{"channel":"tickers","instId":"BTC-USDT"}},"data":[{{"last":"{}"}}]}})"},
    {"kraken", "kraken.ws", "btcusd", R"({{"channel":"ticker","data":[{{"symbol":"BTC/USD","last":{}}}]}})", "BTCUSD"},
    {"coinbase", "coinbase.ws", "BTC-USD", R"({{"type":"ticker","product_id":"BTC-USD","price":"{}"}})"},
    {"cryptocom", "cryptocom.ws", "BTC_USDT",
     R"({{"result":{{"channel":"ticker","instrument_name":"BTC_USDT","data":[{{"a":"{}"}}]}}}})"},
    {"sfox_staging", "sfox_staging.ws", "btcusd", R"({{"recipient":"ticker.sfox.btcusd","payload":{{"last":{}}}}})"},
}};

// Every counter the minute lines report; each must grow in every minute for its stream to count as flowing.
struct Counters {
  std::array<std::atomic<std::uint64_t>, kVenues.size()> feed_events{};
  std::atomic<std::uint64_t> live_messages{0}, live_reconnects{0};
  std::atomic<std::uint64_t> polls_ok{0}, polls_failed{0};
  std::atomic<std::uint64_t> connects_ok{0}, connects_failed{0};
  std::atomic<std::uint64_t> commands_ok{0}, commands_failed{0};
  std::atomic<std::uint64_t> ticker_requests{0};
  std::atomic<std::uint64_t> output_lines{0};
};

// What one /live reader got: tickers per venue, rule updates, and what the core said it skipped.
struct ReaderCounts {
  std::array<std::atomic<std::uint64_t>, kVenues.size()> tickers{};
  std::atomic<std::uint64_t> rule_updates{0}, skipped{0}, notices{0};
  std::uint64_t total_tickers() const {
    std::uint64_t n = 0;
    for (const auto& t : tickers) n += t;
    return n;
  }
};

// When each command was sent, and how long each kind took to be answered.
struct CommandTimes {
  std::mutex mu;
  std::map<std::string, std::pair<std::string, Clock::time_point>> pending;  // id -> kind, sent at
  std::map<std::string, std::vector<double>> ms;                             // kind -> latencies
  bool measuring = false;
  void sent(const std::string& id, const std::string& kind) {
    std::lock_guard lock(mu);
    pending[id] = {kind, Clock::now()};
  }
  void answered(const std::string& id) {
    std::lock_guard lock(mu);
    auto it = pending.find(id);
    if (it == pending.end()) return;
    if (measuring)
      ms[it->second.first].push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second.second).count());
    pending.erase(it);
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// utime + stime of the process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat(util::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// The harness as a child: requests written to its stdin, its stdout read line by line.
class Child {
 public:
  Child(const std::string& exe, std::vector<std::string> args, const std::filesystem::path& err_log) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, err_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn failed");
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = fdopen(out[0], "r");
  }
  ~Child() { finish(std::chrono::seconds(1)); }

  pid_t pid() const { return pid_; }
  FILE* out() { return out_; }
  void send(const std::string& line) {
    std::lock_guard lock(mu_);
    if (in_ < 0) return;
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::cerr << "soak: write to harness failed\n";
  }
  // Closes stdin (the harness then stops); kills it when it has not ended within `grace`. Its exit status.
  int finish(std::chrono::seconds grace) {
    {
      std::lock_guard lock(mu_);
      if (in_ < 0) return status_;
      close(in_);
      in_ = -1;
    }
    const auto end = Clock::now() + grace;
    int st = 0;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (Clock::now() > end) {
        std::cerr << "soak: the harness did not stop within " << grace.count() << " s; killed\n";
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

 private:
  std::mutex mu_;
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
  int status_ = -1;
};

struct Sample {
  double minutes;
  double rss_mb;
  int fds;
  int threads;
};

Sample sample(pid_t pid, Clock::time_point start) {
  Sample s{std::chrono::duration<double>(Clock::now() - start).count() / 60.0, 0, 0, 0};
  std::ifstream status(util::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) s.rss_mb = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("Threads:")) s.threads = std::stoi(line.substr(8));
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(util::format("/proc/{}/fd", pid), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++s.fds;
  return s;
}

// Least-squares slope of RSS over the samples from `from` minutes on, in MB an hour.
double slope_mb_per_hour(const std::vector<Sample>& samples, double from) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& s : samples) {
    if (s.minutes < from) continue;
    n += 1;
    sx += s.minutes;
    sy += s.rss_mb;
    sxx += s.minutes * s.minutes;
    sxy += s.minutes * s.rss_mb;
  }
  const double d = n * sxx - sx * sx;
  return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d * 60.0;
}

// The text after the last `key` in the line, up to the next quote.
std::string field_after(const std::string& line, const std::string& key) {
  auto pos = line.rfind(key);
  if (pos == std::string::npos) return {};
  pos += key.size();
  return line.substr(pos, line.find('"', pos) - pos);
}

void read_output(Child& child, Counters& c, CommandTimes& times, std::string& token, std::mutex& token_mu,
                 std::string& first_error) {
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  std::array<std::string, kVenues.size()> needles;
  for (std::size_t i = 0; i < kVenues.size(); ++i)
    needles[i] = util::format(R"("platform":"{}","channel":"ticker")", kVenues[i].platform);
  while ((n = getline(&buf, &cap, child.out())) > 0) {
    std::string line(buf, static_cast<std::size_t>(n));
    ++c.output_lines;
    if (line.starts_with(R"({"event":)")) {
      for (std::size_t i = 0; i < kVenues.size(); ++i)
        if (line.find(needles[i]) != std::string::npos) ++c.feed_events[i];
      continue;
    }
    if (auto id = field_after(line, R"("id":")"); !id.empty()) times.answered(id);
    if (line.starts_with(R"({"ok":)")) {
      ++c.commands_ok;
      if (auto t = field_after(line, R"("token":")"); !t.empty()) {
        std::lock_guard lock(token_mu);
        token = t;
      }
    } else if (line.starts_with(R"({"err":)")) {
      ++c.commands_failed;
      std::lock_guard lock(token_mu);
      if (first_error.empty()) first_error = line;
    }
  }
  free(buf);
}

// Runs one asynchronous step to its end, bounded by the stream's 10 s expiry; throws when it failed.
template <class Start>
void step(boost::asio::io_context& io, boost::beast::tcp_stream& s, Start start) {
  boost::system::error_code result = boost::asio::error::timed_out;
  s.expires_after(std::chrono::seconds(10));
  start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
  io.restart();
  io.run();
  if (result) throw boost::system::system_error(result);
}

void connect(boost::asio::io_context& io, boost::beast::tcp_stream& s, std::uint16_t port) {
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
  step(io, s, [&](auto done) { s.async_connect(at, done); });
}

bool get_status(boost::asio::io_context& io, boost::beast::tcp_stream& s, const std::string& token) {
  http::request<http::empty_body> req{http::verb::get, "/status", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::authorization, "Bearer " + token);
  step(io, s, [&](auto done) { http::async_write(s, req, done); });
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  step(io, s, [&](auto done) { http::async_read(s, buf, res, done); });
  return res.result_int() == 200;
}

void sleep_unless_stopped(std::chrono::milliseconds d) {
  const auto end = Clock::now() + d;
  while (!g_stop && Clock::now() < end) std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(50)));
}

// A phone following /live: a message every 10 s at the least, else it counts a reconnect. Counts what it gets.
void live_reader(std::uint16_t port, const std::string& token, Counters& c, ReaderCounts& got) {
  Json channels = Json::array();
  for (const auto& v : kVenues) {
    Json pairs = Json::array({v.pair});
    if (v.alias) pairs.push_back(v.alias);
    channels.push_back({{"lp", v.platform}, {"pairs", pairs}});
  }
  const std::string subscribe = Json{{"type", "subscribe"}, {"channels", channels}}.dump();
  std::array<std::string, kVenues.size()> lp_keys;
  for (std::size_t i = 0; i < kVenues.size(); ++i) lp_keys[i] = util::format(R"("lp":"{}")", kVenues[i].platform);
  while (!g_stop) {
    try {
      boost::asio::io_context io;
      websocket::stream<boost::beast::tcp_stream> ws(io);
      auto& tcp = boost::beast::get_lowest_layer(ws);
      connect(io, tcp, port);
      const std::string target = "/live?token=" + token;
      step(io, tcp, [&](auto done) { ws.async_handshake("127.0.0.1", target, done); });
      step(io, tcp, [&](auto done) { ws.async_write(boost::asio::buffer(subscribe), done); });
      // From here a chain of reads without a timer each, so that the reader costs far less than the core's
      // sending; the WebSocket's own idle limit ends a connection that stays silent for 10 s.
      tcp.expires_never();
      ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(10), std::chrono::seconds(10), false});
      boost::beast::flat_buffer b;
      boost::system::error_code failed;
      struct ReadLoop {
        websocket::stream<boost::beast::tcp_stream>& ws;
        boost::beast::flat_buffer& b;
        const std::array<std::string, kVenues.size()>& lp_keys;
        Counters& c;
        ReaderCounts& got;
        boost::system::error_code& failed;
        bool first = true;
        void operator()(boost::system::error_code ec = {}, std::size_t = 0) {
          if (ec) {
            failed = ec;
            return;
          }
          if (!first) count();
          first = false;
          ws.async_read(b, std::move(*this));
        }
        void count() {
          const std::string_view m(static_cast<const char*>(b.cdata().data()), b.size());
          if (m.starts_with(R"({"ask":)")) {
            for (std::size_t i = 0; i < kVenues.size(); ++i)
              if (m.find(lp_keys[i]) != std::string_view::npos) ++got.tickers[i];
          } else if (m.starts_with(R"({"condition":)")) {
            ++got.rule_updates;
          } else if (m.starts_with(R"({"count":)")) {
            ++got.notices;
            got.skipped += std::strtoull(m.data() + 9, nullptr, 10);
          }
          b.consume(b.size());
          ++c.live_messages;
        }
      };
      ReadLoop{ws, b, lp_keys, c, got, failed}();
      // The stop flag is looked at a few times a second; it ends the connection.
      boost::asio::steady_timer watch(io);
      std::function<void(boost::system::error_code)> look = [&](boost::system::error_code) {
        if (g_stop || failed) {
          boost::system::error_code ignored;
          tcp.socket().close(ignored);
          return;
        }
        watch.expires_after(std::chrono::milliseconds(200));
        watch.async_wait(look);
      };
      look({});
      io.restart();
      io.run();
      if (!g_stop) throw boost::system::system_error(failed ? failed : boost::asio::error::eof);
    } catch (const std::exception&) {
      if (g_stop) break;
      ++c.live_reconnects;
      sleep_unless_stopped(std::chrono::seconds(1));
    }
  }
}

// A phone polling /status every 200 ms on one kept-alive connection.
void poller(std::uint16_t port, const std::string& token, Counters& c) {
  while (!g_stop) {
    try {
      boost::asio::io_context io;
      boost::beast::tcp_stream s(io);
      connect(io, s, port);
      while (!g_stop) {
        (get_status(io, s, token) ? c.polls_ok : c.polls_failed)++;
        sleep_unless_stopped(std::chrono::milliseconds(200));
      }
    } catch (const std::exception&) {
      if (g_stop) break;
      ++c.polls_failed;
      sleep_unless_stopped(std::chrono::seconds(1));
    }
  }
}

// A client that connects, asks once and leaves, 5 times a second.
void connector(std::uint16_t port, const std::string& token, Counters& c) {
  while (!g_stop) {
    try {
      boost::asio::io_context io;
      boost::beast::tcp_stream s(io);
      connect(io, s, port);
      (get_status(io, s, token) ? c.connects_ok : c.connects_failed)++;
      boost::system::error_code ignored;
      s.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    } catch (const std::exception&) {
      ++c.connects_failed;
    }
    sleep_unless_stopped(std::chrono::milliseconds(200));
  }
}

std::string rules_file(std::size_t n) {
  Json rules = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    // Nine rules on the feeds' pair give the live readers rule distances; the rest spread over 40 pairs.
    const std::string asset = i < 9 ? "BTC-USDT" : util::format("C{}-USDT", i % 40);
    rules.push_back({{"id", util::format("rule_{}", i)},
                     {"name", util::format("soak rule {}", i)},
                     {"type", "price_trigger"},
                     {"active", true},
                     {"platform", "okx"},
                     {"trigger", {{"asset", asset}, {"condition", "price_above"}, {"value", 1e12}}},
                     {"action", {{"type", "notify"}}}});
  }
  return rules.dump(2);
}

int usage() {
  std::cerr << "usage: soak-desk HARNESS --minutes N [--rules N] [--readers N] [--fps N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string harness = argv[1];
  double minutes = 0;
  long rules_count = 2009, readers = 10, fps = 1000;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    if (a == "--minutes") minutes = std::atof(v);
    else if (a == "--rules") rules_count = std::atol(v);
    else if (a == "--readers") readers = std::atol(v);
    else if (a == "--fps") fps = std::atol(v);
    else return usage();
  }
  // The nine rules on the feeds' pair need ten rules at the least; a frame per tick at the least.
  if (minutes <= 0 || rules_count < 10 || readers < 1 || fps < 100) return usage();
  signal(SIGPIPE, SIG_IGN);

  test::TempDir tmp;
  Counters c;
  std::vector<std::unique_ptr<test::WsServer>> feeds;
  Json endpoints = Json::object();
  for (const auto& v : kVenues) {
    feeds.push_back(std::make_unique<test::WsServer>(test::WsOptions{.tls = true}));
    endpoints[v.endpoint] = feeds.back()->url("/ws");
  }
  test::HttpServer tickers{{.tls = false}};
  tickers.fallback([&c](const test::Request&) {
    ++c.ticker_requests;
    return test::Reply::json(200, R"({"code":"0","data":[{"askPx":"64000.5","bidPx":"64000","last":"64000.2"}]})");
  });
  endpoints["okx"] = tickers.base_url();

  const auto data = tmp / "data";
  const auto port = free_port();
  if (!util::write_file_atomic(tmp / "endpoints.json", endpoints.dump()) ||
      !util::write_file_atomic(tmp / "ca.pem", test::TestCa::get().ca_pem()) ||
      !util::write_file_atomic(data / "settings.json",
                               util::format(R"({{"mobile_enabled":true,"mobile_port":{},"poll_ms":1000}})", port)) ||
      !util::write_file_atomic(data / "rules.json", rules_file(static_cast<std::size_t>(rules_count)))) {
    std::cerr << "soak: cannot write the data folder\n";
    return 1;
  }

  const auto err_log = tmp / "harness.err";
  Child child(harness, {data.string(), "--memory-credentials", "--endpoints", (tmp / "endpoints.json").string(), "--ca",
                        (tmp / "ca.pem").string()},
              err_log);
  std::string token, first_error;
  std::mutex token_mu;
  CommandTimes times;
  std::thread reader([&] { read_output(child, c, times, token, token_mu, first_error); });

  child.send(R"({"cmd":"save_keys","args":{"keys":{"okx_api_key":"k","okx_secret_key":"s","okx_passphrase":"p","sfox_staging":"k"}},"id":"keys"})");
  child.send(R"({"cmd":"mobile_pairing_info","id":"pair"})");
  for (const auto& v : kVenues)
    child.send(util::format(R"({{"cmd":"ws_subscribe","args":{{"platform":"{}","pairs":["{}"]}},"id":"sub"}})", v.platform, v.pair));
  for (int i = 0; i < 1200; ++i) {  // a minute at most
    {
      std::lock_guard lock(token_mu);
      if (!token.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string tok;
  {
    std::lock_guard lock(token_mu);
    tok = token;
  }
  if (tok.empty()) {
    std::cerr << "soak: no pairing token from the harness; its errors:\n" << util::read_file(err_log).value_or("") << '\n';
    g_stop = true;
    child.finish(std::chrono::seconds(10));
    reader.join();
    return 1;
  }

  const auto start = Clock::now();
  std::vector<std::thread> load;
  std::atomic<bool> feeds_stop{false};
  std::thread feed_load([&] {  // the feeds: fps / 100 frames every 10 ms over the venues, one venue cut every 20 s
    std::uint64_t tick = 0;
    auto next = Clock::now();
    auto next_drop = Clock::now() + std::chrono::seconds(20);
    std::size_t drop = 0;
    const long per_tick = fps / 100;
    while (!g_stop && !feeds_stop) {
      for (long k = 0; k < per_tick; ++k) {
        const auto i = static_cast<std::size_t>(k) % kVenues.size();
        feeds[i]->send_all(util::format(kVenues[i].frame, 64000 + static_cast<double>(tick++ % 1000) / 100.0));
      }
      if (Clock::now() >= next_drop) {
        feeds[drop++ % feeds.size()]->drop_all();
        next_drop += std::chrono::seconds(20);
      }
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<std::unique_ptr<ReaderCounts>> got;
  for (long i = 0; i < readers; ++i) {
    got.push_back(std::make_unique<ReaderCounts>());
    load.emplace_back(live_reader, port, tok, std::ref(c), std::ref(*got.back()));
  }
  for (int i = 0; i < 2; ++i) load.emplace_back(poller, port, tok, std::ref(c));
  load.emplace_back(connector, port, tok, std::ref(c));
  load.emplace_back([&] {  // a command every 3 s: reads, and a toggle that writes the rules file
    const std::array<std::string, 4> cmds{
        R"({"cmd":"list_rules","id":"c"})", R"({"cmd":"get_settings","id":"c"})",
        R"({"cmd":"toggle_rule","args":{"id":"rule_2000","active":false},"id":"c"})",
        R"({"cmd":"toggle_rule","args":{"id":"rule_2000","active":true},"id":"c"})"};
    const std::array<std::string, 4> kinds{"list_rules", "get_settings", "toggle_rule off", "toggle_rule on"};
    for (std::size_t i = 0; !g_stop; ++i) {
      const auto id = util::format("c{}", i);
      times.sent(id, kinds[i % cmds.size()]);
      auto line = cmds[i % cmds.size()];
      line.replace(line.rfind(R"("id":"c")"), 8, util::format(R"("id":"{}")", id));
      child.send(line);
      sleep_unless_stopped(std::chrono::seconds(3));
    }
  });

  // Every 10 s a sample; every minute a line and a check that each stream moved.
  std::vector<Sample> samples{sample(child.pid(), start)};
  std::map<std::string, std::uint64_t> last;
  std::map<std::string, std::vector<int>> stalled;  // stream -> minutes in which it did not move
  auto streams = [&] {
    std::map<std::string, std::uint64_t> now;
    for (std::size_t i = 0; i < kVenues.size(); ++i) now[util::format("feed {}", kVenues[i].platform)] = c.feed_events[i];
    for (std::size_t i = 0; i < kVenues.size(); ++i)
      now[util::format("reconnects {}", kVenues[i].platform)] = feeds[i]->connections();
    now["live messages"] = c.live_messages;
    now["status polls"] = c.polls_ok;
    now["connects"] = c.connects_ok;
    now["commands"] = c.commands_ok;
    now["ticker requests"] = c.ticker_requests;
    return now;
  };
  last = streams();
  std::printf("minute   rss_MB  fds threads  feed_events/min  live/min polls/min connects/min cmds ok/failed  tickers/min\n");
  const auto total = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
  // Delivery, CPU and command times are measured from the first sample on, once the readers are in.
  struct Mark {
    Clock::time_point at;
    double cpu = 0;
    std::array<std::uint64_t, kVenues.size()> feed{};
    std::vector<std::array<std::uint64_t, kVenues.size()>> tickers;
  };
  auto mark = [&] {
    Mark m{Clock::now(), cpu_seconds(child.pid()), {}, {}};
    for (std::size_t i = 0; i < kVenues.size(); ++i) m.feed[i] = c.feed_events[i];
    for (const auto& g : got) {
      m.tickers.emplace_back();
      for (std::size_t i = 0; i < kVenues.size(); ++i) m.tickers.back()[i] = g->tickers[i];
    }
    return m;
  };
  std::optional<Mark> base;
  int minute = 0;
  while (Clock::now() - start < total) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    if (!base) {
      base = mark();
      std::lock_guard lock(times.mu);
      times.measuring = true;
    }
    samples.push_back(sample(child.pid(), start));
    if (samples.back().rss_mb == 0) {
      std::cerr << "soak: the harness has gone\n";
      break;
    }
    if (samples.size() % 6 != 1) continue;
    ++minute;
    auto now = streams();
    std::uint64_t feed_sum = 0;
    for (const auto& [name, value] : now) {
      if (name.starts_with("feed ")) feed_sum += value - last[name];
      // Reconnects are counted over two minutes: each venue is cut every 100 s.
      if (name.starts_with("reconnects ") && minute % 2 == 1) continue;
      if (value == last[name] && minute > 1) stalled[name].push_back(minute);
    }
    const auto& s = samples.back();
    std::printf("%6d %8.1f %4d %7d %16lu %9lu %9lu %12lu %7lu/%-6lu %12lu\n", minute, s.rss_mb, s.fds, s.threads,
                static_cast<unsigned long>(feed_sum), static_cast<unsigned long>(now["live messages"] - last["live messages"]),
                static_cast<unsigned long>(now["status polls"] - last["status polls"]),
                static_cast<unsigned long>(now["connects"] - last["connects"]),
                static_cast<unsigned long>(now["commands"] - last["commands"]), static_cast<unsigned long>(c.commands_failed.load()),
                static_cast<unsigned long>(now["ticker requests"] - last["ticker requests"]));
    std::fflush(stdout);
    for (auto& [name, value] : now)
      if (!name.starts_with("reconnects ") || minute % 2 == 0) last[name] = value;
  }

  // The feeds stop first, so that what is on its way reaches the readers before they are counted.
  feeds_stop = true;
  feed_load.join();
  const auto sent_until = mark();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto end_mark = mark();
  g_stop = true;
  for (auto& t : load) t.join();
  const int exit_status = child.finish(std::chrono::seconds(20));
  reader.join();

  int fd_min = 1 << 30, fd_max = 0, th_min = 1 << 30, th_max = 0;
  for (const auto& s : samples) {
    if (s.minutes < 1) continue;  // start-up
    fd_min = std::min(fd_min, s.fds), fd_max = std::max(fd_max, s.fds);
    th_min = std::min(th_min, s.threads), th_max = std::max(th_max, s.threads);
  }
  const double run = samples.back().minutes;
  std::printf("\nran %.1f min of %.1f; harness exit status %d\n", run, minutes, exit_status);
  std::printf("rss: %.1f MB at 1 min, %.1f MB at the end, peak %.1f MB\n",
              [&] { for (const auto& s : samples) if (s.minutes >= 1) return s.rss_mb; return 0.0; }(),
              samples.back().rss_mb,
              [&] { double m = 0; for (const auto& s : samples) m = std::max(m, s.rss_mb); return m; }());
  const double warm = std::min(5.0, run / 4);  // start-up and the first fills of caches and records
  std::printf("rss slope: %.1f MB/h after the first %.0f min, %.1f MB/h over the second half\n",
              slope_mb_per_hour(samples, warm), warm, slope_mb_per_hour(samples, run / 2));
  std::printf("descriptors: %d..%d  threads: %d..%d\n", fd_min, fd_max, th_min, th_max);
  std::printf("commands: %lu answered, %lu failed%s%s\n", static_cast<unsigned long>(c.commands_ok.load()),
              static_cast<unsigned long>(c.commands_failed.load()), first_error.empty() ? "" : "; first: ",
              first_error.c_str());
  std::printf("live reconnects %lu, failed polls %lu, failed connects %lu, harness stderr %lu bytes\n",
              static_cast<unsigned long>(c.live_reconnects.load()), static_cast<unsigned long>(c.polls_failed.load()),
              static_cast<unsigned long>(c.connects_failed.load()),
              static_cast<unsigned long>(std::filesystem::exists(err_log) ? std::filesystem::file_size(err_log) : 0));
  std::printf("feed connections (each cut every 100 s):");
  for (std::size_t i = 0; i < kVenues.size(); ++i)
    std::printf(" %s %lu", kVenues[i].platform, static_cast<unsigned long>(feeds[i]->connections()));
  std::printf("\n");

  // Every reader subscribed to every venue's pair: it should get each ticker the core took in.
  bool delivered_all = base.has_value();
  if (base) {
    const double secs = std::chrono::duration<double>(sent_until.at - base->at).count();
    std::printf("core cpu: %.0f%% over %.0f s\n", (sent_until.cpu - base->cpu) / secs * 100, secs);
    std::uint64_t feed_total = 0;
    for (std::size_t i = 0; i < kVenues.size(); ++i) feed_total += end_mark.feed[i] - base->feed[i];
    std::vector<double> shares;
    std::uint64_t skipped = 0, notices = 0, updates = 0;
    std::printf("live delivery per venue (min over readers):");
    for (std::size_t i = 0; i < kVenues.size(); ++i) {
      double worst = 1;
      const auto in = end_mark.feed[i] - base->feed[i];
      for (std::size_t r = 0; r < got.size(); ++r)
        worst = std::min(worst, in ? static_cast<double>(end_mark.tickers[r][i] - base->tickers[r][i]) / static_cast<double>(in) : 1.0);
      std::printf(" %s %.1f%%", kVenues[i].platform, worst * 100);
    }
    std::printf("\n");
    for (std::size_t r = 0; r < got.size(); ++r) {
      std::uint64_t n = 0;
      for (std::size_t i = 0; i < kVenues.size(); ++i) n += end_mark.tickers[r][i] - base->tickers[r][i];
      shares.push_back(feed_total ? static_cast<double>(n) / static_cast<double>(feed_total) : 0.0);
      skipped += got[r]->skipped;
      notices += got[r]->notices;
      updates += got[r]->rule_updates;
    }
    const double worst = *std::min_element(shares.begin(), shares.end());
    std::printf("live delivery: %lu tickers in, per reader min %.1f%% median %.1f%%; %lu rule updates; %lu skipped in %lu notices\n",
                static_cast<unsigned long>(feed_total), worst * 100, percentile(shares, 0.5) * 100,
                static_cast<unsigned long>(updates), static_cast<unsigned long>(skipped), static_cast<unsigned long>(notices));
    // A few frames of slack for the edges of the window; anything more is a ticker lost.
    delivered_all = feed_total > 0 && worst >= 0.999;
    std::lock_guard lock(times.mu);
    std::vector<double> all;
    std::printf("command ms (p50/max):");
    for (const auto& [kind, v] : times.ms) {
      all.insert(all.end(), v.begin(), v.end());
      std::printf(" %s %.0f/%.0f;", kind.c_str(), percentile(v, 0.5), percentile(v, 1));
    }
    std::printf(" all %.0f/%.0f over %zu\n", percentile(all, 0.5), percentile(all, 1), all.size());
  }
  if (!delivered_all) std::printf("live: a reader got fewer tickers than the core took in\n");
  const bool whole = run >= minutes - 0.5 && exit_status == 0;
  if (!whole) std::printf("the harness did not run to the end\n");
  if (stalled.empty()) {
    std::printf("streams: every stream flowed in every minute\n");
    return !whole ? 4 : delivered_all ? 0 : 5;
  }
  for (const auto& [name, at] : stalled) {
    std::printf("stalled: %s in minute", name.c_str());
    for (int m : at) std::printf(" %d", m);
    std::printf("\n");
  }
  return 3;
}
