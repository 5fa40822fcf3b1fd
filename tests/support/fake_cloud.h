#pragma once
// A loopback cloud service: HTTPS with the test CA and its relay WebSocket on the same port, every
// request recorded. POST "/auth" answers {"session_token": session_token()}; other paths answer 200 {}
// unless scripted.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/endpoints.h"
#include "support/http_server.h"
#include "support/ws_server.h"

namespace crest::test {

class FakeCloud {
 public:
  FakeCloud();

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(relay_.port()); }
  // The test CA, for a host whose cloud requests should reach this service.
  static net::Endpoints endpoints();

  void set_session_token(std::string token);
  // The same reply to every request of this method and path.
  void on(std::string method, std::string path, Reply reply);

  std::vector<Request> requests(std::string_view path = {}) const;  // all, or those of one path
  bool wait_for(std::string_view path, std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

  WsServer& relay() { return relay_; }

 private:
  Reply answer(const Request& r);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string token_ = "session-1";
  std::map<std::pair<std::string, std::string>, Reply> scripted_;
  std::vector<Request> seen_;
  WsServer relay_;  // last: its thread calls answer()
};

}  // namespace crest::test
