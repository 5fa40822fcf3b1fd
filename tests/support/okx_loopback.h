#pragma once
// A loopback OKX venue for the order paths, reached through the real OKX adapter: while an OkxLoopback
// lives, every OKX adapter the core builds talks to it. It serves tickers (and one-level books at them) by
// instrument, one balance and the open positions, records every order and position close, reports each
// placed order filled, and runs `during_read` inside every ticker, book, balance and position read, while
// the caller waits for the reply.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "json/codec.h"
#include "net/endpoints.h"
#include "support/http_server.h"

namespace crest::test {

class OkxLoopback {
 public:
  OkxLoopback();
  ~OkxLoopback();
  OkxLoopback(const OkxLoopback&) = delete;
  OkxLoopback& operator=(const OkxLoopback&) = delete;

  void ticker(const std::string& inst_id, double ask, double bid, double last);
  void balance(const std::string& currency, double available);
  void positions(Json data);  // the reply's `data` list
  // Run inside each read; set before the reads start.
  std::function<void(const Request&)> during_read;

  std::vector<Json> orders() const;  // bodies of the order requests, in order
  std::vector<Json> closes() const;  // bodies of the position closes
  const net::Endpoints& endpoints() const { return endpoints_; }

 private:
  Reply answer(const Request& r);
  mutable std::mutex mu_;
  std::map<std::string, Json> tickers_;
  std::map<std::string, double> balances_;
  Json positions_ = Json::array();
  std::vector<Json> orders_, closes_;
  net::Endpoints endpoints_;
  HttpServer server_{{.tls = true}};
};

}  // namespace crest::test
