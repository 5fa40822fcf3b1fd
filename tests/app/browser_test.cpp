#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/browser.h"
#include "core_fixture.h"

using namespace crest;
using namespace crest::app;
using crest::test::CoreTest;

namespace {

// A URL handler that writes each argument it gets on a line of its own.
std::filesystem::path recorder(const crest::test::TempDir& dir) {
  auto script = dir / "handler.sh";
  auto out = dir / "args.txt";
  EXPECT_TRUE(util::write_file_atomic(
      script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() + ".tmp'\nmv '" +
                  out.string() + ".tmp' '" + out.string() + "'\n"));
  ::chmod(script.c_str(), 0755);
  return script;
}

std::string wait_for(const std::filesystem::path& p) {
  for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto t = util::read_file(p);
  return t ? *t : "";
}

}  // namespace

TEST(BrowserUrl, OnlyHttpAndHttps) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://example.com/a b?c=d", true},
               {"HTTP://example.com", true},
               {"http://127.0.0.1:8080/", true},
               {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},
               {"--help", false},
               {"-https://x", false},
               {"", false},
               {"ftp://example.com", false},
               {"example.com", false},
               {"https://example.com/\nsecond", false}};
  for (const auto& c : cases) EXPECT_EQ(check_browser_url(c.url).has_value(), c.ok) << c.url;
}

TEST_F(CoreTest, OpenExternalPassesTheUrlAsOneArgument) {
  auto handler = recorder(dir_);
  set_url_handler_program(handler.string());
  EXPECT_EQ(ok("open_external", R"({"url":"https://example.com/a page?q=1 2"})"), nullptr);
  EXPECT_EQ(wait_for(dir_ / "args.txt"), "https://example.com/a page?q=1 2\n");

  auto r = call("open_external", R"({"url":"file:///etc/passwd"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Only http and https links can be opened: file:///etc/passwd");
  set_url_handler_program("");
}

TEST_F(CoreTest, OpenExternalWithoutAHandlerStillSucceeds) {
  set_url_handler_program((dir_ / "no-such-program").string());
  testing::internal::CaptureStderr();
  auto r = call("open_external", R"({"url":"https://example.com/x"})");
  auto err = testing::internal::GetCapturedStderr();
  set_url_handler_program("");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "null");
  EXPECT_NE(err.find("could not open the browser"), std::string::npos) << err;
  EXPECT_NE(err.find("\nhttps://example.com/x\n"), std::string::npos) << err;
}
