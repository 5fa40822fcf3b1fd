#include "net/endpoints_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/fs.h"

using namespace crest;

TEST(EndpointsFile, ReadsNamesAndRefusesWhatIsNotAMapOfTexts) {
  test::TempDir tmp;
  auto file = tmp / "endpoints.json";
  ASSERT_TRUE(util::write_file_atomic(file, R"({"okx": "http://127.0.0.1:9/", "okx.ws": "ws://127.0.0.1:9/ws"})"));
  net::Endpoints e;
  e.urls["kraken"] = "kept";
  ASSERT_TRUE(net::read_endpoints_file(e, file));
  EXPECT_EQ(e.url("okx", "-"), "http://127.0.0.1:9/");
  EXPECT_EQ(e.url("okx.ws", "-"), "ws://127.0.0.1:9/ws");
  EXPECT_EQ(e.url("kraken", "-"), "kept");

  struct Case {
    const char* text;
    const char* error_start;
  } cases[] = {
      {R"(["okx"])", "bad endpoints file: not a JSON object"},
      {R"({"okx": 9})", "bad endpoints file: endpoint okx is not a string"},
      {R"({"okx": )", "bad endpoints file: "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(util::write_file_atomic(file, c.text));
    auto r = net::read_endpoints_file(e, file);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
  EXPECT_FALSE(net::read_endpoints_file(e, tmp / "missing.json"));
}

TEST(EndpointsFile, TakesTheCaFileAsItIs) {
  test::TempDir tmp;
  ASSERT_TRUE(util::write_file_atomic(tmp / "ca.pem", "-----BEGIN CERTIFICATE-----\nx\n"));
  net::Endpoints e;
  ASSERT_TRUE(net::read_ca_file(e, tmp / "ca.pem"));
  EXPECT_EQ(e.extra_ca_pem, "-----BEGIN CERTIFICATE-----\nx\n");
  EXPECT_FALSE(net::read_ca_file(e, tmp / "none.pem"));
}
