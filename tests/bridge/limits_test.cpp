// What one client, or a flood of them, can hold of the bridge: connections, descriptors, answers not taken.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <limits>
#include <thread>

#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "support/command_call.h"
#include "util/fd_limit.h"
#include "util/format.h"
#include "watcher/store.h"

using namespace crest;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kRuleBody =
    R"({"name":"dip","pair":"BTC-USD","trigger":{"type":"price_below","value":100},"action":{"side":"buy","size":1}})";

TEST(BridgeLimits, CapLeavesFilesToTheRestOfTheCore) {
  struct Case {
    std::uint64_t files;
    std::size_t cap;
  };
  const Case cases[] = {
      {1024, 768}, {4352, 4096}, {1'048'576, 4096}, {std::numeric_limits<std::uint64_t>::max(), 4096}, {257, 1},
      {256, 1},    {0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::connection_cap(c.files), c.cap) << c.files;
}

TEST(BridgeLimits, SoftFileLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const auto now = util::raise_open_file_limit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(now, util::open_file_limit());
  setrlimit(RLIMIT_NOFILE, &before);
}

// Whether the server has closed the socket, looking for at most `ms`.
bool closed_by_server(tcp::socket& s, int ms) {
  pollfd p{s.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char c;
  return ::recv(s.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

class SmallBridge : public test::BridgeFixture {
 protected:
  static bridge::ServerLimits small() {
    bridge::ServerLimits l;
    l.max_connections = 4;
    l.write_time = std::chrono::milliseconds(300);
    return l;
  }
  SmallBridge() : BridgeFixture(small()) {}

  explicit SmallBridge(bridge::ServerLimits limits) : BridgeFixture(limits) {}

  // `from`: the loopback address the socket comes from, standing for another host.
  tcp::socket open_socket(int receive_buffer = 0, const char* from = "127.0.0.1") {
    tcp::socket s(io_);
    s.open(tcp::v4());
    if (receive_buffer) s.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    s.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    return s;
  }
  // The status of GET /status asked on this socket, 0 when no answer came.
  static unsigned status_on(tcp::socket& s, bool token = true) {
    return status_on(s, std::string(token ? test::kToken : ""));
  }
  static unsigned status_on(tcp::socket& s, const std::string& token) {
    namespace http = boost::beast::http;
    std::string req = "GET /status HTTP/1.1\r\nHost: h\r\n";
    if (!token.empty()) req += util::format("Authorization: Bearer {}\r\n", token);
    boost::beast::error_code ec;
    asio::write(s, asio::buffer(req + "\r\n"), ec);
    if (ec) return 0;
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res, ec);
    return ec ? 0 : res.result_int();
  }
  // Waits (bounded) until the server has closed `n` of these sockets; how many it closed.
  static int wait_closed(std::vector<tcp::socket*> socks, int n) {
    int closed = 0;
    for (int round = 0; round < 100; ++round) {
      closed = 0;
      for (auto* s : socks) closed += closed_by_server(*s, 0);
      if (closed >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return closed;
  }

  asio::io_context io_;
};

TEST_F(SmallBridge, FullTableClosesTheLongestWaitingNotTheNewcomer) {
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(open_socket());
  // The phone comes in under a flood: one more socket right after it.
  auto phone = open_socket();
  auto flood = open_socket();
  int closed = 0;
  for (int round = 0; round < 100 && closed < 2; ++round) {
    closed = closed_by_server(phone, 0);
    for (auto& s : idle) closed += closed_by_server(s, 0);
    if (closed < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(closed, 2);
  EXPECT_TRUE(closed_by_server(idle[0], 0));
  EXPECT_TRUE(closed_by_server(idle[1], 0));
  EXPECT_FALSE(closed_by_server(idle[2], 0));
  EXPECT_FALSE(closed_by_server(idle[3], 0));

  namespace http = boost::beast::http;
  asio::write(phone, asio::buffer(util::format("GET /status HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer {}\r\n\r\n",
                                               test::kToken)));
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  boost::beast::error_code ec;
  http::read(phone, buf, res, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.result_int(), 200u);
}

// The device's connection stays, idle or not, however many others come.
TEST_F(SmallBridge, AVerifiedConnectionIsNeverClosedForANewcomer) {
  auto phone = open_socket();
  ASSERT_EQ(status_on(phone), 200u);
  std::vector<tcp::socket> flood;
  for (int i = 0; i < 6; ++i) flood.push_back(open_socket());
  std::vector<tcp::socket*> all;
  for (auto& s : flood) all.push_back(&s);
  EXPECT_EQ(wait_closed(all, 3), 3);
  EXPECT_FALSE(closed_by_server(phone, 0));
  EXPECT_EQ(status_on(phone), 200u);
}

// A lost phone's connections, all verified and filling the table, end with a new token: the newly
// paired phone gets in.
TEST_F(SmallBridge, ARevokeEndsWhatTheOldTokenVerified) {
  std::vector<tcp::socket> old;
  for (int i = 0; i < 4; ++i) {
    old.push_back(open_socket());
    ASSERT_EQ(status_on(old.back()), 200u);
  }
  auto fresh = test::call_command(app_, "mobile_revoke_token", "{}");
  ASSERT_TRUE(fresh);
  const std::string token = Json::parse(*fresh).get<std::string>();
  std::vector<tcp::socket*> all;
  for (auto& s : old) all.push_back(&s);
  EXPECT_EQ(wait_closed(all, 4), 4);
  auto phone = open_socket();
  EXPECT_EQ(status_on(phone, token), 200u);
}

// A connection whose request no longer carries the token is one without it again: it makes room.
TEST_F(SmallBridge, ARequestWithoutTheTokenEndsTheVerification) {
  for (const std::string presented : {"", "tok-0123456788"}) {
    SCOPED_TRACE(presented);
    auto was_phone = open_socket();
    ASSERT_EQ(status_on(was_phone), 200u);
    ASSERT_EQ(status_on(was_phone, presented), 401u);
    std::vector<tcp::socket> flood;
    for (int i = 0; i < 4; ++i) flood.push_back(open_socket());
    EXPECT_EQ(wait_closed({&was_phone}, 1), 1);
  }
}

// A client polling without the token came first, but it is the idle ones that make room.
TEST_F(SmallBridge, FullTableClosesTheConnectionIdleLongest) {
  auto poller = open_socket();
  ASSERT_EQ(status_on(poller, false), 401u);
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(open_socket());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server takes them in first
  ASSERT_EQ(status_on(poller, false), 401u);
  auto late = open_socket();
  EXPECT_EQ(wait_closed({&idle[0]}, 1), 1);
  EXPECT_FALSE(closed_by_server(poller, 0));
  EXPECT_FALSE(closed_by_server(idle[1], 0));
  EXPECT_FALSE(closed_by_server(late, 0));
  EXPECT_EQ(status_on(poller, false), 401u);
}

// Live streams take descriptors too: they count against the cap, within their own share (1 of 4 here).
TEST_F(SmallBridge, LiveStreamsCountAgainstTheCap) {
  using Ws = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  auto open_live = [&] {
    auto ws = std::make_unique<Ws>(io_);
    boost::beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    boost::beast::websocket::response_type res;
    boost::beast::error_code ec;
    ws->handshake(res, "127.0.0.1", std::string("/live?token=") + test::kToken, ec);
    return std::pair{std::move(ws), res.result_int()};
  };
  auto [live, first] = open_live();
  ASSERT_EQ(first, 101u);
  EXPECT_EQ(open_live().second, 503u);
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(open_socket());
  EXPECT_EQ(wait_closed({&idle[0]}, 1), 1);
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(closed_by_server(idle[i], 0)) << i;
  // A stream that ends gives its place back.
  live->close(boost::beast::websocket::close_code::normal);
  unsigned again = 0;
  for (int i = 0; i < 100 && again != 101; ++i) {
    again = open_live().second;
    if (again != 101) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(again, 101u);
}

class HostShares : public SmallBridge {
 protected:
  HostShares() : SmallBridge([] {
    bridge::ServerLimits l;
    l.max_connections = 16;
    l.max_unverified_per_peer = 3;
    return l;
  }()) {}
};

TEST_F(HostShares, OneHostHoldsItsShareOfConnectionsWithoutTheToken) {
  std::vector<tcp::socket> host;
  for (int i = 0; i < 5; ++i) host.push_back(open_socket(0, "127.0.0.2"));
  auto other = open_socket(0, "127.0.0.3");
  EXPECT_EQ(wait_closed({&host[0], &host[1]}, 2), 2);
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(closed_by_server(host[i], 0)) << i;
  EXPECT_FALSE(closed_by_server(other, 0));
  auto phone = open_socket(0, "127.0.0.2");
  EXPECT_EQ(status_on(phone), 200u);
  for (int i = 0; i < 3; ++i) host.push_back(open_socket(0, "127.0.0.2"));
  EXPECT_EQ(status_on(phone), 200u);  // verified, so no longer one of the host's share
}

// A table of two, filled by clients without the token in each state that once kept them: the device is
// still let in.
class TwoSlots : public SmallBridge {
 protected:
  TwoSlots() : SmallBridge([] {
    bridge::ServerLimits l;
    l.max_connections = 2;
    return l;
  }()) {}
};

TEST_F(TwoSlots, ClientsWithoutTheTokenNeverLockTheDeviceOut) {
  struct Case {
    const char* what;
    std::function<void(tcp::socket&)> start;
  } cases[] = {
      {"a header never finished",
       [](tcp::socket& s) { asio::write(s, asio::buffer(std::string("GET /status HTTP/1.1\r\n"))); }},
      {"a body promised, never sent",
       [](tcp::socket& s) {
         asio::write(s, asio::buffer(std::string("POST /rules HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                                                 "Content-Length: 1000\r\n\r\n")));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<tcp::socket> fillers;
    for (int i = 0; i < 2; ++i) {
      fillers.push_back(open_socket(4096));
      c.start(fillers.back());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server reads what was sent
    auto phone = open_socket();
    EXPECT_EQ(status_on(phone), 200u);
    fillers.clear();
    phone.close();
  }
}

// Room for two 1,000-byte bodies held for connections without the token, together.
class BodyBudget : public SmallBridge {
 protected:
  BodyBudget() : SmallBridge([] {
    bridge::ServerLimits l;
    l.max_connections = 16;
    l.unverified_body_bytes = 2500;
    return l;
  }()) {}

  // A POST /rules without the token, its 1,000-byte body sent but for the last byte.
  static void start_body(tcp::socket& s) {
    asio::write(s, asio::buffer(util::format("POST /rules HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                                             "Content-Length: 1000\r\n\r\n{}",
                                             std::string(999, ' '))));
  }
  static boost::beast::http::response<boost::beast::http::string_body> answer(tcp::socket& s) {
    boost::beast::flat_buffer buf;
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::error_code ec;
    boost::beast::http::read(s, buf, res, ec);
    EXPECT_FALSE(ec) << ec.message();
    return res;
  }
};

// Past the budget a body without the token is refused from its header, not held; the device's bodies do
// not count, and the bodies held get the answers they always got.
TEST_F(BodyBudget, BodiesWithoutTheTokenShareOneBudget) {
  std::vector<tcp::socket> socks;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    socks.push_back(open_socket(0, from));
    start_body(socks.back());
  }
  int refused = -1;
  for (int round = 0; round < 100 && refused < 0; ++round) {
    for (int i = 0; i < 3 && refused < 0; ++i) {
      pollfd p{socks[i].native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) refused = i;
    }
    if (refused < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(refused, 0) << "every body is held";
  auto r = answer(socks[refused]);
  EXPECT_EQ(r.result_int(), 401u);
  EXPECT_FALSE(r.keep_alive());
  EXPECT_TRUE(closed_by_server(socks[refused], 2000));

  EXPECT_EQ(post("/rules", std::string(kRuleBody) + std::string(1000, ' ')).status, 200u);

  for (int i = 0; i < 3; ++i) {
    if (i == refused) continue;
    asio::write(socks[i], asio::buffer(std::string("x")));
    auto held = answer(socks[i]);
    EXPECT_EQ(held.result_int(), 400u) << i;
    EXPECT_EQ(held.body(), "Failed to parse the request body as JSON: expected value at line 1 column 1000") << i;
  }
  // Answered bodies give their bytes back.
  for (int i = 0; i < 3; ++i) {
    auto s = open_socket(0, "127.0.0.5");
    start_body(s);
    asio::write(s, asio::buffer(std::string("x")));
    EXPECT_EQ(answer(s).result_int(), 400u) << i;
  }
}

TEST_F(SmallBridge, AnswersNotTakenInTimeCloseTheConnection) {
  watcher::Rule big;
  big.id = "big";
  big.type = "price_trigger";
  big.name = std::string(512 * 1024, 'n');
  ASSERT_TRUE(watcher::upsert_rule(app_, big));
  constexpr int kAsked = 20;  // far more than the socket buffers hold
  auto s = open_socket(4096);
  std::string requests;
  for (int i = 0; i < kAsked; ++i)
    requests += util::format("GET /rules HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer {}\r\n\r\n", test::kToken);
  asio::write(s, asio::buffer(requests));
  // The client reads nothing for several write times, then everything there is.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  namespace http = boost::beast::http;
  boost::beast::flat_buffer buf;
  int answered = 0;
  for (;;) {
    http::response_parser<http::string_body> p;
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::beast::error_code ec;
    http::read(s, buf, p, ec);
    if (ec) break;
    ++answered;
  }
  EXPECT_LT(answered, kAsked);
}

}  // namespace
