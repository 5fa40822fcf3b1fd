#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include "support/test_ca.h"
#include "support/ws_server.h"

using namespace crest;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A plain blocking client: enough to check the server kit itself.
template <class Ws>
std::string read_text(Ws& ws) {
  beast::flat_buffer b;
  ws.read(b);
  return beast::buffers_to_string(b.data());
}

template <class Ws>
void converse(Ws& ws, test::WsServer& srv) {
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& r) { r.set("X-Test", "1"); }));
  ws.handshake("127.0.0.1:" + std::to_string(srv.port()), "/feed?x=1");
  EXPECT_EQ(read_text(ws), "hello /feed");
  ws.write(asio::buffer(std::string("ping")));
  EXPECT_EQ(read_text(ws), "echo:ping");
  ASSERT_TRUE(srv.wait_for_open(1));
  srv.send_all("pushed");
  EXPECT_EQ(read_text(ws), "pushed");
  srv.close_all();
  beast::flat_buffer b;
  beast::error_code ec;
  ws.read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);

  auto hs = srv.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/feed?x=1");
  EXPECT_EQ(*hs[0].header("x-test"), "1");
  EXPECT_EQ(srv.messages(), std::vector<std::string>{"ping"});
  EXPECT_EQ(srv.connections(), 1u);
}

void script(test::WsServer& srv) {
  srv.on_connect([](const test::Request& r) { return std::vector<std::string>{"hello " + r.path}; });
  srv.on_message([](const std::string& m) { return std::vector<std::string>{"echo:" + m}; });
}

}  // namespace

TEST(WsServer, PlainConversation) {
  test::WsServer srv;
  script(srv);
  EXPECT_EQ(srv.base_url(), "ws://127.0.0.1:" + std::to_string(srv.port()));
  asio::io_context ctx;
  websocket::stream<tcp::socket> ws(ctx);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), srv.port()});
  converse(ws, srv);
}

TEST(WsServer, TlsConversation) {
  test::WsServer srv({.tls = true});
  script(srv);
  asio::io_context ctx;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.add_certificate_authority(asio::buffer(test::TestCa::get().ca_pem()));
  tls.set_verify_mode(asio::ssl::verify_peer);
  websocket::stream<beast::ssl_stream<tcp::socket>> ws(ctx, tls);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ws.next_layer().native_handle()), "127.0.0.1");
  beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), srv.port()});
  ws.next_layer().handshake(asio::ssl::stream_base::client);
  converse(ws, srv);
}

TEST(WsServer, DropCutsWithoutCloseFrame) {
  test::WsServer srv;
  asio::io_context ctx;
  websocket::stream<tcp::socket> ws(ctx);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), srv.port()});
  ws.handshake("127.0.0.1", "/");
  ASSERT_TRUE(srv.wait_for_open(1));
  srv.drop_all();
  beast::flat_buffer b;
  beast::error_code ec;
  ws.read(b, ec);
  EXPECT_TRUE(ec);
  EXPECT_NE(ec, websocket::error::closed);
}
