#include "watcher/store.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/notify.h"
#include "watcher/edit_order.h"
#include "util/clock.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace crest::watcher {

namespace {

std::mutex g_path_mu;
std::optional<std::filesystem::path> g_path;

// What the file holds: rules, or content that does not read as rules (kept for setting aside).
struct Loaded {
  RuleList rules;
  bool unreadable = false;
  std::string fault;  // the reader's error, for unreadable content
};

const RuleList& no_rules() {
  static const RuleList empty = std::make_shared<const std::vector<Rule>>();
  return empty;
}


// A read of one version of the file, shared by everyone who asks for that version while it runs: the pool's
// threads all load the rules after an edit, and each reading the file itself would hold its text, the
// parser's buffers and a list of its own at once.
struct Flight {
  std::filesystem::path path;
  util::FileStamp stamp;
  std::optional<Result<Loaded>> result;
};

// The file as last read, reused while its stamp is unchanged: the watchers load the rules on every pass.
// The list is shared, never changed: a new read or a write makes a new one.
struct ReadCache {
  std::mutex mu;
  std::condition_variable landed;
  std::filesystem::path path;
  std::optional<util::FileStamp> stamp;
  Loaded loaded;
  std::shared_ptr<Flight> flight;  // the read under way
};
ReadCache g_read;

// Who hears that the file cannot be read, and what they were last told, so each version of the file (its
// stamp) is told once and not on every watcher pass.
struct Telling {
  std::mutex mu;
  std::weak_ptr<app::Host> app;
  std::optional<std::pair<std::optional<util::FileStamp>, std::string>> told;
};
Telling g_telling;

// Tells the user that the file cannot be read (an empty `body`: it reads again), once per version of it.
void tell(const std::optional<util::FileStamp>& stamp, std::string body) {
  app::AppHandle app;
  {
    std::lock_guard lock(g_telling.mu);
    if (body.empty()) {
      g_telling.told.reset();
      return;
    }
    if (g_telling.told && g_telling.told->first == stamp && g_telling.told->second == body) return;
    g_telling.told.emplace(stamp, body);
    app = g_telling.app.lock();
  }
  if (app) app::watcher_notify(app, "Rules file unreadable", util::repair_utf8(body), "error");
}

Result<Loaded> read_at(const std::filesystem::path& path, const std::optional<util::FileStamp>& stamp) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return Loaded{no_rules()};
  if (stamp && stamp->size > kMaxRulesFileBytes)
    return fail(util::repair_utf8(util::format("cannot read {}: {} bytes is more than the rules file may hold ({} MiB)",
                                               path.string(), stamp->size, kMaxRulesFileBytes >> 20)));
  auto text = util::read_file(path, kMaxRulesFileBytes);
  if (!text) return fail(text.error());
  // Bytes that are not UTF-8 are damage like any other: the rules read as none, the file is kept aside.
  auto rules = rules_from_text(*text);
  if (!rules) return Loaded{no_rules(), true, std::move(rules.error())};
  return Loaded{std::make_shared<const std::vector<Rule>>(std::move(*rules)), false};
}

Result<Loaded> load_at(const std::filesystem::path& path) {
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
  // Taken before the read: a change after it gives another stamp, so the next load reads again.
  const auto stamp = util::file_stamp(path);
  std::shared_ptr<Flight> mine;
  {
    std::unique_lock lock(g_read.mu);
    if (stamp && g_read.stamp == stamp && g_read.path == path) return g_read.loaded;
    if (auto f = g_read.flight; stamp && f && f->stamp == *stamp && f->path == path) {
      g_read.landed.wait(lock, [&] { return f->result.has_value(); });
      return *f->result;
    }
    if (stamp) g_read.flight = mine = std::make_shared<Flight>(Flight{path, *stamp, std::nullopt});
  }
  auto land = [&](const Result<Loaded>& result) {
    if (!mine) return;
    std::lock_guard lock(g_read.mu);
    mine->result = result;
    if (g_read.flight == mine) g_read.flight.reset();
    g_read.landed.notify_all();
  };
  auto loaded = [&]() -> Result<Loaded> {
    try {
      return read_at(path, stamp);
    } catch (const std::exception& e) {  // those waiting for this read still get an answer
      land(fail(util::repair_utf8(util::format("cannot read {}: {}", path.string(), e.what()))));
      throw;
    }
  }();
  land(loaded);
  if (!loaded)
    tell(stamp, util::format("{}; no rule runs and no change of the rules is saved until it is mended", loaded.error()));
  else if (loaded->unreadable)
    tell(stamp, util::format("{} could not be read ({}); no rule runs from it, and the next change of the rules "
                             "moves it aside",
                             path.string(), loaded->fault));
  else
    tell(stamp, {});
  if (!loaded) return loaded;
  std::lock_guard lock(g_read.mu);
  g_read.path = path;
  g_read.stamp.reset();
  if (stamp && util::stamp_settled(*stamp, now_ns)) {
    g_read.stamp = stamp;
    g_read.loaded = *loaded;
  }
  return loaded;
}

// A required number that is not finite would be written as null and make the whole file unreadable.
Status check_writable(const Rule& r) {
  const char* bad = nullptr;
  if (r.trigger && !std::isfinite(r.trigger->value)) bad = "trigger.value";
  else if (r.price_guard && !std::isfinite(r.price_guard->value)) bad = "price_guard.value";
  else if (r.pnl_trigger && !std::isfinite(r.pnl_trigger->value)) bad = "pnl_trigger.value";
  if (bad) return fail(util::format("cannot write rule {}: `{}` is not a finite number", r.id, bad));
  return {};
}

// An edit never moves a rule to another id: that id may be another rule's.
Status same_id(const Rule& r, std::string_view id) {
  if (r.id == id) return {};
  return fail(util::repair_utf8(util::format("the id of rule {} cannot change (to {})", id, r.id)));
}

Status check_writable(const std::vector<Rule>& rules) {
  for (const auto& r : rules)
    if (auto st = check_writable(r); !st) return st;
  return {};
}

// Writes the list and makes it the one every reader gets: what was just written is not read back.
// A later write by anyone else replaces the file too, so it brings another stamp (a new inode).
Status write_at(const std::filesystem::path& path, std::vector<Rule> rules) {
  if (auto st = util::write_file_atomic(path, rules_to_pretty(rules)); !st)
    return fail(util::repair_utf8(util::format("failed to save {}: {}", path.filename().string(), st.error())));
  const auto stamp = util::file_stamp(path);
  Loaded written{std::make_shared<const std::vector<Rule>>(std::move(rules)), false};
  std::lock_guard lock(g_read.mu);
  g_read.path = path;
  g_read.stamp = stamp;
  std::swap(g_read.loaded, written);  // the list it replaces is freed after the lock, not under it
  return {};
}

Status save_at(const std::filesystem::path& path, const std::vector<Rule>& rules) {
  if (auto st = check_writable(rules); !st) return st;
  return write_at(path, rules);
}

// A change waiting to be written. One caller at a time writes: it applies every change waiting for the
// same file and writes them in one go, so a stream of changes costs one write per turn, not per change.
struct Waiting {
  std::filesystem::path path;
  const app::AppHandle* app;
  std::function<Status(std::vector<Rule>&)> change;  // leaves the rules as they were when it fails
  std::function<void(bool saved)> settled;           // after the write, for a change that succeeded
  std::optional<std::string> id;                     // the rule whose place in the order of edits it holds
  std::optional<Status> result;
  bool applied = false;
  bool done = false;  // under g_waiting_mu
};
std::mutex g_waiting_mu;
std::condition_variable g_written;
std::vector<Waiting*> g_waiting;
bool g_writing = false;

void write_together(const std::filesystem::path& path, const std::vector<Waiting*>& batch) {
  auto finish = [&](const Status& saved) {
    for (auto* w : batch) {
      if (!w->result) w->result = saved;
      if (w->id) settle(*w->id, saved.has_value());
      if (w->applied && w->settled) w->settled(saved.has_value());
    }
  };
  auto loaded = load_at(path);
  if (!loaded) return finish(fail(loaded.error()));
  // The next list is built from a copy: readers may still hold the current one.
  std::vector<Rule> rules = *loaded->rules;
  for (auto* w : batch) {
    auto st = w->change(rules);
    w->applied = st.has_value();
    if (!st) w->result = std::move(st);
  }
  if (auto st = check_writable(rules); !st) return finish(st);
  const app::AppHandle* app = nullptr;
  for (auto* w : batch)
    if (!app && *w->app) app = w->app;
  std::optional<std::filesystem::path> aside;
  if (loaded->unreadable) {
    // Never overwrite rules we could not read: keep the file for the user.
    std::error_code ec;
    auto to = util::move_aside(path, ec);
    if (ec) return finish(fail(ec.message()));
    aside = to;
  }
  finish(write_at(path, std::move(rules)));
  if (aside && app)
    app::watcher_notify(*app, "Rules file unreadable",
                        util::repair_utf8(util::format("{} could not be read; it was moved to {}", path.string(),
                                                       aside->string())),
                        "error");
}

// One load-change-save under the file's lock, perhaps together with the changes waiting beside it.
Status change_rules(const app::AppHandle& app, std::optional<std::string> id,
                    std::function<Status(std::vector<Rule>&)> change, std::function<void(bool saved)> settled = {}) {
  auto path = rules_store_path();
  if (!path) return fail(path.error());
  Waiting me{*path, &app, std::move(change), std::move(settled), std::move(id)};
  std::unique_lock lock(g_waiting_mu);
  g_waiting.push_back(&me);
  while (!me.done) {
    if (g_writing) {
      g_written.wait(lock);
      continue;
    }
    g_writing = true;
    std::vector<Waiting*> batch;
    std::erase_if(g_waiting, [&](Waiting* w) {
      if (w->path != *path) return false;
      batch.push_back(w);
      return true;
    });
    lock.unlock();
    {
      std::lock_guard file(util::file_lock(*path));
      try {
        write_together(*path, batch);
      } catch (const std::exception& e) {  // every waiter still gets its answer
        for (auto* w : batch)
          if (!w->result) {
            w->result = fail(e.what());
            if (w->id) settle(*w->id, false);
            if (w->applied && w->settled) w->settled(false);
          }
      }
    }
    lock.lock();
    for (auto* w : batch) w->done = true;
    g_writing = false;
    g_written.notify_all();
  }
  return *me.result;
}

}  // namespace

Status init_rules_store(const std::filesystem::path& data_dir) {
  if (auto st = util::create_private_dirs(data_dir); !st) return st;
  util::remove_stale_temps(data_dir / kRulesFile);
  {
    std::lock_guard lock(g_path_mu);
    g_path = data_dir / kRulesFile;
  }
  std::lock_guard lock(g_telling.mu);
  g_telling.app.reset();
  g_telling.told.reset();
  return {};
}

Status init_rules_store(const app::AppHandle& app) {
  auto dir = app->data_dir();
  if (!dir) return fail(dir.error());
  if (auto st = init_rules_store(*dir); !st) return st;
  std::lock_guard lock(g_telling.mu);
  g_telling.app = app;
  return {};
}

Result<std::filesystem::path> rules_store_path() {
  std::lock_guard lock(g_path_mu);
  if (!g_path) return fail(std::string(kNotInitialized));
  return *g_path;
}

void reset_rules_store_for_tests() {
  {
    std::lock_guard lock(g_path_mu);
    g_path.reset();
  }
  {
    std::lock_guard lock(g_read.mu);
    g_read.stamp.reset();
    g_read.loaded = {};
  }
  reset_edit_order_for_tests();
  std::lock_guard lock(g_telling.mu);
  g_telling.app.reset();
  g_telling.told.reset();
}

Result<RuleList> rules_snapshot() {
  auto path = rules_store_path();
  if (!path) return fail(path.error());
  auto loaded = load_at(*path);
  if (!loaded) return fail(loaded.error());
  return std::move(loaded->rules);
}

Result<std::vector<Rule>> load_rules() {
  auto rules = rules_snapshot();
  if (!rules) return fail(rules.error());
  return **rules;
}

Status save_rules(const std::vector<Rule>& rules) {
  auto path = rules_store_path();
  if (!path) return fail(path.error());
  std::lock_guard lock(util::file_lock(*path));
  return save_at(*path, rules);
}

Status upsert_rule(const app::AppHandle& app, Rule rule, Arrival at) {
  return upsert_rule_if(app, std::move(rule), [](Rule&) { return true; }, {}, at);
}

Status upsert_rule_if(const app::AppHandle& app, Rule rule, const std::function<bool(Rule&)>& land,
                      const std::function<void(bool saved)>& settled, Arrival at) {
  if (auto st = check_writable(rule); !st) return st;
  bool landed = false;
  const std::string id = rule.id;
  return change_rules(
      app, id,
      [&](std::vector<Rule>& rules) -> Status {
        if (!land(rule)) return {};
        if (auto st = same_id(rule, id); !st) return st;
        if (!(landed = may_land(id, at, &rule.active))) return {};
        for (auto& r : rules)
          if (r.id == id) {
            r = std::move(rule);
            return {};
          }
        rules.push_back(std::move(rule));
        return {};
      },
      [&](bool saved) {
        if (landed && settled) settled(saved);
      });
}

Status replace_rule(const app::AppHandle& app, Rule rule, const std::function<void(Rule&, const Rule*)>& build,
                    Arrival at) {
  const std::string id = rule.id;
  return change_rules(app, id, [&](std::vector<Rule>& rules) -> Status {
    auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == id; });
    build(rule, it == rules.end() ? nullptr : &*it);
    if (auto st = same_id(rule, id); !st) return st;
    if (auto st = check_writable(rule); !st) return st;
    if (!may_land(id, at, &rule.active)) return {};
    if (it == rules.end()) rules.push_back(std::move(rule));
    else *it = std::move(rule);
    return {};
  });
}

Status set_rule_active(const app::AppHandle& app, std::string_view id, bool active, Arrival at) {
  return change_rules(app, std::string(id), [&](std::vector<Rule>& rules) -> Status {
    if (!may_land_toggle(id, at, active)) return {};
    for (auto& r : rules)
      if (r.id == id) {
        r.active = active;
        break;
      }
    return {};
  });
}

Status remove_rule(const app::AppHandle& app, std::string_view id, const std::function<bool()>& land,
                   const std::function<void(bool saved)>& settled, Arrival at) {
  bool landed = false;
  return change_rules(
      app, std::string(id),
      [&](std::vector<Rule>& rules) -> Status {
        if (land && !land()) return {};
        if ((landed = may_land(id, at, nullptr))) std::erase_if(rules, [&](const Rule& r) { return r.id == id; });
        return {};
      },
      [&](bool saved) {
        if (landed && settled) settled(saved);
      });
}

Status patch_rule(const app::AppHandle& app, std::string_view id, Json patch,
                  const std::function<bool(Rule&)>& adjust, std::optional<Arrival> at) {
  std::optional<std::string> ordered;
  if (at) ordered = std::string(id);
  return change_rules(app, std::move(ordered), [&](std::vector<Rule>& rules) -> Status {
    if (!patch.is_object()) return {};
    for (auto& r : rules) {
      if (r.id != id) continue;
      Json value = rule_to_json_value(r);
      for (auto it = patch.begin(); it != patch.end(); ++it) value[it.key()] = std::move(*it);
      auto merged = rule_from_json_value(value);
      if (!merged) return fail(merged.error());
      if (adjust && !adjust(*merged)) return {};
      if (auto st = same_id(*merged, id); !st) return st;
      if (auto st = check_writable(*merged); !st) return st;
      if (at && !may_land(id, *at, &merged->active)) return {};
      r = std::move(*merged);
      break;
    }
    return {};
  });
}

}  // namespace crest::watcher
