#include "portfolio/json_file.h"

#include <system_error>

#include "app/notify.h"
#include "util/clock.h"
#include "util/format.h"

namespace crest::portfolio {

Result<std::filesystem::path> store_file(const app::AppHandle& app, std::string_view name) {
  auto dir = app->data_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(ec.message());
  auto path = *dir / name;
  // A save cut short by a crash leaves its temp file: the store clears them as it first opens.
  util::remove_stale_temps_once(path);
  return path;
}

Result<std::optional<std::string>> read_store_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return fail(ec.message());
    return std::optional<std::string>{};
  }
  auto text = util::read_file(path);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Status set_aside(const app::AppHandle& app, const std::filesystem::path& path) {
  std::error_code ec;
  auto to = util::move_aside(path, ec);
  if (ec) return fail(ec.message());
  app::watcher_notify(app, "Portfolio file unreadable",
                      util::format("{} could not be read; it was moved to {}", path.string(), to.string()), "error");
  return {};
}

}  // namespace crest::portfolio
