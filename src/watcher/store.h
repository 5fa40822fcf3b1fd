#pragma once
// The rules store: "rules.json" in the data folder, one pretty-printed JSON array of rules.
// Every call sees the file as it is now: it is read again whenever its stamp (size, modification time,
// inode) differs from the last read, also after edits by another process. Every change rewrites it whole,
// atomically, under one lock per file, so concurrent changes are never lost.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/host.h"
#include "util/result.h"
#include "watcher/edit_order.h"
#include "watcher/rules.h"

namespace crest::watcher {

inline constexpr std::string_view kRulesFile = "rules.json";
inline constexpr std::string_view kNotInitialized = "rules store not initialized";
// A larger file is not read (an error): reading takes a few times its size.
inline constexpr std::uint64_t kMaxRulesFileBytes = std::uint64_t{128} << 20;

// Creates the data folder (with its parents) and remembers data_dir / "rules.json"; the file is neither
// created nor read. A later call replaces the path.
Status init_rules_store(const std::filesystem::path& data_dir);
// The same for the host's data folder; its error when the folder cannot be resolved. The host is told
// (a notification of type "error", once for each version of the file) as soon as a read finds the file
// cannot be read or does not read as rules.
Status init_rules_store(const app::AppHandle& app);

Result<std::filesystem::path> rules_store_path();

// The stored rules as one list shared by every reader and never changed: a changed file or a write
// gives the next list, while holders of the last one keep it as it was.
using RuleList = std::shared_ptr<const std::vector<Rule>>;

// Every stored rule in file order. No file, or content that does not read as a list of rules (bytes that
// are not UTF-8 included), gives an empty list; a file that cannot be read (a folder, one larger than
// kMaxRulesFileBytes) is an error.
Result<RuleList> rules_snapshot();
// The same as a copy of its own, for a caller that changes it.
Result<std::vector<Rule>> load_rules();
Status save_rules(const std::vector<Rule>& rules);

// Change operations: one locked load, change and save, each in its place in the order of edits
// (edit_order.h), taken when the call is made unless the caller took it as its request arrived; changes that wait for the lock meanwhile are
// written together by the next holder, each answered only once its write is done. Content that does not
// read as rules is moved aside to "rules.json.corrupt-{ms}" before the new list is written; when `app` is
// given, a notification of type "error" tells where it went. A failed write names the file
// ("failed to save rules.json: ...").
//
// No change gives a rule another id.
//
// Replaces the first rule with the same id in place, else appends.
Status upsert_rule(const app::AppHandle& app, Rule rule, Arrival at = {});
// The same when `land(rule)`, asked under the store's lock, agrees (it may still change the rule); a
// refusal changes no rule and succeeds. After it agreed, `settled` is told under the same lock whether the
// write that carries the rule was saved.
Status upsert_rule_if(const app::AppHandle& app, Rule rule, const std::function<bool(Rule&)>& land,
                      const std::function<void(bool saved)>& settled = {}, Arrival at = {});
// Replaces the first rule with the rule's id (else appends it) by what `build` makes of the stored one
// (null when there is none), inside the same locked cycle, so an edit between reading and writing is not lost.
Status replace_rule(const app::AppHandle& app, Rule rule, const std::function<void(Rule& rule, const Rule* stored)>& build,
                    Arrival at = {});
// Sets `active` on the first rule with that id; no match still rewrites the file and succeeds.
Status set_rule_active(const app::AppHandle& app, std::string_view id, bool active, Arrival at = {});
// Removes every rule with that id; when given, `land` and `settled` as for upsert_rule_if.
Status remove_rule(const app::AppHandle& app, std::string_view id, const std::function<bool()>& land = {},
                   const std::function<void(bool saved)>& settled = {}, Arrival at = {});
// Merges the members of a JSON object into the first rule with that id (members replaced whole, null
// makes an optional field absent, members outside the record dropped). A merged rule that no longer
// reads is refused with the reader's error and nothing changes. `adjust`, when given, may still change the
// merged rule under the store's lock, so it sees what is stored; false leaves the rule as it is.
// An edit someone made passes its place in the order; without one, the patch is the watchers' own record
// of what they did (when a rule fired), which takes no place and drops no edit.
Status patch_rule(const app::AppHandle& app, std::string_view id, Json patch,
                  const std::function<bool(Rule&)>& adjust = {}, std::optional<Arrival> at = {});

// Forgets the path (tests only).
void reset_rules_store_for_tests();

}  // namespace crest::watcher
