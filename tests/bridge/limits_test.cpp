// What one client, or a flood of them, can hold of the bridge: connections, descriptors, answers not taken.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "util/fd_limit.h"
#include "util/format.h"
#include "watcher/store.h"

using namespace crest;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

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

  tcp::socket open_socket(int receive_buffer = 0) {
    tcp::socket s(io_);
    s.open(tcp::v4());
    if (receive_buffer) s.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    return s;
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
