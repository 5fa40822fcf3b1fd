#include "util/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <atomic>

#include "util/clock.h"
#include "util/format.h"
#include "util/utf8.h"

namespace crest::util {

namespace {
std::string errno_text(int e) { return std::strerror(e); }

constexpr std::string_view kTempMark = ".tmp-";

// Writes every byte, resuming after interruptions; 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The pid in "{name}.tmp-{pid}-{n}", or 0 when `file` is not one of `name`'s temp files.
long temp_owner(std::string_view file, std::string_view name) {
  if (!file.starts_with(name) || !file.substr(name.size()).starts_with(kTempMark)) return 0;
  std::string_view rest = file.substr(name.size() + kTempMark.size());
  long pid = 0;
  std::size_t i = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && pid < (1L << 40); ++i) pid = pid * 10 + (rest[i] - '0');
  if (i == 0 || i >= rest.size() || rest[i] != '-') return 0;
  return pid;
}

std::atomic<int (*)(int)> g_fsync{&::fsync};
int flush_fd(int fd) { return g_fsync.load()(fd); }

bool process_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Flushes a folder's entries (a rename in it) to disk.
Status sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  int rc = flush_fd(fd);
  int e = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the rename is then as durable as they make it.
  if (rc != 0 && e != EINVAL && e != EROFS) return fail(errno_text(e));
  return {};
}
}  // namespace

std::filesystem::path move_aside(const std::filesystem::path& path, std::error_code& ec) {
  auto to = path;
  to += ".corrupt-" + std::to_string(now_ms());
  std::filesystem::rename(path, to, ec);
  return to;
}

Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (auto parent = dir.parent_path(); parent != dir)
    if (auto st = create_private_dirs(parent); !st) return st;
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return fail(errno_text(errno));
    if (!std::filesystem::is_directory(dir, ec)) return fail(errno_text(ENOTDIR));
  }
  return {};
}

void remove_stale_temps(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code ec;
  auto dir = path.parent_path();
  for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    long pid = temp_owner(file, name);
    if (pid > 0 && pid != ::getpid() && process_gone(pid)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

void remove_stale_temps_once(const std::filesystem::path& path) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> cleaned;
  {
    std::lock_guard lock(mu);
    if (!cleaned.insert(path.native()).second) return;
  }
  remove_stale_temps(path);
}

void set_fsync_for_tests(int (*flush)(int fd)) { g_fsync = flush ? flush : &::fsync; }

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  auto dir = path.parent_path();
  if (auto st = create_private_dirs(dir); !st) return st;
  static std::atomic<unsigned> seq{0};
  auto tmp = path;
  tmp += format("{}{}-{}", kTempMark, static_cast<long>(::getpid()), seq.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(errno_text(e));
  }
  if (int e = write_all(fd, bytes); e != 0) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(errno_text(e));
  }
  const int flushed = flush_fd(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;  // closed either way: a failed save leaks no descriptor
  if (flushed != 0 || closed != 0) {
    ::unlink(tmp.c_str());
    return fail(errno_text(flushed != 0 ? flushed : closed));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(e));
  }
  // Past the rename the new value is the saved one, and every reader sees it: failing now would have the
  // caller keep the old value while the disk holds the new. Only its survival of a power cut is in doubt.
  if (auto st = sync_dir(dir); !st)
    std::cerr << format("fs: saved {}, but flushing its folder failed: {}\n", repair_utf8(path.string()), st.error());
  return {};
}

Status append_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(errno_text(errno));
  if (int e = write_all(fd, bytes); e != 0) {
    ::close(fd);
    return fail(errno_text(e));
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Plain POSIX reads: no stream exceptions, one allocation for the file's size, a folder is an error.
  auto os_error = [&](int e) { return fail(format("cannot read {}: {}", repair_utf8(path.string()), errno_text(e))); };
  // Non-blocking, so that a FIFO in the file's place cannot hang the open; the type is checked before any read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_error(errno);
  struct stat st {};
  const int stat_error = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (stat_error != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (stat_error != 0) return os_error(stat_error);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    return fail(format("cannot read {}: not a regular file", repair_utf8(path.string())));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return os_error(EFBIG);
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  for (;;) {
    if (done > max_bytes) {
      ::close(fd);
      return os_error(EFBIG);
    }
    if (done == text.size()) text.resize(done + 4096);  // the file may have grown
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return os_error(e);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  return text;
}

std::mutex& file_lock(const std::filesystem::path& path) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  auto key = std::filesystem::weakly_canonical(path, ec).string();
  if (ec) key = path.lexically_normal().string();
  std::lock_guard lock(guard);
  auto& m = locks[key];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// File times come from a coarse clock (a few milliseconds locally, up to two seconds on some file systems).
constexpr std::int64_t kStampTickNs = 2'000'000'000;

// The change time, not the modification time: that one can be set to anything, this one only moves forward.
bool stamp_settled(const FileStamp& stamp, std::int64_t now_ns) { return stamp.ctime_ns < now_ns - kStampTickNs; }

}  // namespace crest::util
