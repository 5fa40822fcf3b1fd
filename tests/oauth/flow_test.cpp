#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include <boost/url/parse.hpp>

#include "app/command_table.h"
#include "app/headless_host.h"
#include "app/kv_store.h"
#include "app/settings.h"
#include "app/sync_flag.h"
#include "boot/command_table.h"
#include "exchange_oauth/flow.h"
#include "net/http_client.h"
#include "support/fake_clock.h"
#include "support/fake_credentials.h"
#include "support/http_server.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace crest::exchange_oauth {
namespace {

using namespace std::chrono_literals;

TEST(OAuthTexts, PercentDecoding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%2Bb", "a+b"}, {"a+b", "a b"}, {"100%", "100%"}, {"%zz%4", "%zz%4"},
      {"%41%62", "Ab"}, {"%e2%82%ac", "€"},  {"%FF", "\xEF\xBF\xBD"}, {"%C3", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  EXPECT_EQ(split_query_pair("noequals"), std::nullopt);
  EXPECT_EQ(split_query_pair("k%20=v=w"), (std::pair<std::string, std::string>{"k ", "v=w"}));
}

TEST(OAuthTexts, PkceValuesAndAuthorizationUrl) {
  auto verifier = random_pkce_string(64);
  auto state = random_pkce_string(32);
  ASSERT_TRUE(verifier && state);
  EXPECT_EQ(verifier->size(), 64u);
  EXPECT_EQ(state->size(), 32u);
  EXPECT_EQ(verifier->find_first_not_of(kPkceAlphabet), std::string::npos);
  EXPECT_EQ(kPkceAlphabet.size(), 66u);
  // RFC 7636 appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  OAuthProvider p{"coinbase", "https://login.example.test/oauth2/auth", "", "a:b c", "my id", true};
  EXPECT_EQ(authorization_url(p, "http://127.0.0.1:5555", "CH", "ST"),
            "https://login.example.test/oauth2/auth?client_id=my%20id&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555"
            "&response_type=code&scope=a%3Ab%20c&code_challenge=CH&code_challenge_method=S256&state=ST");
}

TEST(OAuthTexts, ResultPages) {
  auto ok = oauth_result_page(true), bad = oauth_result_page(false);
  for (const auto* page : {&ok, &bad}) {
    EXPECT_EQ(page->find("__"), std::string::npos);
    EXPECT_NE(page->find("<title>ZORVE Crest</title>"), std::string::npos);
    EXPECT_NE(page->find("This window is safe to close."), std::string::npos);
  }
  EXPECT_NE(ok.find("#22C55E"), std::string::npos);
  EXPECT_NE(ok.find("Account connected"), std::string::npos);
  EXPECT_NE(bad.find("#EF4444"), std::string::npos);
  EXPECT_NE(bad.find("Connection didn't complete"), std::string::npos);
}

struct Seen {
  unsigned status = 0;
  std::string body;
};

// A fake provider and relay on loopback TLS, and a "browser" that follows the authorization address.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    app::reset_stores_for_tests();
    app::take_sync_dirty();
    provider_.on("GET", "/oauth2/auth", [this](const test::Request& r) { return authorize(r); });
    provider_.on("GET", "/auth", [this](const test::Request& r) { return authorize(r); });
    relay_.on("POST", "/oauth/coinbase/exchange", tokens_);
    provider_.on("POST", "/auth/token", tokens_);
    net::Endpoints ep;
    ep.extra_ca_pem = test::TestCa::get().ca_pem();
    ep.urls = {{"coinbase_oauth", provider_.base_url()}, {"coinbase_oauth_client_id", "cb-client"},
               {"gemini_oauth", provider_.base_url()},   {"gemini_oauth_client_id", "gm-client"},
               {"oauth_relay", relay_.base_url()}};
    app_ = std::make_shared<app::HeadlessHost>(dir_.path(), 2, ep);
  }
  void TearDown() override {
    if (browser_.joinable()) browser_.join();
    set_browser_launcher(nullptr);
    app::reset_stores_for_tests();
  }

  test::Reply authorize(const test::Request& r) {
    auth_query_ = r.query;
    std::string location = *r.query_param("redirect_uri") + "/?" + redirect_query_(*r.query_param("state"));
    return test::Reply::text(302, "").header("Location", location);
  }

  static Seen get(const std::string& url) {
    auto client = net::HttpClient::create({.pool_idle_per_host = 0, .extra_ca_pem = test::TestCa::get().ca_pem()});
    auto res = test::run((*client)->send({.url = url}));
    if (!res) return {0, res.error().text()};
    Seen s{res->status, res->body};
    if (auto* loc = res->header("Location")) s.body = *loc;
    return s;
  }

  // The launcher: stray requests to the listener first, then the provider and its redirect.
  BrowserLauncher browser() {
    return [this](const std::string& url) {
      auth_url_ = url;
      browser_ = std::thread([this, url] {
        auto parsed = boost::urls::parse_uri(url);
        std::string redirect = (*parsed->params().find("redirect_uri"))->value;
        if (before_) before_(boost::urls::parse_uri(redirect)->port_number());
        for (const auto& target : strays_) seen_.push_back(get(redirect + target));
        if (!follow_) return;
        auto to_provider = get(url);
        if (to_provider.status == 302) seen_.push_back(get(to_provider.body));
      });
    };
  }

  Status connect(const std::string& id, std::chrono::milliseconds wait = 20s) {
    ConnectOptions o;
    o.launcher = browser();
    o.wait = wait;
    auto st = test::run(oauth_connect(app_, id, o), 60s);
    if (browser_.joinable()) browser_.join();
    return st;
  }

  test::TempDir dir_;
  test::ScopedFakeCredentials creds_;
  test::HttpServer provider_{{.tls = true}};
  test::HttpServer relay_{{.tls = true}};
  test::Reply tokens_ = test::Reply::json(200, R"({"access_token":"AT","refresh_token":"RT","expires_in":600,"scope":"s"})");
  std::function<std::string(const std::string& state)> redirect_query_ = [](const std::string& state) {
    return "code=C0DE&state=" + state;
  };
  std::vector<std::string> strays_;
  std::function<void(std::uint16_t port)> before_;  // in the browser, before anything else
  bool follow_ = true;
  std::vector<Seen> seen_;
  std::string auth_url_, auth_query_;
  std::thread browser_;
  app::AppHandle app_;
};

TEST_F(SignIn, CoinbaseThroughTheRelay) {
  test::ScopedFakeClock clock(1'700'000'000'000);
  auto st = connect("coinbase");
  ASSERT_TRUE(st) << st.error();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].status, 200u);
  EXPECT_EQ(seen_[0].body, oauth_result_page(true));

  auto auth = boost::urls::parse_uri(auth_url_);
  ASSERT_TRUE(auth);
  std::vector<std::string> keys;
  for (auto p : auth->params()) keys.push_back(p.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                            "code_challenge_method", "state"}));
  std::string redirect = (*auth->params().find("redirect_uri"))->value;
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:"));

  auto exchange = relay_.last_request();
  EXPECT_EQ(*exchange.header("Content-Type"), "application/json");
  auto body = OJson::parse(exchange.body);
  std::vector<std::string> body_keys;
  for (auto it = body.begin(); it != body.end(); ++it) body_keys.push_back(it.key());
  EXPECT_EQ(body_keys, (std::vector<std::string>{"code", "code_verifier", "redirect_uri"}));
  EXPECT_EQ(body["code"], "C0DE");
  EXPECT_EQ(body["redirect_uri"], redirect);
  EXPECT_EQ(code_challenge(body["code_verifier"].get<std::string>()), (*auth->params().find("code_challenge"))->value);

  EXPECT_EQ(creds_->value("coinbase_oauth"),
            R"({"access_token":"AT","refresh_token":"RT","expires_at":1700000600,"scopes":"s"})");
}

TEST_F(SignIn, GeminiPostsTheFormToTheProvider) {
  auto st = connect("gemini");
  ASSERT_TRUE(st) << st.error();
  auto exchange = provider_.last_request();
  EXPECT_EQ(exchange.path, "/auth/token");
  EXPECT_EQ(*exchange.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_TRUE(exchange.body.starts_with("grant_type=authorization_code&code=C0DE&code_verifier=")) << exchange.body;
  EXPECT_NE(exchange.body.find("&client_id=gm-client&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_EQ(relay_.request_count(), 0u);
  EXPECT_TRUE(creds_->value("gemini_oauth"));
}

TEST_F(SignIn, CommandStoresAndRaisesSync) {
  set_browser_launcher(browser());
  std::promise<app::Reply> p;
  auto f = p.get_future();
  boot::command_table().invoke(app_, "oauth_connect", Json::parse(R"({"platform":"coinbase"})"),
                              [&](app::Reply r) { p.set_value(std::move(r)); });
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  auto r = f.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");
  EXPECT_TRUE(app::take_sync_dirty());
  EXPECT_TRUE(app::keychain_has("coinbase_oauth"));
}

TEST_F(SignIn, RedirectOutcomes) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> query;
    unsigned page_status;
    const char* error;  // empty: success
  } cases[] = {
      {"denied", [](const std::string& s) { return "error=access_denied&code=C&state=" + s; }, 400,
       "OAuth denied/error: access_denied"},
      {"wrong state", [](const std::string&) { return std::string("code=C&state=forged"); }, 400,
       "OAuth state mismatch (possible CSRF) — connect aborted"},
      {"no code", [](const std::string& s) { return "state=" + s; }, 400, "no authorization code in redirect"},
      {"last value counts", [](const std::string& s) { return "code=first&state=x&code=C%2B1&state=" + s; }, 200, ""},
  };
  for (const auto& c : cases) {
    redirect_query_ = c.query;
    seen_.clear();
    auto st = connect("coinbase");
    ASSERT_EQ(seen_.size(), 1u) << c.name;
    EXPECT_EQ(seen_[0].status, c.page_status) << c.name;
    if (*c.error) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error(), c.error);
      EXPECT_FALSE(creds_->value("coinbase_oauth")) << c.name;
      EXPECT_EQ(seen_[0].body, oauth_result_page(false));
    } else {
      ASSERT_TRUE(st) << c.name << ": " << st.error();
      EXPECT_EQ(OJson::parse(relay_.last_request().body)["code"], "C+1");
    }
  }
}

TEST_F(SignIn, StrayRequestsDoNotUseUpTheSignIn) {
  strays_ = {"/", "/favicon.ico", "/?code=C"};
  auto st = connect("coinbase");
  ASSERT_TRUE(st) << st.error();
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[0].status, 400u);
  EXPECT_EQ(seen_[1].status, 404u);
  EXPECT_EQ(seen_[2].status, 400u);
  EXPECT_EQ(seen_[3].status, 200u);
}

std::size_t open_files() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Opens up to n idle connections to the port; the caller closes them.
std::vector<int> idle_connections(std::uint16_t port, std::size_t n) {
  std::vector<int> fds;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (std::size_t i = 0; i < n; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  return fds;
}

// Local programs holding many idle connections to the listener never end the sign-in: past a cap the
// oldest are dropped, and running out of files makes the listener wait and go on.
TEST_F(SignIn, ManyIdleConnectionsDoNotEndTheSignIn) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  auto limit_to = [&](std::size_t files) {
    rlimit tight = saved;
    tight.rlim_cur = files;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  };
  auto signed_in = [&] {
    auto st = connect("coinbase");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(st) << st.error();
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.back().status, 200u);
    seen_.clear();
  };

  // 1,100 held in this process, which has files to spare for a few hundred more: the cap keeps it there.
  before_ = [&](std::uint16_t port) {
    auto idle = idle_connections(port, 1100);
    EXPECT_EQ(idle.size(), 1100u);
    std::this_thread::sleep_for(300ms);  // the listener meets them all
    for (int fd : idle) ::close(fd);
  };
  limit_to(open_files() + 1100 + 300);
  ASSERT_NO_FATAL_FAILURE(signed_in());

  // Another process holds them while this one has no file left: accepting fails with EMFILE for a while.
  before_ = [&](std::uint16_t port) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    limit_to(open_files() + 2);
    pid_t holder = ::fork();
    if (holder == 0) {
      ::setrlimit(RLIMIT_NOFILE, &saved);
      auto idle = idle_connections(port, 100);
      char done = idle.size() == 100 ? 1 : 0;
      (void)!::write(ready[1], &done, 1);
      ::pause();
      ::_exit(0);
    }
    char done = 0;
    EXPECT_EQ(::read(ready[0], &done, 1), 1);
    EXPECT_EQ(done, 1);
    std::this_thread::sleep_for(300ms);  // the listener keeps meeting EMFILE
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::setrlimit(RLIMIT_NOFILE, &saved);
  };
  ASSERT_NO_FATAL_FAILURE(signed_in());
}

TEST_F(SignIn, TimesOutAndClosesThePort) {
  follow_ = false;
  auto st = connect("coinbase", 200ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "timed out waiting for the browser sign-in");
  auto redirect = (*boost::urls::parse_uri(auth_url_)->params().find("redirect_uri"))->value;
  EXPECT_EQ(get(redirect + "/?code=C&state=x").status, 0u);  // nothing listens any more
}

TEST_F(SignIn, TokenExchangeReplies) {
  struct Case {
    test::Reply reply;
    const char* error;
  } cases[] = {
      {test::Reply::json(400, R"({"error":"invalid_grant","error_description":"bad code"})"),
       "token endpoint error: invalid_grant bad code"},
      {test::Reply::text(200, "<html>oops</html>"), "error decoding response body"},
      {test::Reply::json(200, R"({"token_type":"bearer"})"), "no access_token in token response"},
  };
  for (auto& c : cases) {
    tokens_ = c.reply;
    relay_.on("POST", "/oauth/coinbase/exchange", tokens_);
    auto st = connect("coinbase");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.error);
  }
  // A failing status never stores tokens, even when the body carries some.
  relay_.on("POST", "/oauth/coinbase/exchange", test::Reply::json(502, R"({"access_token":"AT"})"));
  auto st = connect("coinbase");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("HTTP status server error (502 Bad Gateway) for url (")) << st.error();
  EXPECT_FALSE(creds_->value("coinbase_oauth"));
}

TEST_F(SignIn, ErrorsCarryNoSecrets) {
  relay_.on("POST", "/oauth/coinbase/exchange", test::Reply::json(200, R"({"error":"x"})"));
  auto st = connect("coinbase");
  ASSERT_FALSE(st);
  auto verifier = OJson::parse(relay_.last_request().body)["code_verifier"].get<std::string>();
  EXPECT_EQ(st.error().find(verifier), std::string::npos);
  EXPECT_EQ(st.error().find("C0DE"), std::string::npos);
}

TEST_F(SignIn, PlainHttpRelayFromSettingsIsRefusedBeforeTheBrowser) {
  net::Endpoints ep = app_->endpoints();
  ep.urls.erase("oauth_relay");
  app_ = std::make_shared<app::HeadlessHost>(dir_.path(), 1, ep);
  ASSERT_TRUE(app::update_settings(app_, [&](app::AppSettings& s) { s.cloud_server_url = relay_.base_url(); }));
  EXPECT_TRUE(connect("coinbase")) << "https relay from the settings";
  ASSERT_TRUE(app::update_settings(app_, [&](app::AppSettings& s) { s.cloud_server_url = "http://127.0.0.1:1"; }));
  auth_url_.clear();
  auto st = connect("coinbase");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "the OAuth relay address must be an https URL: http://127.0.0.1:1");
  EXPECT_TRUE(auth_url_.empty());
}

}  // namespace
}  // namespace crest::exchange_oauth
