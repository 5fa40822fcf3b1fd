#pragma once
// The portfolio stores: one pretty-printed JSON array per file in the data folder, read again whenever the
// file changed, every change one locked load-change-save with an atomic write. Content that no longer reads is
// moved aside ("<file>.corrupt-<ms>") before anything is written over it, and the user is told where.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.h"
#include "app/redact.h"
#include "json/codec.h"
#include "json/fast_text.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/result.h"

namespace crest::portfolio {

// The data folder (created with its parents when missing) joined with the file name.
Result<std::filesystem::path> store_file(const app::AppHandle& app, std::string_view name);

// The file's text; none when it does not exist; an error when it exists but cannot be read.
Result<std::optional<std::string>> read_store_text(const std::filesystem::path& path);

using util::FileStamp;
using util::file_stamp;

// Renames a file that did not read to "<file>.corrupt-<ms>" and notifies the user.
Status set_aside(const app::AppHandle& app, const std::filesystem::path& path);

template <class T>
struct LoadedList {
  std::vector<T> items;
  bool damaged = false;  // the file exists but does not read as a list
  std::size_t text_size = 0;
};

// The list as last written or read, so a save does not parse again the file it has just written. Used
// while the file's stamp is unchanged: at once when the stamp was settled when taken (a later write then
// always changes it), else only when the file still holds the same text (a rewrite within the timestamp
// tick may keep the stamp).
template <class T>
struct ListCache {
  std::mutex mu;
  std::filesystem::path path;
  std::optional<FileStamp> stamp;
  bool settled = false;
  std::string text;  // while not settled
  std::vector<T> items;
  std::size_t text_size = 0;

  static ListCache& get() {
    static ListCache c;
    return c;
  }
};

template <class T>
Result<LoadedList<T>> load_list_at(const std::filesystem::path& path) {
  auto& cache = ListCache<T>::get();
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
  // Taken before the read: a change after it gives another stamp, so the next load reads again.
  const auto stamp = file_stamp(path);
  const bool settled = stamp && util::stamp_settled(*stamp, now_ns);
  auto same_stamp = [&] { return stamp && cache.stamp == stamp && cache.path == path; };
  {
    std::lock_guard lock(cache.mu);
    if (same_stamp() && cache.settled) return LoadedList<T>{cache.items, false, cache.text_size};
  }
  auto text = read_store_text(path);
  if (!text) return fail(text.error());
  if (!*text) return LoadedList<T>{};
  const std::size_t size = (*text)->size();
  {
    std::lock_guard lock(cache.mu);
    if (same_stamp() && cache.text == **text) {
      if (settled) {
        cache.settled = true;
        cache.text = {};
      }
      return LoadedList<T>{cache.items, false, cache.text_size};
    }
  }
  auto items = json::read_text<std::vector<T>>(**text);
  if (!items) return LoadedList<T>{{}, true, size};
  if (settled) {
    std::lock_guard lock(cache.mu);
    cache.path = path;
    cache.stamp = stamp;
    cache.settled = true;
    cache.text = {};
    cache.items = *items;
    cache.text_size = size;
  }
  return LoadedList<T>{std::move(*items), false, size};
}

// Every failure reads as an empty list.
template <class T>
std::vector<T> load_list(const app::AppHandle& app, std::string_view name) {
  auto path = store_file(app, name);
  if (!path) return {};
  auto loaded = load_list_at<T>(*path);
  if (!loaded) return {};
  return std::move(loaded->items);
}

template <class T>
Status write_list(const std::filesystem::path& path, std::vector<T> items, std::size_t size_hint = 0) {
  std::string text = json::to_pretty(items, size_hint);
  // Records keep venue texts (a leg's error) that may quote a stored secret; the cache holds what the file does.
  if (std::string shown = app::redact_json_text(text); shown != text) {
    if (auto read_back = json::read_text<std::vector<T>>(shown)) items = std::move(*read_back);
    text = std::move(shown);
  }
  auto& cache = ListCache<T>::get();
  {
    std::lock_guard lock(cache.mu);
    cache.stamp.reset();
  }
  if (auto st = util::write_file_atomic(path, text); !st)
    return fail(util::format("failed to save {}: {}", path.filename().string(), st.error()));
  std::lock_guard lock(cache.mu);
  cache.path = path;
  cache.stamp = file_stamp(path);
  cache.settled = false;
  cache.text = text;
  cache.items = std::move(items);
  cache.text_size = text.size();
  return {};
}

// change(std::vector<T>&) -> Status; nothing is written when it fails.
template <class T, class Change>
Status change_list(const app::AppHandle& app, std::string_view name, Change&& change) {
  auto path = store_file(app, name);
  if (!path) return fail(path.error());
  std::lock_guard lock(util::file_lock(*path));
  auto loaded = load_list_at<T>(*path);
  if (!loaded) return fail(loaded.error());
  if (auto st = change(loaded->items); !st) return st;
  if (loaded->damaged)
    if (auto st = set_aside(app, *path); !st) return st;
  // About the size it had, so the text is not regrown while it is written.
  return write_list(*path, std::move(loaded->items), loaded->text_size + loaded->text_size / 8 + 4096);
}

}  // namespace crest::portfolio
