#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace crest::util {

// Writes a file atomically: a temp file "{name}.tmp-{pid}-{n}" in the same folder, flushed to disk, renamed
// over the target, then the folder flushed so the rename survives a power cut. A crash leaves either the
// old file or the new one, never a torn one (and perhaps the temp file; see remove_stale_temps). A failure
// before the rename leaves the old file and fails; once renamed, the new value is saved (a failed flush of
// the folder is written to stderr, not returned: the value is in place, perhaps not yet durable).
// `mode` is the new file's permission bits, exactly (not masked by the umask).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);
// For tests: the flush write_file_atomic calls instead of fsync (nullptr: fsync again).
void set_fsync_for_tests(int (*flush)(int fd));

// Appends bytes to a file (one write call where the system allows, so lines from concurrent writers do not
// interleave), creating it with `mode` under the umask.
Status append_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// Renames a file that could not be read to "{path}.corrupt-{ms}", so that a save never overwrites what the
// user may still want; gives the new name, or sets `ec` to the rename's error.
std::filesystem::path move_aside(const std::filesystem::path& path, std::error_code& ec);

// Removes the temp files of `path` that processes no longer running left behind. Never fails.
void remove_stale_temps(const std::filesystem::path& path);
// The same, the first time it is asked for `path` in this process; later calls cost one look-up. For
// stores that look their file up on every call instead of opening it once.
void remove_stale_temps_once(const std::filesystem::path& path);

// Creates a folder and its missing parents, each new one readable by the user alone (0700).
Status create_private_dirs(const std::filesystem::path& dir);

// Reads a whole file. A missing file is an error whose text says so; see file_exists for the distinction.
// Anything but a regular file (a folder, a FIFO, a device) is refused without waiting on it. A file of more
// than max_bytes is refused ("File too large"), also one that grows past it while read.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = UINT64_MAX);

// What identifies one written version of a file: a rename or any rewrite changes it (though a rewrite in
// place within the file system's timestamp tick may keep it; see stamp_settled). The change time is in it
// because the modification time can be put back (touch -r, cp -p, rsync -t) and the change time cannot.
struct FileStamp {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// Whether the stamp is old enough, at `now_ns` (system clock), that a later rewrite cannot carry the same
// change time: only then may a reader skip reading the file again while its stamp is unchanged.
bool stamp_settled(const FileStamp& stamp, std::int64_t now_ns);

// One lock per file path, for load-change-save sequences of files the core owns.
std::mutex& file_lock(const std::filesystem::path& path);

}  // namespace crest::util
