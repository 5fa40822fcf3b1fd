#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <functional>
#include <vector>

#include "app/app_context.h"

using namespace crest;
using namespace crest::app;

namespace {

std::string compress(std::string_view raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

EmbeddedAsset asset_of(std::string_view path, const std::string& bytes) {
  return {path, "text/plain", reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

Json builtin_json() {
  for (const auto& f : builtin_config_files())
    if (f.name == "app.json") return Json::parse(std::string_view(reinterpret_cast<const char*>(f.data), f.size));
  ADD_FAILURE() << "app.json is not compiled in";
  return {};
}

}  // namespace

TEST(AppContext, BuiltInConfiguration) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->package.product_name, "ZORVE Crest");
  EXPECT_EQ(ctx->package.version, "0.1.0");
  EXPECT_EQ(ctx->package.identifier, "com.zorve.crest");
  EXPECT_EQ(ctx->package.package_name, "zorve-crest-desktop");

  ASSERT_EQ(ctx->windows.size(), 1u);
  const WindowConfig* main = ctx->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "ZORVE Crest");
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(std::tuple(main->width, main->height, main->min_width, main->min_height), std::tuple(1280, 800, 1024, 640));

  EXPECT_EQ(ctx->icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                  "icons/icon.icns", "icons/icon.ico"}));
  ASSERT_EQ(ctx->updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx->updater.endpoints[0].starts_with("https://"));
  EXPECT_EQ(ctx->updater.pubkey.size(), 152u);

  EXPECT_TRUE(ctx->allows("main", "event:listen"));
  EXPECT_TRUE(ctx->allows("main", "process:restart"));
  EXPECT_FALSE(ctx->allows("main", "window:set_title"));
  EXPECT_FALSE(ctx->allows("other", "event:listen"));
}

TEST(AppContext, EmbeddedPageAndEverythingItLoads) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx) << ctx.error();
  for (const auto& a : ctx->assets) {
    auto body = decompress_asset(a);
    ASSERT_TRUE(body) << body.error();
    EXPECT_FALSE(body->empty()) << a.path;
  }
  auto page = decompress_asset(*ctx->find_asset("/index.html"));
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>ZORVE Crest</title>"), std::string::npos);
  EXPECT_EQ(ctx->find_asset("/index.html")->mime, "text/html; charset=utf-8");
  // Every file the page names by an absolute key is in the table (a built interface names its bundle).
  for (const std::string attr : {"src=\"/", "href=\"/"}) {
    for (auto at = page->find(attr); at != std::string::npos; at = page->find(attr, at + 1)) {
      const auto start = at + attr.size() - 1;
      const std::string key = page->substr(start, page->find('"', start) - start);
      EXPECT_NE(ctx->find_asset(key), nullptr) << key;
    }
  }
  EXPECT_EQ(ctx->find_asset("/missing.js"), nullptr);
}

TEST(AppContext, RefusesBrokenConfiguration) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* error;
  } cases[] = {
      {"no windows", [](Json& j) { j["windows"] = Json::array(); }, "`windows` must list at least one window"},
      {"min above size", [](Json& j) { j["windows"][0]["min_width"] = 1300; },
       "window `main`: its minimum size 1300 x 640 exceeds its size 1280 x 800"},
      {"size not a number", [](Json& j) { j["windows"][0]["height"] = "800"; }, "`height` must be a whole number"},
      {"page not embedded", [](Json& j) { j["windows"][0]["page"] = "start.html"; },
       "its page \"/start.html\" is not among the embedded assets"},
      {"window twice", [](Json& j) { j["windows"].push_back(j["windows"][0]); }, "window `main` is listed twice"},
      {"plain http feed", [](Json& j) { j["updater"]["endpoints"][0] = "http://releases.zorve.app/latest.json"; },
       "must be an HTTPS URL"},
      {"feed without manifest", [](Json& j) { j["updater"]["endpoints"][0] = "https://releases.zorve.app/"; },
       "must be an HTTPS URL of \"/latest.json\""},
      {"key of wrong length", [](Json& j) { j["updater"]["pubkey"] = "RWSqknulmpqkeIl0QBewMJB0Rm1s5zYp"; },
       "must be a minisign public key"},
      {"key not minisign",
       [](Json& j) { j["updater"]["pubkey"] = std::string(150, 'A') + "=="; }, "must be a minisign public key"},
      {"identifier escapes", [](Json& j) { j["identifier"] = "../com.zorve.crest"; }, "is not a reverse domain name"},
      {"version", [](Json& j) { j["version"] = "0.1"; }, "version `0.1` is not a semantic version"},
      {"icon missing", [](Json& j) { j["icons"][0] = "icons/64x64.png"; },
       "icon `icons/64x64.png` is not among the configuration files"},
      {"window icon too big", [](Json& j) { j["icons"].erase(0); },
       "window icon `icons/128x128.png` must be 32 x 32 RGBA"},
      {"window icon not png", [](Json& j) { j["icons"] = Json::array({"icons/icon.ico"}); }, "is not a PNG file"},
      {"permission of unknown window", [](Json& j) { j["permissions"]["popup"] = Json::array(); },
       "permissions name an unknown window `popup`"},
      {"permission shape", [](Json& j) { j["permissions"]["main"].push_back("listen"); },
       "permission \"listen\" of `main` is not \"area:command\""},
  };
  const Json base = builtin_json();
  const std::string page = compress("<!doctype html><title>ZORVE Crest</title>");
  const EmbeddedAsset assets[] = {asset_of("/index.html", page)};
  for (const auto& c : cases) {
    Json j = base;
    c.change(j);
    const std::string text = j.dump();
    std::vector<EmbeddedFile> files(builtin_config_files().begin(), builtin_config_files().end());
    for (auto& f : files)
      if (f.name == "app.json") f = {"app.json", reinterpret_cast<const unsigned char*>(text.data()), text.size()};
    auto ctx = make_app_context(files, assets);
    ASSERT_FALSE(ctx) << c.name;
    EXPECT_TRUE(ctx.error().starts_with("app config: ")) << ctx.error();
    EXPECT_NE(ctx.error().find(c.error), std::string::npos) << c.name << ": " << ctx.error();
  }

  // The unchanged configuration passes over the same small table, so each case fails for its own reason.
  const std::string text = base.dump();
  std::vector<EmbeddedFile> files(builtin_config_files().begin(), builtin_config_files().end());
  for (auto& f : files)
    if (f.name == "app.json") f = {"app.json", reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  EXPECT_TRUE(make_app_context(files, assets));

  const std::string broken = "{\"windows\": [";
  const EmbeddedFile only[] = {{"app.json", reinterpret_cast<const unsigned char*>(broken.data()), broken.size()}};
  auto ctx = make_app_context(only, assets);
  ASSERT_FALSE(ctx);
  EXPECT_TRUE(ctx.error().starts_with("app config: app.json: ")) << ctx.error();
  EXPECT_EQ(make_app_context({}, assets).error(), "app config: app.json is missing");
  const EmbeddedAsset twice[] = {asset_of("/index.html", page), asset_of("/index.html", page)};
  EXPECT_NE(make_app_context(files, twice).error().find("asset key `/index.html` is not a unique"), std::string::npos);
}

TEST(AppContext, DamagedAssetsGiveAnError) {
  const std::string body(200000, 'x');
  const std::string good = compress(body);
  auto whole = decompress_asset(asset_of("/a.txt", good));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, body);

  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {good.substr(0, good.size() / 2), "asset /a.txt cannot be decompressed: the data ends early"},
      {good + "tail", "asset /a.txt cannot be decompressed: data follows the end of the stream"},
      {std::string("\xff\xff\xff\xff garbage", 12), "asset /a.txt cannot be decompressed: "},
  };
  for (const auto& c : cases) {
    auto r = decompress_asset(asset_of("/a.txt", c.bytes));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
}

TEST(AppOrigin, AssetKeyOfUri) {
  struct Case {
    const char* uri;
    std::optional<std::string> key;
  } cases[] = {
      {"crest://app/index.html", "/index.html"},
      {"crest://app/assets/index-B73N2ueg.js?v=1#top", "/assets/index-B73N2ueg.js"},
      {"crest://app/assets/a%20b.png", "/assets/a b.png"},
      {"crest://app", "/"},
      {"crest://evil/index.html", std::nullopt},
      {"crest://app.evil/index.html", std::nullopt},
      {"crest://app:8080/index.html", std::nullopt},
      {"crest://user@app/index.html", std::nullopt},
      {"crest:/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"crestx://app/index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_key(c.uri), c.key) << c.uri;
    EXPECT_EQ(is_app_uri(c.uri), c.key.has_value()) << c.uri;
  }
  EXPECT_EQ(app_url("index.html"), "crest://app/index.html");
}
