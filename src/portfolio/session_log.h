#pragma once
// Session logs under ~/zorve/logs and the CSV export on ~/Desktop.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/host.h"
#include "portfolio/session.h"
#include "util/result.h"

namespace crest::portfolio {

inline constexpr std::string_view kSessionNotFound = "Session not found.";

// HOME, else USERPROFILE, else ".".
std::filesystem::path home_dir();
std::filesystem::path logs_dir();
// Creates the logs folder when missing (a failure is ignored).
std::filesystem::path rebalance_log_path(std::string_view session_id);
std::string log_path_text(const std::filesystem::path& p);
// One "HH:MM:SS  [PLATFORM]  message" line; never fails, a line that cannot be written is lost.
void append_rebalance_log(const std::filesystem::path& path, std::string_view platform, std::string_view message);

// Ids that reach a path: "rb_" and digits only, so no text can lead outside the logs or desktop folder.
bool is_session_id(std::string_view id);

// The CSV text: a header, then one line per leg; text cells quoted as RFC 4180 asks and kept from
// being read as spreadsheet formulas.
std::string write_rebalance_csv(const RebalanceSession& s);

Result<std::string> read_rebalance_log(const app::AppHandle& app, std::string_view session_id);
// The written file's path.
Result<std::string> export_rebalance_csv(const app::AppHandle& app, std::string_view session_id);

}  // namespace crest::portfolio
