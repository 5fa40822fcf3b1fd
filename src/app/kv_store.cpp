#include "app/kv_store.h"

#include <system_error>

#include "util/format.h"
#include "util/fs.h"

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

KvStore::KvStore(std::filesystem::path path, Json values) : path_(std::move(path)), values_(std::move(values)) {}

std::optional<Json> KvStore::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void KvStore::set(std::string_view key, Json value) {
  std::lock_guard lock(mu_);
  values_[std::string(key)] = std::move(value);
}

bool KvStore::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  return values_.erase(std::string(key)) > 0;
}

Json KvStore::snapshot() const {
  std::lock_guard lock(mu_);
  return values_;
}

Status KvStore::save() {
  // The snapshot is taken under the save lock, so a later save never writes older contents.
  std::lock_guard save_lock(save_mu_);
  std::string text = snapshot().dump(2);
  text += '\n';
  std::lock_guard file(util::file_lock(path_));
  if (auto st = util::write_file_atomic(path_, text); !st)
    return fail(util::format("failed to save {}: {}", path_.filename().string(), st.error()));
  return {};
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

  Json values = Json::object();
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec) return fail(util::format("cannot open {}: {}", path.filename().string(), ec.message()));
  if (exists) {
    auto text = util::read_file(path);
    if (!text) return fail(text.error());
    try {
      values = Json::parse(*text);
    } catch (const std::exception& e) {
      return fail(util::format("{} is not valid JSON: {}", path.filename().string(), e.what()));
    }
    if (!values.is_object()) return fail(util::format("{} does not hold a JSON object", path.filename().string()));
  }
  auto store = std::make_shared<KvStore>(path, std::move(values));
  stores().emplace(key, store);
  by_given_path().emplace(given, store);
  return store;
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
