#pragma once
// Base fixture for adapter tests against a loopback TLS venue: a fake clock, the server, and endpoints that
// send the venue's requests to the server.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "broker/venue_http.h"
#include "net/endpoints.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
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

  ScopedFakeClock clock_;
  HttpServer server_{{.tls = true}};
  net::Endpoints endpoints_;
};

}  // namespace crest::test
