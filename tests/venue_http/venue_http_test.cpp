#include "broker/venue_http.h"

#include <string>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/peak_memory.h"
#include "support/run.h"
#include "support/test_ca.h"

namespace crest::broker::venue {
namespace {

using test::Reply;

Result<Json> result_member(Json&& reply) {
  if (reply.is_object() && reply.contains("error")) return fail("Ex error: " + reply["error"].dump());
  return reply.is_object() && reply.contains("result") ? reply["result"] : Json(nullptr);
}

constexpr Policy kPlain{.venue = "Ex"};
constexpr Policy kEnvelope{.venue = "Ex", .envelope = result_member};
constexpr Policy kNullOnEmpty{.venue = "Ex", .empty_body = EmptyBody::Null};
constexpr Policy kRetrying{.venue = "Ex", .retries_on_429 = 3};

class Pipeline : public ::testing::Test {
 protected:
  Pipeline() {
    auto http = VenueHttp::create(net::HttpClientOptions{.extra_ca_pem = test::TestCa::get().ca_pem()}, server_.base_url() + "/");
    EXPECT_TRUE(http) << http.error();
    http_.emplace(std::move(*http));
    http_->set_sleeper([this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      waits_.push_back(d.count());
      co_return;
    });
  }

  RequestFn get(std::string path) {
    return [this, path] {
      ++builds_;
      return Result<net::HttpRequest>(net::HttpRequest{.url = http_->base_url() + path});
    };
  }

  Result<Json> json(const Policy& p, std::string path = "/x") { return test::run(http_->json(p, get(path))); }

  test::HttpServer server_{{.tls = true}};
  std::optional<VenueHttp> http_;
  std::vector<long> waits_;
  int builds_ = 0;
};

TEST_F(Pipeline, ChecksRunInOrderAndNameTheVenue) {
  struct Case {
    const Policy* policy;
    Reply reply;
    Result<Json> want;
  };
  const Case cases[] = {
      {&kPlain, Reply::json(200, R"({"a":1})"), Json::parse(R"({"a":1})")},
      {&kEnvelope, Reply::json(200, R"({"result":[1]})"), Json::parse("[1]")},
      {&kEnvelope, Reply::json(200, R"({})"), Json(nullptr)},
      {&kEnvelope, Reply::json(200, R"({"error":"no"})"), fail(R"(Ex error: "no")")},
      // The status is judged before the envelope, whatever the body holds.
      {&kEnvelope, Reply::json(503, R"({"result":1})"), fail(R"(Ex HTTP 503 Service Unavailable: {"result":1})")},
      {&kPlain, Reply::text(520, "x"), fail("Ex HTTP 520 <unknown status code>: x")},
      {&kNullOnEmpty, Reply::text(204, ""), Json(nullptr)},
  };
  for (const auto& c : cases) {
    server_.push(c.reply);
    EXPECT_EQ(json(*c.policy), c.want) << c.reply.body;
  }
  for (std::string_view body : {"", "<html>", R"({"a":[1,2)"}) {
    server_.push(Reply::text(200, std::string(body)));
    auto r = json(kPlain);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Ex response parse: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(util::format(" — body: {}", body))) << r.error();
    EXPECT_EQ(r.error(), parse_error_text(kPlain, json_reader_error(body), body));
  }
}

TEST_F(Pipeline, RetriesA429WithAFreshRequestAndDoublingWaits) {
  for (int i = 0; i < 3; ++i) server_.push(Reply::text(429, "slow down"));
  server_.push(Reply::json(200, "[]"));
  EXPECT_EQ(json(kRetrying), Json::array());
  EXPECT_EQ(builds_, 4);
  EXPECT_EQ(waits_, (std::vector<long>{400, 800, 1600}));

  waits_.clear();
  for (int i = 0; i < 4; ++i) server_.push(Reply::text(429, "body " + std::to_string(i)));
  EXPECT_EQ(json(kRetrying), Result<Json>(fail("Ex HTTP 429 Too Many Requests: body 3")));
  EXPECT_EQ(waits_.size(), 3u);

  server_.push(Reply::text(429, "once"));
  EXPECT_EQ(json(kPlain), Result<Json>(fail("Ex HTTP 429 Too Many Requests: once")));
}

TEST_F(Pipeline, ABuildFailureSendsNothing) {
  auto r = test::run(http_->json(kPlain, [] { return Result<net::HttpRequest>(fail("bad secret")); }));
  EXPECT_EQ(r, Result<Json>(fail("bad secret")));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Pipeline, FastReadsShareTheParseText) {
  for (std::string body : {"<html>", R"({"data":[[1,2],)", R"({"data":[1,2]]})"}) {
    auto r = read_fast<int>(kPlain, body, [](simdjson::ondemand::document& doc, int& n) {
      simdjson::ondemand::array arr;
      if (auto err = doc["data"].get_array().get(arr)) return err;
      for (auto v : arr) {
        if (v.error()) return v.error();
        ++n;
      }
      return simdjson::SUCCESS;
    });
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), parse_error_text(kPlain, json_reader_error(body), body));
  }
  std::string empty;
  EXPECT_EQ(read_fast<int>(kNullOnEmpty, empty, [](auto&, int& n) { n = 5; return simdjson::SUCCESS; }), 0);
}

TEST(VenueText, PercentEncodingAndQueries) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode(" /+&=?%"), "%20%2F%2B%26%3D%3F%25");
  EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(query_string({{"instId", "BTC-USDT"}, {"q", "a b"}}), "instId=BTC-USDT&q=a%20b");
  EXPECT_EQ(query_string({}), "");
}

TEST(VenueText, TrimUpper) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  btc-usd\t", "BTC-USD"},
      {"\u00a0eth\u2003", "ETH"},
      {"stra\u00dfe", "STRASSE"},
      {"i", "I"},  // the root locale, never the Turkish dotted capital
      {"\u00e9th", "\u00c9TH"},
      {" \u3000 ", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(trim_upper(in), out) << in;
}

TEST(DeepReplies, AreReadInLittleMoreMemoryThanTheBody) {
  const std::string depth_text =
      "parse error at line 1, column 128: syntax error while parsing value - nesting deeper than 127 levels";
  struct Case {
    std::string body;
    std::size_t deep_at;  // where the first level past the limit opens
  };
  const Case cases[] = {
      {std::string(4 << 20, '['), 127},                                                          // cut short
      {"{\"data\": " + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}", 135},  // whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 12));
    std::string at = "column " + std::to_string(c.deep_at + 1) + ":";
    std::size_t before = test::reset_peak();
    auto tree = parse_reply(kEnvelope, c.body);
    ASSERT_FALSE(tree);
    EXPECT_TRUE(tree.error().starts_with("Ex response parse: parse error at line 1, " + at)) << tree.error().substr(0, 200);
    EXPECT_TRUE(tree.error().find("nesting deeper than 127 levels — body: ") != std::string::npos);
    std::string body = c.body;
    auto fast = read_fast<int>(kPlain, body, [](simdjson::ondemand::document&, int&) { return simdjson::SUCCESS; });
    if (!fast) EXPECT_EQ(fast.error(), tree.error());
    // The texts hold the body; beyond them, a few bytes per byte of body at most.
    EXPECT_LT(test::peak_bytes() - before, 12 * c.body.size()) << (test::peak_bytes() - before) / (1 << 20) << " MiB";
  }
  EXPECT_EQ(json_reader_error(std::string(200, '[')), depth_text);
}

}  // namespace
}  // namespace crest::broker::venue
