// What each OS's layer supplies beneath the code of the platform layer that
// is the same on every OS: the real calls behind the seam table (platform.h;
// the table starts out with them and ResetSeam puts them back), and the OS's
// half of the calls whose checks are made once, in common.cpp. Each OS's
// layer defines every one of them, in the file of the layer that deals with
// that kind of call.
#ifndef QXCOMMON_PLATFORM_REALCALLS_H
#define QXCOMMON_PLATFORM_REALCALLS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace qxplat {

// The real calls behind the seam, as seamlist.h lists them.
#define QXPLAT_SEAM(entry, real, result, parameters) result real parameters;
#include "platform/seamlist.h"
#undef QXPLAT_SEAM

// The OS spelling of `path` in a buffer of kOsPathMax; `ok` is false when
// the path is null or too long.
struct OsPath {
  explicit OsPath(const char* path) : ok(ToOsPath(path, text, sizeof text)) {}
  char text[kOsPathMax];
  bool ok;
};

// The OS's halves of the calls of common.cpp, called once the arguments
// passed its checks, with every path in the OS's spelling.
//
// Access, Stat, MapView, UnmapView and FlushView: RealAccess answers 0 when
// the mode is allowed; RealStat fills `out` (never null) only when it
// answers true.
int RealAccess(const char* osPath, int mode);
bool RealStat(const char* osPath, FileStat* out);
bool RealMapView(const char* osPath, std::uint32_t offset, std::uint32_t size, MapHandle* mapping,
                 unsigned char** base, std::size_t* length);
void RealUnmapView(MapHandle mapping, unsigned char* base);
bool RealFlushView(unsigned char* base, std::size_t bytes);
// OpenStream: the mode letter the OS's runtime reads as "not inherited by a
// child process" (added to the caller's mode), and whether an open stream
// is a file on a disk (a regular file), with errno set when not.
extern const char kNoInheritMode;
bool RealIsStreamFile(std::FILE* stream);
// OpenAppendFile: readies a file the seam's openAppend opened for the
// writer's use and answers true, or answers false, with errno set, when it
// is not a file on a disk (a regular file) or cannot be readied; the caller
// then closes it.
bool RealKeepAppendFile(FileHandle file);
// MakeDir, FileAttributes, DirSearchFirst (whose pattern the OS's half may
// rewrite in place) and Rename.
int RealMakeDir(const char* osPath);
std::uint32_t RealFileAttributes(const char* osPath);
DirSearchHandle RealDirSearchFirst(char (&osPattern)[kOsPathMax], DirEntry* entry);
int RealRename(const char* osFrom, const char* osTo, bool replace);

// Copies what the OS reports of a path (its stat record, whichever the
// runtime's type) into `out`, widened to FileStat's fields.
template <class NativeStat>
void CopyStat(const NativeStat& info, FileStat* out) {
  out->mode = static_cast<std::uint32_t>(info.st_mode);
  out->inode = static_cast<std::uint64_t>(info.st_ino);
  out->device = static_cast<std::uint64_t>(info.st_dev);
  out->rdevice = static_cast<std::uint64_t>(info.st_rdev);
  out->links = static_cast<std::int64_t>(info.st_nlink);
  out->uid = static_cast<std::int64_t>(info.st_uid);
  out->gid = static_cast<std::int64_t>(info.st_gid);
  out->size = static_cast<std::int64_t>(info.st_size);
  out->accessTime = static_cast<std::int64_t>(info.st_atime);
  out->modifyTime = static_cast<std::int64_t>(info.st_mtime);
  out->changeTime = static_cast<std::int64_t>(info.st_ctime);
}

}  // namespace qxplat

#endif  // QXCOMMON_PLATFORM_REALCALLS_H
