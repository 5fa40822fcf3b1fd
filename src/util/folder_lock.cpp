#include "util/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "util/format.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace crest::util {

Status hold_folder_lock(const std::filesystem::path& dir) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> held;  // their descriptors stay open, so the locks last
  std::error_code ec;
  auto key = std::filesystem::weakly_canonical(dir, ec);
  if (ec) key = dir.lexically_normal();
  std::lock_guard lock(mu);
  if (held.contains(key.native())) return {};
  if (auto st = create_private_dirs(dir); !st) return st;
  const auto file = dir / kFolderLockName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(format("cannot lock the data folder {}: {}", repair_utf8(dir.string()), std::strerror(errno)));
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK)
      return fail(format("the app is already running: another process holds the data folder {}", repair_utf8(dir.string())));
    return fail(format("cannot lock the data folder {}: {}", repair_utf8(dir.string()), std::strerror(e)));
  }
  held.insert(key.native());
  return {};
}

}  // namespace crest::util
