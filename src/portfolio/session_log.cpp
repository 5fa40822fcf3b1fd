#include "portfolio/session_log.h"

#include <cstdlib>
#include <ctime>

#include "app/redact.h"
#include "app/text.h"
#include "broker/text_case.h"
#include "json/number_text.h"
#include "portfolio/session_store.h"
#include "util/clock.h"
#include "util/format.h"
#include "util/fs.h"

namespace crest::portfolio {

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME")) return h;
  if (const char* h = std::getenv("USERPROFILE")) return h;
  return ".";
}

std::filesystem::path logs_dir() { return home_dir() / "zorve" / "logs"; }

std::filesystem::path rebalance_log_path(std::string_view session_id) {
  auto dir = logs_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir / util::format("rebalance-{}.log", session_id);
}

std::string log_path_text(const std::filesystem::path& p) {
  std::string s = p.string();
  if (app::valid_utf8(s)) return s;
  std::string out;
  for (unsigned char c : s) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
  return out;
}

void append_rebalance_log(const std::filesystem::path& path, std::string_view platform, std::string_view message) {
  const std::time_t t = std::chrono::system_clock::to_time_t(util::clock().now());
  std::tm local{};
  localtime_r(&t, &local);
  char hms[16];
  std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
  // Messages quote venue errors, which may echo a stored secret.
  const std::string line =
      app::redact_secrets(util::format("{}  [{}]  {}\n", hms, broker::unicode_upper(platform), message));
  (void)util::append_file(path, line, 0644);  // the log is best effort
}

bool is_session_id(std::string_view id) {
  if (id.size() < 4 || id.substr(0, 3) != "rb_" || id.size() > 3 + 20) return false;
  for (char c : id.substr(3))
    if (c < '0' || c > '9') return false;
  return true;
}

namespace {

void text_cell(std::string& out, std::string_view v) {
  const bool formula = !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' ||
                                      v[0] == '\r');
  const bool quote = formula || v.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    out += v;
    return;
  }
  out += '"';
  if (formula) out += '\'';  // a leading apostrophe makes spreadsheets show the cell as text
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void number_cell(std::string& out, std::optional<double> v) {
  if (v) out += json::number_text(*v);
}

}  // namespace

std::string write_rebalance_csv(const RebalanceSession& s) {
  std::string out =
      "exchange,action,asset,asset_type,qty_ordered,qty_filled,limit_price,fill_price,notional_usd,fee_usd,status,"
      "submitted_at,filled_at\n";
  for (const auto& a : s.accounts) {
    for (const auto& o : a.orders) {
      for (std::string_view t : {std::string_view(a.platform), std::string_view(o.action), std::string_view(o.symbol),
                                 std::string_view(o.asset_type)}) {
        text_cell(out, t);
        out += ',';
      }
      for (auto n : {std::optional<double>(o.qty_ordered), o.qty_filled, std::optional<double>(o.limit_price),
                     o.fill_price, std::optional<double>(o.notional_usd), o.fee_usd}) {
        number_cell(out, n);
        out += ',';
      }
      text_cell(out, o.status);
      out += ',';
      text_cell(out, o.submitted_at.value_or(""));
      out += ',';
      text_cell(out, o.filled_at.value_or(""));
      out += '\n';
    }
  }
  return out;
}

Result<std::string> read_rebalance_log(const app::AppHandle&, std::string_view session_id) {
  if (!is_session_id(session_id)) return fail(std::string(kSessionNotFound));
  // Always the logs folder: a stored log_path is not trusted to name the file to read.
  auto text = util::read_file(logs_dir() / util::format("rebalance-{}.log", session_id));
  if (!text) return fail(text.error());
  if (!app::valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return std::move(*text);
}

Result<std::string> export_rebalance_csv(const app::AppHandle& app, std::string_view session_id) {
  if (!is_session_id(session_id)) return fail(std::string(kSessionNotFound));
  auto session = get_rebalance_session_by_id(app, session_id);
  if (!session) return fail(std::string(kSessionNotFound));
  const std::string csv = write_rebalance_csv(*session);
  const auto dir = home_dir() / "Desktop";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  const auto file = dir / util::format("ZORVE-Rebalance-{}.csv", session_id);
  if (auto st = util::write_file_atomic(file, csv); !st) return fail(st.error());
  return log_path_text(file);
}

}  // namespace crest::portfolio
