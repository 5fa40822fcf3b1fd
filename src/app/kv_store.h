#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/host.h"
#include "util/result.h"

namespace crest::app {

// A key-value store kept in one JSON object file. The file is parsed at the first open in the process;
// later opens of the same path return the same in-memory store. Saves are atomic, and a change is taken
// into memory only once the file holding it is written, so memory never shows what the disk refused.
//
// A file whose content does not read as a JSON object (damaged, not UTF-8, nested too deep) opens as an
// empty store; the first save moves it aside to "{file}.corrupt-{ms}" rather than overwrite it.
class KvStore {
 public:
  explicit KvStore(std::filesystem::path path, Json values = Json::object(), bool unreadable = false);

  std::optional<Json> get(std::string_view key) const;
  Json snapshot() const;
  // Writes the values with `change` applied to a copy (temp file, flush, rename), then takes the copy; a
  // refused write changes nothing ("failed to save {file}: {reason}"). When an unreadable file was moved
  // aside, an "error" notification (to `app`, when given) names both paths.
  Status update(const AppHandle& app, const std::function<void(Json& values)>& change);
  // The same for one key.
  Status set(const AppHandle& app, std::string_view key, Json value);

  // Held across a load-change-store sequence so two such sequences cannot lose each other's keys.
  // Recursive, so the sequence may call operations that take it themselves.
  std::unique_lock<std::recursive_mutex> sequence() { return std::unique_lock(sequence_mu_); }

  const std::filesystem::path& path() const { return path_; }

 private:
  // Writes the text, moving an unreadable file aside first (`aside`: where it went). Under save_mu_.
  Status write(const std::string& text, std::optional<std::filesystem::path>& aside);

  std::filesystem::path path_;
  mutable std::mutex mu_;
  std::mutex save_mu_;  // one change-and-write at a time, so a later write never holds older contents
  std::recursive_mutex sequence_mu_;
  Json values_;
  bool unreadable_ = false;  // under save_mu_
};

// A store file's text read as every store reads it: a leading byte-order mark (left by an editor) skipped,
// then the strict reader, whose depth limit keeps a damaged file from overflowing a later copy or write.
Result<Json> read_store_text(std::string_view text);

// Opens the store file `file_name` in the application data folder. An absent file gives an empty store;
// a file that cannot be read fails (and is retried at the next open).
Result<std::shared_ptr<KvStore>> open_store(const AppHandle& app, std::string_view file_name);

// Same, by full path.
Result<std::shared_ptr<KvStore>> open_store_at(const std::filesystem::path& path);

// Forgets every open store (tests that rewrite a file behind the store's back).
void reset_stores_for_tests();

}  // namespace crest::app
