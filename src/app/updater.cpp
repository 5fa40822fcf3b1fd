#include "app/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "crypto/minisign.h"
#include "json/codec.h"
#include "net/http_client.h"
#include "util/format.h"
#include "util/fs.h"

namespace crest::app {

namespace {

struct Version {
  unsigned long major = 0, minor = 0, patch = 0;
};

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  unsigned long* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return v;
}

// The one `version:` field of a verified trusted comment; fields are separated by tabs or spaces.
Result<Version> signed_version(std::string_view comment) {
  std::optional<std::string_view> found;
  while (!comment.empty()) {
    const auto end = comment.find_first_of("\t ");
    const std::string_view field = comment.substr(0, end);
    if (field.starts_with("version:")) {
      if (found) return fail("update refused: the signed comment names more than one version");
      found = field.substr(8);
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  if (!found) return fail("update refused: the signed comment names no version (\"version:MAJOR.MINOR.PATCH\")");
  auto v = parse_version(*found);
  if (!v) return fail(util::format("update refused: the signed version \"{}\" is not MAJOR.MINOR.PATCH", *found));
  return *v;
}

int compare(const Version& a, const Version& b) {
  auto cmp = [](unsigned long x, unsigned long y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  return cmp(a.patch, b.patch);
}

std::string text(const Version& v) { return util::format("{}.{}.{}", v.major, v.minor, v.patch); }

boost::asio::awaitable<Result<std::string>> get(const UpdaterOptions& o, std::string url,
                                                std::chrono::milliseconds timeout, std::string_view what) {
  net::HttpClientOptions options;
  options.timeout = timeout;
  options.pool_idle_per_host = 0;
  options.extra_ca_pem = o.extra_ca_pem;
  auto client = net::HttpClient::create(options);
  if (!client) co_return fail(util::format("{} failed: {}", what, client.error()));
  net::HttpRequest request;
  request.url = std::move(url);
  auto res = co_await (*client)->send(std::move(request));
  if (!res) co_return fail(util::format("{} failed: {}", what, res.error().text()));
  if (res->status < 200 || res->status > 299)
    co_return fail(util::format("{} failed: the server answered {}", what, net::status_text(res->status)));
  co_return std::move(res->body);
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  if (!va) return fail(util::format("\"{}\" is not a version", a));
  auto vb = parse_version(b);
  if (!vb) return fail(util::format("\"{}\" is not a version", b));
  return compare(*va, *vb);
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("update manifest is malformed: " + parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return fail("update manifest is malformed: expected a JSON object");
  UpdateManifest m;
  for (auto [key, into] : {std::pair<const char*, std::string*>{"version", &m.version},
                           {"url", &m.url},
                           {"signature", &m.signature}}) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
      return fail(util::format("update manifest is malformed: `{}` must be a non-empty text", key));
    *into = it->get<std::string>();
  }
  if (auto it = doc.find("notes"); it != doc.end() && it->is_string()) m.notes = it->get<std::string>();
  if (!parse_version(m.version))
    return fail(util::format("update manifest is malformed: \"{}\" is not a version", m.version));
  return m;
}

boost::asio::awaitable<Result<std::optional<UpdateManifest>>> Updater::check() const {
  if (options_.feed_url.empty()) co_return fail("no update feed is configured");
  auto body = co_await get(options_, options_.feed_url, options_.check_timeout, "update check");
  if (!body) co_return fail(body.error());
  auto manifest = parse_update_manifest(*body);
  if (!manifest) co_return fail(manifest.error());
  auto newer = compare_versions(manifest->version, options_.current_version);
  if (!newer) co_return fail(newer.error());
  if (*newer <= 0) co_return std::optional<UpdateManifest>{};
  co_return std::optional<UpdateManifest>{std::move(*manifest)};
}

boost::asio::awaitable<Status> Updater::download_and_install(UpdateManifest update) const {
  // The key is read first: a broken configuration must not even download.
  auto key = crypto::parse_minisign_key(options_.pubkey);
  if (!key) co_return fail("update key is invalid: " + key.error());
  auto package = co_await get(options_, update.url, options_.download_timeout, "update download");
  if (!package) co_return fail(package.error());
  if (package->empty()) co_return fail("update download failed: the package is empty");
  auto comment = crypto::verify_minisign(*key, update.signature, *package);
  if (!comment) co_return fail("update signature does not verify: " + comment.error());
  // The manifest's version is not signed; only the comment's can tell an old genuine package from a new one.
  auto version = signed_version(*comment);
  if (!version) co_return fail(std::move(version.error()));
  auto offered = parse_version(update.version);
  if (!offered || compare(*version, *offered) != 0)
    co_return fail(util::format("update refused: the package is signed as version {}, not the offered {}", text(*version),
                                update.version));
  auto running = parse_version(options_.current_version);
  if (!running) co_return fail(util::format("\"{}\" is not a version", options_.current_version));
  if (compare(*version, *running) <= 0)
    co_return fail(util::format("update refused: the signed version {} is not newer than the running {}",
                                text(*version), options_.current_version));
  if (auto st = install_executable(options_.executable, *package); !st) co_return fail(st.error());
  co_return Status{};
}

Status install_executable(const std::filesystem::path& executable, std::string_view bytes) {
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0)
    return fail(util::format("update install failed: {}: {}", executable.string(), std::strerror(errno)));
  if (!S_ISREG(st.st_mode))
    return fail(util::format("update install failed: {} is not a file", executable.string()));
  // Same folder, so the rename is atomic; the running program keeps its old inode until it restarts.
  if (auto ok = util::write_file_atomic(executable, bytes, st.st_mode & 07777); !ok)
    return fail(util::format("update install failed: {}", ok.error()));
  return {};
}

Status restart_process(const std::filesystem::path& executable, char** argv) {
  ::execv(executable.c_str(), argv);
  return fail(util::format("restart failed: {}", std::strerror(errno)));
}

}  // namespace crest::app
