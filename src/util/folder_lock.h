#pragma once
// One process owns a data folder: two cores on one folder would each write back their own stale copies.
#include <filesystem>

#include "util/result.h"

namespace crest::util {

// The file in the folder whose lock says who owns it.
inline constexpr std::string_view kFolderLockName = ".lock";

// Takes an exclusive lock on the folder (an flock on its lock file, creating the folder if need be) and
// holds it until the process ends; asking again for a folder this process holds succeeds at once. Fails,
// without waiting and without changing anything in the folder, when another process holds it.
Status hold_folder_lock(const std::filesystem::path& dir);

}  // namespace crest::util
