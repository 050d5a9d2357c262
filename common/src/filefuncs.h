// Small functions on files named by a path (backslash or slash as
// separator). Each answers as its comment says; none says why it failed.
// Only a regular file is ever opened, and no open waits: a FIFO, a device or
// a socket answers as a file that cannot be read or written.
#ifndef QXCOMMON_FILEFUNCS_H
#define QXCOMMON_FILEFUNCS_H

#include <cstdint>

// The status of a file as GetFileStatus reads it.
struct SQxFileStatus {
  std::uint32_t dwMode;  // file type and permission bits
  std::uint32_t dwIno;   // inode number (low 32 bits)
  std::uint32_t dwDev;   // device of the file system
  std::uint32_t dwRdev;  // device number of a device file
  std::int32_t nNlink;   // number of links
  std::int32_t nUid;     // owner's user number
  std::int32_t nGid;     // owner's group number
  std::int32_t nSize;    // size in bytes
  std::int64_t tAtime;   // last access, seconds since 1970-01-01 00:00 UTC
  std::int64_t tMtime;   // last modification
  std::int64_t tCtime;   // last status change
};

// True when the file was removed. A directory is not removed.
bool RemoveFile(const char* path);
// 0 when the file now has the new name, non-zero otherwise. Without
// `overwrite` an existing file at `newPath` makes it fail and both stay; with
// it, a readable file there is replaced.
int RenameFile(const char* oldPath, const char* newPath, std::int32_t overwrite);
// Exactly RenameFile.
int MoveFileTo(const char* oldPath, const char* newPath, std::int32_t overwrite);
// 0 when the path exists and allows `mode` (0 existence, 2 write, 4 read, 6
// read and write); -1 when not, for any other mode, and for null.
int CheckAccess(const char* path, int mode);
// True when the path can be opened for reading: a regular file that allows
// it (a directory, FIFO, device or socket cannot).
bool FileExists(const char* path);
// The size in bytes; -1 when the status cannot be read or the file is 2 GiB
// or larger.
std::int32_t GetFileLength(const char* path);
// Fills `status` and answers true; false (with `status` untouched) for null,
// when the status cannot be read, or when the file is 2 GiB or larger.
bool GetFileStatus(const char* path, SQxFileStatus* status);
// True when a new empty file was made. False when the path names a readable
// file already (left untouched) or the file cannot be made. The last level of
// the directory part (before the last backslash) is made when missing; a
// deeper missing directory makes it fail.
bool MakeFile(const char* path);

#endif  // QXCOMMON_FILEFUNCS_H
