#include "logfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qxlog {

bool ListLogFiles(int dirFd, const std::string& name, std::vector<LogFile>* out) {
  out->clear();
  // A stream of its own over the directory, so the caller's descriptor stays
  // open and at its place.
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  while (const dirent* entry = ::readdir(stream)) {
    LogFile f;
    f.name = entry->d_name;
    if (!ParseLogFileName(f.name, name, &f.parsed)) continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    f.device = static_cast<std::uint64_t>(st.st_dev);
    f.inode = static_cast<std::uint64_t>(st.st_ino);
    out->push_back(f);
  }
  ::closedir(stream);
  return true;
}

}  // namespace qxlog
