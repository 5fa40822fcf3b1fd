#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/updater.h"
#include "crypto/crypto.h"
#include "crypto/minisign.h"
#include "json/codec.h"
#include "support/http_server.h"
#include "support/minisign_signer.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/fs.h"

using namespace crest;

namespace {

constexpr std::string_view kOld = "#!/bin/sh\necho old\n";
constexpr std::string_view kNew = "#!/bin/sh\necho new release 0.2.0\n";

std::string manifest(std::string_view version, std::string_view url, std::string_view signature) {
  Json m = {{"version", version}, {"url", url}, {"signature", signature}, {"notes", "fixes"}};
  return m.dump();
}

// A feed on loopback HTTPS, the running "executable" in a temp folder, and the updater between them.
struct Feed : ::testing::Test {
  test::HttpServer server{{.tls = true}};
  test::MinisignSigner key;
  test::TempDir dir;
  std::filesystem::path exe = dir / "zorve-crest";

  void SetUp() override {
    ASSERT_TRUE(util::write_file_atomic(exe, kOld, 0755));
  }

  app::Updater updater(std::string current = "0.1.0") {
    app::UpdaterOptions o;
    o.feed_url = server.url("/latest.json");
    o.pubkey = key.public_key_config();
    o.current_version = std::move(current);
    o.executable = exe;
    o.extra_ca_pem = test::TestCa::get().ca_pem();
    o.check_timeout = o.download_timeout = std::chrono::seconds(5);
    return app::Updater(std::move(o));
  }

  void publish(std::string_view version, std::string_view signature, test::Reply package) {
    server.on("GET", "/latest.json", test::Reply::json(200, manifest(version, server.url("/crest-0.2.0"), signature)));
    server.on("GET", "/crest-0.2.0", std::move(package));
  }

  std::string installed() { return util::read_file(exe).value_or("<unreadable>"); }
};

TEST_F(Feed, ANewerVersionIsOfferedAndAnEqualOrOlderOneIsNot) {
  publish("0.2.0", key.sign(kNew), test::Reply::text(200, std::string(kNew)));
  auto offered = test::run(updater("0.1.0").check());
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "0.2.0");
  EXPECT_EQ((*offered)->notes, "fixes");
  for (const char* current : {"0.2.0", "0.10.0", "1.0.0"}) {
    auto none = test::run(updater(current).check());
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value()) << current;
  }
}

TEST_F(Feed, AFeedThatFailsOrLiesIsAClearError) {
  struct Case {
    test::Reply reply;
    std::string expected;
  } cases[] = {
      {test::Reply::text(503, "down"), "update check failed: the server answered 503 Service Unavailable"},
      {test::Reply::text(200, "<html>"), "update manifest is malformed"},
      {test::Reply::json(200, R"({"version":"0.2.0","url":"https://127.0.0.1/x"})"),
       "update manifest is malformed: `signature` must be a non-empty text"},
      {test::Reply::json(200, R"({"version":"next","url":"https://127.0.0.1/x","signature":"s"})"),
       "update manifest is malformed: \"next\" is not a version"},
      {test::Reply::close(), "update check failed: error sending request for url"},
  };
  for (auto& c : cases) {
    server.push(c.reply);
    auto r = test::run(updater().check());
    ASSERT_FALSE(r) << c.expected;
    EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
  }
}

TEST_F(Feed, AVerifiedPackageReplacesTheExecutableKeepingItsMode) {
  publish("0.2.0", key.sign(kNew), test::Reply::text(200, std::string(kNew)));
  auto u = updater();
  auto offered = test::run(u.check());
  ASSERT_TRUE(offered && offered->has_value());
  auto st = test::run(u.download_and_install(**offered));
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(installed(), kNew);
  struct stat info {};
  ASSERT_EQ(::stat(exe.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(Feed, NoFailureTouchesTheOldExecutable) {
  test::MinisignSigner stranger;
  std::string tampered = key.sign(kNew);
  // Swapping the trusted comment must break the global signature.
  tampered.replace(tampered.find("timestamp:0"), 11, "timestamp:9");
  test::Reply cut = test::Reply::text(200, std::string(kNew));
  cut.partial_body = 10;
  struct Case {
    const char* what;
    std::string signature;
    test::Reply package;
    std::string expected;
  } cases[] = {
      {"another key", stranger.sign(kNew), test::Reply::text(200, std::string(kNew)),
       "update signature does not verify: the package was signed by another key"},
      {"other bytes", key.sign(kNew), test::Reply::text(200, std::string(kNew) + "#"),
       "update signature does not verify: the package does not match its signature"},
      {"truncated body", key.sign(kNew), test::Reply::text(200, std::string(kNew.substr(0, 12))),
       "update signature does not verify: the package does not match its signature"},
      {"connection cut", key.sign(kNew), cut, "update download failed: "},
      {"trusted comment", tampered, test::Reply::text(200, std::string(kNew)),
       "update signature does not verify: the trusted comment does not match its signature"},
      {"not a signature", "hello", test::Reply::text(200, std::string(kNew)),
       "update signature does not verify: the signature is not a minisign signature"},
      {"missing package", key.sign(kNew), test::Reply::text(404, "gone"),
       "update download failed: the server answered 404 Not Found"},
      {"empty package", key.sign(""), test::Reply::text(200, ""), "update download failed: the package is empty"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish("0.2.0", c.signature, c.package);
    auto u = updater();
    auto offered = test::run(u.check());
    ASSERT_TRUE(offered && offered->has_value());
    auto st = test::run(u.download_and_install(**offered));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with(c.expected)) << st.error();
    EXPECT_EQ(installed(), kOld);
  }
}

TEST_F(Feed, ASignatureOverTheBareFileIsRefused) {
  // A genuine signature relabelled "Ed" (over the bytes themselves) would vouch for the 64-byte digest
  // that "ED" signed, served as the package.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(kNew.data()), kNew.size(), nullptr, 0);
  const std::string digest_bytes(reinterpret_cast<const char*>(digest), sizeof digest);
  std::string sig = key.sign(kNew);
  const auto line_at = sig.find('\n') + 1;
  const auto line_end = sig.find('\n', line_at);
  std::string raw = crypto::base64_decode(sig.substr(line_at, line_end - line_at)).value();
  raw[1] = 'd';
  sig.replace(line_at, line_end - line_at, crypto::base64_encode(raw));

  publish("0.2.0", sig, test::Reply::text(200, digest_bytes));
  auto u = updater();
  auto offered = test::run(u.check());
  ASSERT_TRUE(offered && offered->has_value());
  auto st = test::run(u.download_and_install(**offered));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "update signature does not verify: the signature is not a prehashed (\"ED\") signature");
  EXPECT_EQ(installed(), kOld);
}

TEST_F(Feed, TheSignedVersionMustBeTheOfferedOneAndNewer) {
  struct Case {
    std::string offered, running, comment, expected;  // expected "" installs
  } cases[] = {
      {"0.2.0", "0.1.0", "timestamp:0 file:crest version:0.2.0", ""},
      {"0.2.0", "0.1.0", "version:v0.2.0", ""},
      // An older genuine package offered under a higher number.
      {"9.9.9", "0.1.0", "timestamp:0\tversion:0.2.0",
       "update refused: the package is signed as version 0.2.0, not the offered 9.9.9"},
      {"0.2.0", "0.2.0", "version:0.2.0", "update refused: the signed version 0.2.0 is not newer than the running 0.2.0"},
      {"0.2.0", "0.3.0", "version:0.2.0", "update refused: the signed version 0.2.0 is not newer than the running 0.3.0"},
      {"0.2.0", "0.1.0", "timestamp:0\tfile:crest",
       "update refused: the signed comment names no version (\"version:MAJOR.MINOR.PATCH\")"},
      {"0.2.0", "0.1.0", "file:crest-version:0.2.0",
       "update refused: the signed comment names no version (\"version:MAJOR.MINOR.PATCH\")"},
      {"0.2.0", "0.1.0", "version:0.2", "update refused: the signed version \"0.2\" is not MAJOR.MINOR.PATCH"},
      {"0.2.0", "0.1.0", "version:0.2.0\tversion:9.9.9", "update refused: the signed comment names more than one version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + " offered as " + c.offered + " over " + c.running);
    ASSERT_TRUE(util::write_file_atomic(exe, kOld, 0755));
    server.on("GET", "/crest-0.2.0", test::Reply::text(200, std::string(kNew)));
    app::UpdateManifest offer{c.offered, server.url("/crest-0.2.0"), key.sign(kNew, c.comment), ""};
    auto st = test::run(updater(c.running).download_and_install(offer));
    if (c.expected.empty()) {
      ASSERT_TRUE(st) << st.error();
      EXPECT_EQ(installed(), kNew);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), c.expected);
      EXPECT_EQ(installed(), kOld);
    }
  }
}

TEST_F(Feed, AnInstallThatCannotWriteLeavesTheOldFile) {
  // The new file is written beside the old one; a name with no room for the temp suffix makes that fail.
  exe = dir / std::string(250, 'c');
  std::ofstream(exe) << kOld;
  publish("0.2.0", key.sign(kNew), test::Reply::text(200, std::string(kNew)));
  auto u = updater();
  auto offered = test::run(u.check());
  ASSERT_TRUE(offered && offered->has_value());
  auto st = test::run(u.download_and_install(**offered));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "update install failed: File name too long");
  EXPECT_EQ(installed(), kOld);

  auto gone = app::install_executable(dir / "missing", kNew);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("No such file or directory"), std::string::npos);
}

TEST(Manifest, NestingPastTheReadersDepthIsRefused) {
  for (std::size_t depth : {10'000u, 200'000u}) {
    auto m = app::parse_update_manifest(R"({"version":"1.0.0","notes":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
    ASSERT_FALSE(m) << depth;
    EXPECT_TRUE(m.error().starts_with("update manifest is malformed: recursion limit exceeded")) << m.error().substr(0, 200);
  }
}

TEST(MinisignKey, ReadsEveryFormAndRefusesOthers) {
  test::MinisignSigner key;
  const std::string text = key.public_key_text();
  const std::string line = text.substr(text.find('\n') + 1, 56);
  for (const std::string& form : {key.public_key_config(), text, line})
    EXPECT_TRUE(crypto::parse_minisign_key(form)) << form;
  for (std::string_view bad : {"", "RWQ", "untrusted comment: x\nnot base64\n", "aGVsbG8gd29ybGQ="})
    EXPECT_FALSE(crypto::parse_minisign_key(bad)) << bad;
}

TEST(Versions, CompareByNumberNotByText) {
  EXPECT_GT(app::compare_versions("0.10.0", "0.9.9").value(), 0);
  EXPECT_EQ(app::compare_versions("v1.2.3", "1.2.3").value(), 0);
  EXPECT_LT(app::compare_versions("1.2.3", "1.3.0").value(), 0);
  for (std::string_view bad : {"1.2", "1.2.3.4", "1..3", "1.2.x", "-1.0.0", ""})
    EXPECT_FALSE(app::compare_versions(bad, "1.0.0")) << bad;
}

}  // namespace
