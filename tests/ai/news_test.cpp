#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ai_fixture.h"
#include "ai/news.h"
#include "support/endless_server.h"

namespace crest {
namespace {

using test::Reply;

constexpr const char* kRss = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Wire</title>
  <item><title>Fed holds rates steady</title><link>https://example.test/a</link><pubDate>Wed, 28 Jan 2026 19:00:00 GMT</pubDate>
    <description><![CDATA[<p>The <b>Fed</b> kept rates unchanged.</p>]]></description></item>
  <item><title>Bitcoin ETF inflows jump</title><link>https://example.test/b</link><description>Record day for bitcoin funds.</description></item>
  <item><title>Oil slips</title><link>https://example.test/c</link></item>
</channel></rss>)";

constexpr const char* kAtom = R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>Desk</title>
  <entry><title>CPI release beats expectations</title><link href="https://example.test/cpi"/><updated>2026-01-14T13:30:00Z</updated>
    <summary>Inflation cooled.</summary></entry>
</feed>)";

class NewsTest : public test::AiFixture {
 protected:
  app::TrustedSource source(std::string id, std::string path, bool enabled = true) {
    return {id, id + " label", server_.url(path), "News", enabled, true};
  }
  Result<std::string> news(std::vector<app::TrustedSource> sources, std::string query,
                           std::optional<std::string> filter = std::nullopt) {
    return test::run(ai::fetch_news(app_, std::move(sources), std::move(query), std::move(filter)));
  }
};

TEST_F(NewsTest, HeadlinesThatShareWordsWithTheQueryComeFirst) {
  server_.on("GET", "/rss", Reply::text(200, kRss));
  server_.on("GET", "/atom", Reply::text(200, kAtom));
  auto r = news({source("wire", "/rss"), source("desk", "/atom"), source("off", "/off", false)}, "Bitcoin ETF approval");
  ASSERT_TRUE(r) << r.error();
  auto j = Json::parse(*r);
  EXPECT_TRUE(j["matched"].get<bool>());
  ASSERT_EQ(j["headlines"].size(), 1u);
  EXPECT_EQ(j["headlines"][0], (Json{{"source", "wire label"}, {"title", "Bitcoin ETF inflows jump"},
                                      {"link", "https://example.test/b"}, {"published", ""},
                                      {"summary", "Record day for bitcoin funds."}}));
  EXPECT_EQ(server_.request_count(), 2u);  // the disabled source is not read

  // Nothing matches: the latest headlines of every source, markup stripped.
  auto latest = Json::parse(*news({source("wire", "/rss"), source("desk", "/atom")}, "lunar eclipse"));
  EXPECT_FALSE(latest["matched"].get<bool>());
  ASSERT_EQ(latest["headlines"].size(), 4u);
  EXPECT_EQ(latest["headlines"][0]["summary"], "The Fed kept rates unchanged.");
  EXPECT_EQ(latest["headlines"][3]["link"], "https://example.test/cpi");
  EXPECT_EQ(latest["headlines"][3]["published"], "2026-01-14T13:30:00Z");
}

TEST_F(NewsTest, BrokenFeedsGiveClearErrors) {
  server_.on("GET", "/rss", Reply::text(200, kRss));
  server_.on("GET", "/html", Reply::text(200, "<html><body>hi</body></html>"));
  server_.on("GET", "/junk", Reply::text(200, "{\"not\":\"xml\"}"));
  server_.on("GET", "/big", Reply::text(200, std::string(ai::kMaxFeedBytes + 1, ' ')));
  server_.on("GET", "/gone", Reply::text(404, "nope"));
  test::EndlessServer endless;

  auto partly = Json::parse(*news({source("wire", "/rss"), source("html", "/html")}, "fed"));
  EXPECT_EQ(partly["headlines"].size(), 1u);
  EXPECT_EQ(partly["errors"], (Json::array({{{"error", "the document is not an RSS or Atom feed"}, {"source", "html label"}}})));

  auto none = news({source("junk", "/junk"), source("big", "/big"), source("gone", "/gone"), {"endless", "endless label", endless.url("/feed"), "News", true, true}}, "fed");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("No news could be read: junk label: the feed is not XML")) << none.error();
  EXPECT_NE(none.error().find("big label: the feed is larger than 2097152 bytes"), std::string::npos) << none.error();
  EXPECT_NE(none.error().find("gone label: HTTP status client error (404 Not Found)"), std::string::npos) << none.error();
  EXPECT_NE(none.error().find("endless label: the feed is larger than 2097152 bytes"), std::string::npos) << none.error();

  EXPECT_EQ(news({}, "fed"), Result<std::string>(fail("No trusted news source is enabled. Add one in Settings.")));
  EXPECT_EQ(news({source("wire", "/rss")}, "fed", "bloomberg.com"),
            Result<std::string>(fail("bloomberg.com is not one of the enabled trusted sources")));
}

TEST(Feeds, NoDtdIsReadAndNoEntityIsExpanded) {
  const char* xml = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY ext SYSTEM "file:///etc/passwd">]>
<rss><channel><item><title>&b; &ext; &amp; done</title></item></channel></rss>)";
  auto items = ai::parse_feed(xml, "s");
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].title, "&b; &ext; & done");

  EXPECT_EQ(ai::feed_url({"r", "Reuters", "reuters.com", "News", true, false}), "https://reuters.com/feed");
  EXPECT_EQ(ai::feed_url({"r", "R", "https://127.0.0.1:9/x.xml", "News", true, true}), "https://127.0.0.1:9/x.xml");
}

// Channels nested as deep as a hostile feed likes are walked without using up the stack.
TEST(Feeds, DeeplyNestedChannelsAreRead) {
  for (std::size_t depth : {10'000u, 30'000u, 200'000u}) {
    std::string xml = "<rss>";
    for (std::size_t i = 0; i < depth; ++i) xml += "<channel>";
    xml += "<item><title>Deep</title></item>";
    for (std::size_t i = 0; i < depth; ++i) xml += "</channel>";
    xml += "<channel><item><title>Shallow</title></item></channel></rss>";
    auto items = ai::parse_feed(xml, "s");
    ASSERT_TRUE(items) << depth << ": " << items.error();
    ASSERT_EQ(items->size(), 2u) << depth;
    EXPECT_EQ((*items)[0].title, "Deep");
    EXPECT_EQ((*items)[1].title, "Shallow");
  }
}

}  // namespace
}  // namespace crest
