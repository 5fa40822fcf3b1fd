#include "app/kv_store.h"

#include <system_error>
#include <utility>

#include "app/notify.h"
#include "json/codec.h"
#include "util/clock.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace crest::app {

namespace {

std::mutex g_mu;
std::map<std::string, std::shared_ptr<KvStore>>& stores() {
  static std::map<std::string, std::shared_ptr<KvStore>> m;
  return m;
}
// Path as given -> its store, so a repeated open costs no file-system calls.
std::map<std::string, std::shared_ptr<KvStore>, std::less<>>& by_given_path() {
  static std::map<std::string, std::shared_ptr<KvStore>, std::less<>> m;
  return m;
}

std::string store_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal().string() : p.string();
}

}  // namespace

KvStore::KvStore(std::filesystem::path path, Json values, bool unreadable)
    : path_(std::move(path)), values_(std::move(values)), unreadable_(unreadable) {}

std::optional<Json> KvStore::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

Json KvStore::snapshot() const {
  std::lock_guard lock(mu_);
  return values_;
}

Status KvStore::write(const std::string& text, std::optional<std::filesystem::path>& aside) {
  std::lock_guard file(util::file_lock(path_));
  if (unreadable_) {
    // Never overwrite what we could not read: the user may still want it.
    std::error_code ec;
    auto to = util::move_aside(path_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return fail(util::format("failed to save {}: {}", path_.filename().string(), ec.message()));
    unreadable_ = false;  // moved (or gone): from here on the file holds what memory holds
    if (!ec) aside = std::move(to);
  }
  if (auto st = util::write_file_atomic(path_, text); !st)
    return fail(util::format("failed to save {}: {}", path_.filename().string(), st.error()));
  return {};
}

Status KvStore::update(const AppHandle& app, const std::function<void(Json&)>& change) {
  std::optional<std::filesystem::path> aside;
  Status saved;
  {
    std::lock_guard save_lock(save_mu_);
    Json next = snapshot();
    change(next);
    std::string text = next.dump(2);
    text += '\n';
    saved = write(text, aside);
    if (saved) {
      std::lock_guard lock(mu_);
      values_ = std::move(next);
    }
  }
  if (aside && app)
    watcher_notify(app, util::repair_utf8(util::format("{} unreadable", path_.filename().string())),
                   util::repair_utf8(util::format("{} could not be read; it was moved to {}", path_.string(),
                                                  aside->string())),
                   "error");
  return saved;
}

Status KvStore::set(const AppHandle& app, std::string_view key, Json value) {
  return update(app, [&](Json& values) { values[std::string(key)] = std::move(value); });
}

Result<std::shared_ptr<KvStore>> open_store_at(const std::filesystem::path& path) {
  std::lock_guard lock(g_mu);
  const std::string& given = path.native();
  if (auto it = by_given_path().find(given); it != by_given_path().end()) return it->second;
  auto key = store_key(path);
  if (auto it = stores().find(key); it != stores().end()) {
    by_given_path().emplace(given, it->second);
    return it->second;
  }

  util::remove_stale_temps(path);
  Json values = Json::object();
  bool unreadable = false;
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec) return fail(util::format("cannot open {}: {}", path.filename().string(), ec.message()));
  if (exists) {
    auto text = util::read_file(path);
    if (!text) return fail(text.error());
    auto parsed = read_store_text(*text);
    if (parsed && parsed->is_object()) values = std::move(*parsed);
    else unreadable = true;
  }
  auto store = std::make_shared<KvStore>(path, std::move(values), unreadable);
  stores().emplace(key, store);
  by_given_path().emplace(given, store);
  return store;
}

Result<Json> read_store_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return json::parse(text);
}

Result<std::shared_ptr<KvStore>> open_store(const AppHandle& app, std::string_view file_name) {
  auto dir = app->data_dir();
  if (!dir) return fail(dir.error());
  return open_store_at(*dir / std::string(file_name));
}

void reset_stores_for_tests() {
  std::lock_guard lock(g_mu);
  stores().clear();
  by_given_path().clear();
}

}  // namespace crest::app
