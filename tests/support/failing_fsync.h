#pragma once
// Makes the atomic writer's flushes fail for the scope, as a failing disk would.
#include <sys/stat.h>

#include <cerrno>

#include "util/fs.h"

namespace crest::test {

// Which flush fails: the new file's, before the rename, or the folder's, after it.
enum class FailingFlush { File, Folder };

class FsyncFailure {
 public:
  explicit FsyncFailure(FailingFlush which) {
    failing() = which;
    util::set_fsync_for_tests(&flush);
  }
  ~FsyncFailure() { util::set_fsync_for_tests(nullptr); }
  FsyncFailure(const FsyncFailure&) = delete;
  FsyncFailure& operator=(const FsyncFailure&) = delete;

 private:
  static FailingFlush& failing() {
    static FailingFlush which = FailingFlush::File;
    return which;
  }
  static int flush(int fd) {
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (folder == (failing() == FailingFlush::Folder)) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  }
};

}  // namespace crest::test
