#include "app/app_context.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <boost/url/parse.hpp>

#include "crypto/crypto.h"
#include "util/format.h"

namespace crest::app {

namespace {

Status bad(std::string_view what) { return fail(util::format("app config: {}", what)); }

Result<std::string> string_at(const Json& obj, std::string_view where, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return fail(util::format("app config: {}: `{}` must be a non-empty string", where, key));
  return it->get<std::string>();
}

Result<int> size_at(const Json& obj, std::string_view where, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 100000)
    return fail(util::format("app config: {}: `{}` must be a whole number of pixels", where, key));
  return static_cast<int>(it->get<long long>());
}

bool is_version(std::string_view v) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= v.size()) {
    std::size_t j = v.find('.', i);
    if (j == std::string_view::npos) j = v.size();
    std::string_view p = v.substr(i, j - i);
    if (p.empty() || (p.size() > 1 && p[0] == '0') ||
        !std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    ++parts;
    i = j + 1;
  }
  return parts == 3;
}

// It becomes a folder name, so it must not be able to point anywhere else.
bool is_identifier(std::string_view id) {
  if (id.empty() || id.front() == '.' || id.back() == '.' || id.find("..") != std::string_view::npos) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

Status check_window_icon(std::string_view name, std::string_view png) {
  static constexpr std::string_view kSig("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < 33 || png.substr(0, 8) != kSig || png.substr(12, 4) != "IHDR")
    return bad(util::format("window icon `{}` is not a PNG file", name));
  const auto w = be32(png, 16), h = be32(png, 20);
  const int depth = std::uint8_t(png[24]), colour = std::uint8_t(png[25]);
  if (w != 32 || h != 32 || depth != 8 || colour != 6)
    return bad(util::format("window icon `{}` must be 32 x 32 RGBA with 8-bit channels", name));
  return {};
}

Status check_endpoint(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u || u->scheme() != "https" || u->encoded_host().empty() || !u->encoded_path().ends_with("/latest.json"))
    return bad(util::format("update endpoint `{}` must be an HTTPS URL of \"/latest.json\"", url));
  return {};
}

// A minisign public key: base64 of "untrusted comment: ...\n" plus the key line, base64 of "Ed", key id, key.
Status check_pubkey(std::string_view key) {
  const Status wrong = bad("updater `pubkey` must be a minisign public key in base64");
  if (key.size() != 152) return wrong;
  auto text = crypto::base64_decode(key);
  if (!text) return wrong;
  std::string_view t = *text;
  if (t.ends_with('\n')) t.remove_suffix(1);
  const auto nl = t.find('\n');
  if (nl == std::string_view::npos || !t.starts_with("untrusted comment:")) return wrong;
  auto raw = crypto::base64_decode(t.substr(nl + 1));
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return wrong;
  return {};
}

Result<WindowConfig> read_window(const Json& w, std::size_t index) {
  if (!w.is_object()) return fail(util::format("app config: window {} must be an object", index));
  WindowConfig c;
  auto label = string_at(w, util::format("window {}", index), "label");
  if (!label) return fail(label.error());
  c.label = *label;
  const std::string where = util::format("window `{}`", c.label);
  auto title = string_at(w, where, "title");
  auto page = string_at(w, where, "page");
  if (!title) return fail(title.error());
  if (!page) return fail(page.error());
  c.title = *title;
  c.page = *page;
  for (auto [key, field] : {std::pair{"width", &c.width}, std::pair{"height", &c.height},
                            std::pair{"min_width", &c.min_width}, std::pair{"min_height", &c.min_height}}) {
    auto v = size_at(w, where, key);
    if (!v) return fail(v.error());
    *field = *v;
  }
  if (c.min_width > c.width || c.min_height > c.height)
    return fail(util::format("app config: {}: its minimum size {} x {} exceeds its size {} x {}", where, c.min_width,
                             c.min_height, c.width, c.height));
  return c;
}

}  // namespace

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

bool AppContext::allows(std::string_view window_label, std::string_view permission) const {
  auto it = permissions.find(window_label);
  return it != permissions.end() && std::find(it->second.begin(), it->second.end(), permission) != it->second.end();
}

const EmbeddedAsset* AppContext::find_asset(std::string_view key) const {
  for (const auto& a : assets)
    if (a.path == key) return &a;
  return nullptr;
}

std::optional<std::string_view> AppContext::file(std::string_view name) const {
  for (const auto& f : files)
    if (f.name == name) return std::string_view(reinterpret_cast<const char*>(f.data), f.size);
  return std::nullopt;
}

Result<AppContext> make_app_context(std::span<const EmbeddedFile> files, std::span<const EmbeddedAsset> assets) {
  AppContext ctx;
  ctx.files = files;
  ctx.assets = assets;

  std::set<std::string_view> keys;
  for (const auto& a : assets)
    if (!a.path.starts_with('/') || !keys.insert(a.path).second)
      return fail(util::format("app config: asset key `{}` is not a unique absolute path", a.path));

  auto text = ctx.file("app.json");
  if (!text) return fail("app config: app.json is missing");
  Json root;
  try {
    root = Json::parse(*text);
  } catch (const Json::exception& e) {
    return fail(util::format("app config: app.json: {}", e.what()));
  }
  if (!root.is_object()) return fail("app config: app.json must hold an object");

  for (auto [key, field] : {std::pair{"product_name", &ctx.package.product_name},
                            std::pair{"version", &ctx.package.version},
                            std::pair{"identifier", &ctx.package.identifier},
                            std::pair{"package_name", &ctx.package.package_name},
                            std::pair{"company", &ctx.package.company}}) {
    auto v = string_at(root, "app.json", key);
    if (!v) return fail(v.error());
    *field = *v;
  }
  if (!is_version(ctx.package.version))
    return fail(util::format("app config: version `{}` is not a semantic version", ctx.package.version));
  if (!is_identifier(ctx.package.identifier))
    return fail(util::format("app config: identifier `{}` is not a reverse domain name", ctx.package.identifier));

  const auto wins = root.find("windows");
  if (wins == root.end() || !wins->is_array() || wins->empty())
    return fail("app config: `windows` must list at least one window");
  for (std::size_t i = 0; i < wins->size(); ++i) {
    auto w = read_window((*wins)[i], i);
    if (!w) return fail(w.error());
    if (ctx.window(w->label)) return fail(util::format("app config: window `{}` is listed twice", w->label));
    if (!ctx.find_asset("/" + w->page))
      return fail(util::format("app config: window `{}`: its page \"/{}\" is not among the embedded assets", w->label,
                               w->page));
    ctx.windows.push_back(std::move(*w));
  }

  const auto icons = root.find("icons");
  if (icons == root.end() || !icons->is_array() || icons->empty())
    return fail("app config: `icons` must list at least one icon");
  for (const auto& i : *icons) {
    if (!i.is_string()) return fail("app config: every icon must be a file name");
    const auto& name = i.get_ref<const std::string&>();
    if (!ctx.file(name)) return fail(util::format("app config: icon `{}` is not among the configuration files", name));
    ctx.icons.push_back(name);
  }
  if (auto st = check_window_icon(ctx.icons.front(), *ctx.file(ctx.icons.front())); !st) return fail(st.error());

  const auto upd = root.find("updater");
  if (upd == root.end() || !upd->is_object()) return fail("app config: `updater` must be an object");
  const auto eps = upd->find("endpoints");
  if (eps == upd->end() || !eps->is_array() || eps->empty())
    return fail("app config: updater `endpoints` must list at least one URL");
  for (const auto& e : *eps) {
    if (!e.is_string()) return fail("app config: every update endpoint must be a URL");
    if (auto st = check_endpoint(e.get_ref<const std::string&>()); !st) return fail(st.error());
    ctx.updater.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = string_at(*upd, "updater", "pubkey");
  if (!pubkey) return fail(pubkey.error());
  if (auto st = check_pubkey(*pubkey); !st) return fail(st.error());
  ctx.updater.pubkey = *pubkey;

  const auto perms = root.find("permissions");
  if (perms == root.end() || !perms->is_object()) return fail("app config: `permissions` must be an object");
  for (const auto& [label, list] : perms->items()) {
    if (!ctx.window(label)) return fail(util::format("app config: permissions name an unknown window `{}`", label));
    if (!list.is_array()) return fail(util::format("app config: permissions of `{}` must be a list", label));
    auto& out = ctx.permissions[label];
    for (const auto& p : list) {
      const auto colon = p.is_string() ? p.get_ref<const std::string&>().find(':') : std::string::npos;
      if (colon == std::string::npos || colon == 0 || colon + 1 == p.get_ref<const std::string&>().size())
        return fail(util::format("app config: permission {} of `{}` is not \"area:command\"", p.dump(), label));
      out.push_back(p.get<std::string>());
    }
  }
  return ctx;
}

Result<AppContext> build_app_context() { return make_app_context(builtin_config_files(), embedded_assets()); }

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // A bound on what one asset may grow to, so damaged data cannot exhaust memory.
  constexpr std::size_t kLimit = 256u << 20;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail(util::format("asset {}: out of memory", asset.path));
  std::string out;
  std::size_t in_left = asset.size;
  const std::uint8_t* in = asset.data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() < kLimit) {
    const std::size_t used = out.size();
    out.resize(used + std::max<std::size_t>(64 * 1024, used));
    std::size_t out_left = out.size() - used;
    std::uint8_t* next = reinterpret_cast<std::uint8_t*>(out.data()) + used;
    r = BrotliDecoderDecompressStream(st, &in_left, &in, &out_left, &next, nullptr);
    out.resize(out.size() - out_left);
  }
  const char* why = r == BROTLI_DECODER_RESULT_ERROR
                        ? BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st))
                        : r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? "the data ends early"
                        : r != BROTLI_DECODER_RESULT_SUCCESS         ? "the file is too large"
                        : in_left != 0                               ? "data follows the end of the stream"
                                                                     : nullptr;
  BrotliDecoderDestroyInstance(st);
  if (why) return fail(util::format("asset {} cannot be decompressed: {}", asset.path, why));
  return out;
}

std::string app_url(std::string_view page) { return util::format("{}://{}/{}", kAppScheme, kAppHost, page); }

std::optional<std::string> asset_key(std::string_view uri) {
  auto u = boost::urls::parse_uri(uri);
  if (!u || u->scheme_id() != boost::urls::scheme::unknown) return std::nullopt;
  std::string scheme(u->scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != kAppScheme || !u->has_authority() || u->has_userinfo() || u->has_port() ||
      u->encoded_host() != kAppHost)
    return std::nullopt;
  std::string path = u->path();
  if (path.empty()) path = "/";
  return path;
}

bool is_app_uri(std::string_view uri) { return asset_key(uri).has_value(); }

std::string_view content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         "font-src 'self' data:; connect-src 'self'; media-src 'self' data: blob:; object-src 'none'; "
         "frame-src 'none'; worker-src 'self' blob:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace crest::app
