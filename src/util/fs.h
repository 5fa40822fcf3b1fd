#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.h"

namespace crest::util {

// Writes a file atomically: a temp file in the same folder, flushed to disk, then renamed over the target.
// A crash leaves either the old file or the new one, never a torn one.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file. A missing file is an error whose text says so; see file_exists for the distinction.
Result<std::string> read_file(const std::filesystem::path& path);

// One lock per file path, for load-change-save sequences of files the core owns.
std::mutex& file_lock(const std::filesystem::path& path);

}  // namespace crest::util
