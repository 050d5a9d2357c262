#include "filefuncs.h"

#include <cstdio>
#include <limits>

#include "directory.h"
#include "pathstring.h"
#include "platform/platform.h"

bool RemoveFile(const char* path) { return path != nullptr && qxplat::RemoveFile(path) == 0; }

int RenameFile(const char* oldPath, const char* newPath, std::int32_t overwrite) {
  if (oldPath == nullptr || newPath == nullptr) return -1;
  // Replacing uses the OS's atomic replace rather than removing first, so no
  // moment exists in which neither file is there. An existing file that
  // cannot be read is not replaced, and the rename then fails.
  const bool replace = overwrite != 0 && FileExists(newPath);
  return qxplat::Rename(oldPath, newPath, replace);
}

int MoveFileTo(const char* oldPath, const char* newPath, std::int32_t overwrite) {
  return RenameFile(oldPath, newPath, overwrite);
}

int CheckAccess(const char* path, int mode) {
  if (path == nullptr) return -1;
  return qxplat::Access(path, mode);
}

bool FileExists(const char* path) {
  std::FILE* stream = qxplat::OpenStream(path, "r");
  if (stream == nullptr) return false;
  std::fclose(stream);
  return true;
}

std::int32_t GetFileLength(const char* path) {
  qxplat::FileStat info;
  if (!qxplat::Stat(path, &info) || info.size > std::numeric_limits<std::int32_t>::max()) {
    return -1;
  }
  return static_cast<std::int32_t>(info.size);
}

bool GetFileStatus(const char* path, SQxFileStatus* status) {
  qxplat::FileStat info;
  if (path == nullptr || status == nullptr || !qxplat::Stat(path, &info)) return false;
  if (info.size > std::numeric_limits<std::int32_t>::max()) return false;
  status->dwMode = info.mode;
  status->dwIno = static_cast<std::uint32_t>(info.inode);
  status->dwDev = static_cast<std::uint32_t>(info.device);
  status->dwRdev = static_cast<std::uint32_t>(info.rdevice);
  status->nNlink = static_cast<std::int32_t>(info.links);
  status->nUid = static_cast<std::int32_t>(info.uid);
  status->nGid = static_cast<std::int32_t>(info.gid);
  status->nSize = static_cast<std::int32_t>(info.size);
  status->tAtime = info.accessTime;
  status->tMtime = info.modifyTime;
  status->tCtime = info.changeTime;
  return true;
}

bool MakeFile(const char* path) {
  if (path == nullptr || FileExists(path)) return false;
  // Whether the directory was made does not decide: it may exist already, and
  // one that cannot be made makes the open fail.
  const std::string directory = GetDirectoryPart(path);
  if (!directory.empty()) MakeDirectory(directory.c_str(), false);
  std::FILE* stream = qxplat::OpenStream(path, "a+");
  if (stream == nullptr) return false;
  std::fclose(stream);
  return true;
}
