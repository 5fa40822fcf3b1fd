#pragma once
// One window per data folder: the first start owns the folder (its lock) and answers later starts on the
// session bus by bringing its window forward; a later start asks for that and ends.
#include <filesystem>
#include <functional>
#include <string_view>

namespace crest::host {

// The first start, once it holds the folder's lock: `present` runs on the main thread whenever a later
// start asks. Without a session bus later starts cannot ask, and nothing else changes.
void answer_later_starts(const std::filesystem::path& dir, std::string_view identifier, std::function<void()> present);

// A later start: asks the running one to bring its window forward; false when it could not be asked.
bool ask_running_window_forward(const std::filesystem::path& dir, std::string_view identifier);

// Says why the app cannot start in a dialog, for a start from the desktop where no one reads stderr.
void show_start_failure(std::string_view product, std::string_view error);

}  // namespace crest::host
