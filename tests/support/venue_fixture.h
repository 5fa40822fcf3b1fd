#pragma once
// Base fixture for adapter tests against a loopback TLS venue: a fake clock, the server, and endpoints that
// send the venue's requests to the server.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "broker/broker.h"
#include "broker/records.h"
#include "broker/venue_http.h"
#include "net/endpoints.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/run.h"
#include "support/test_ca.h"

namespace crest::test {

class VenueFixture : public ::testing::Test {
 protected:
  VenueFixture(std::string_view venue_id, std::int64_t now_ms) : clock_(now_ms) {
    endpoints_.urls[std::string(venue_id)] = server_.base_url();
    endpoints_.extra_ca_pem = TestCa::get().ca_pem();
  }

  // A client of the server that gives up after 300 ms, for transport failures.
  Result<broker::venue::VenueHttp> short_timeout_http() const {
    return broker::venue::VenueHttp::create(
        net::HttpClientOptions{.timeout = std::chrono::milliseconds(300), .extra_ca_pem = TestCa::get().ca_pem()},
        server_.base_url());
  }

  // Serves one failing reply to a ticker fetch, then to a book fetch (which goes through the simdjson reader
  // and must word it the same). `error` is the exact text, or a prefix when it ends in "parse: ", where the
  // ticker's text also ends with the body. Wrap in ASSERT_NO_FATAL_FAILURE.
  void expect_reply_failure(broker::Broker& b, const Reply& reply, const std::string& error, const std::string& pair) {
    bool parse = error.ends_with("parse: ");
    server_.push(reply);
    auto t = run(b.fetch_ticker(pair));
    ASSERT_FALSE(t) << error;
    if (parse) {
      EXPECT_TRUE(t.error().starts_with(error)) << t.error();
      EXPECT_TRUE(t.error().ends_with(" — body: " + reply.body)) << t.error();
    } else {
      EXPECT_EQ(t.error(), error);
    }
    server_.push(reply);
    auto book = run(b.fetch_order_book(pair));
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().substr(0, error.size()), error) << book.error();
  }

  // An order or a close made with this last look fails with "held back" before a byte of it is written.
  static broker::LastLook held_back() {
    return []() -> std::optional<std::string> { return std::string("held back"); };
  }
  // `call(look)` gives the order's or close's task: with held_back() it fails with that text, and the server
  // gets no request but the `reads` the adapter makes before its write.
  template <class Call>
  void expect_held_back(Call call, std::size_t reads = 0) {
    const auto before = server_.request_count();
    auto r = run(call(held_back()));
    ASSERT_FALSE(r) << "sent";
    EXPECT_EQ(r.error(), "held back");
    EXPECT_EQ(server_.request_count(), before + reads);
  }

  ScopedFakeClock clock_;
  HttpServer server_{{.tls = true}};
  net::Endpoints endpoints_;
};

// What an order-book reader's summary should hold: best prices, spread and the side totals.
struct BookSummary {
  std::optional<double> best_bid, best_ask, spread, spread_pct;
  std::string_view total_bid, total_ask;
};

inline void expect_book_summary(const broker::OrderBook& book, const BookSummary& want, std::string_view context) {
  EXPECT_EQ(book.best_bid, want.best_bid) << context;
  EXPECT_EQ(book.best_ask, want.best_ask) << context;
  EXPECT_EQ(book.spread, want.spread) << context;
  EXPECT_EQ(book.spread_pct, want.spread_pct) << context;
  EXPECT_EQ(book.total_bid_qty, want.total_bid) << context;
  EXPECT_EQ(book.total_ask_qty, want.total_ask) << context;
}

}  // namespace crest::test
