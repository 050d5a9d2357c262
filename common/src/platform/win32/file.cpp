// Paths, streams, files and directories on Windows, over the C runtime and
// the kernel's search and attribute calls. Paths reach the OS with every
// slash turned into a backslash; the OS's own limits (MAX_PATH) apply.
// Streams are opened not inheritable, so a host's child processes never
// inherit a log file.
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

namespace {

// Whether the handle names a file on a disk (not a device, a pipe or a
// console); sets errno when not.
bool IsDiskFile(HANDLE file) {
  if (::GetFileType(file) == FILE_TYPE_DISK) return true;
  errno = EACCES;
  return false;
}

}  // namespace

std::FILE* RealOpenStream(const char* osPath, const char* mode) { return std::fopen(osPath, mode); }

// "N": the runtime opens the file not inheritable.
const char kNoInheritMode = 'N';

// The runtime also opens devices such as NUL or COM1 by name (a directory it
// never opens).
bool RealIsStreamFile(std::FILE* stream) {
  return IsDiskFile(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))));
}

// --- Append-only files ------------------------------------------------------

// Opens for appending: writes go to the file's end (see RealWriteFile), and
// the handle may also cut the file (TruncateFile) and read its size. Not
// inheritable; other handles may read and write the file meanwhile, as with
// the runtime's streams. A reparse point at the file's own name (a symbolic
// link, a junction) is opened as itself, never followed, and refused; those
// in the directory part are followed.
std::intptr_t RealOpenAppend(const char* osPath) {
  const HANDLE file = ::CreateFileA(osPath, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(file);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(file);
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  return reinterpret_cast<std::intptr_t>(file);
}

bool RealKeepAppendFile(FileHandle file) { return IsDiskFile(reinterpret_cast<HANDLE>(file)); }

// One write at the file's end at that moment: the offset 0xFFFFFFFF:FFFFFFFF
// asks the OS to append, also when other writers append meanwhile.
long RealWriteFile(std::intptr_t file, const void* data, std::size_t size) {
  OVERLAPPED atEnd{};
  atEnd.Offset = 0xFFFFFFFFu;
  atEnd.OffsetHigh = 0xFFFFFFFFu;
  DWORD written = 0;
  const DWORD ask = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!::WriteFile(reinterpret_cast<HANDLE>(file), data, ask, &written, &atEnd)) return -1;
  return static_cast<long>(written);
}

std::size_t AppendToFile(FileHandle file, const void* data, std::size_t size, std::int64_t* end) {
  if (end != nullptr) *end = -1;
  if (file == kNoFile || (data == nullptr && size > 0)) return 0;
  auto* const write = GetSeam().writeFile.load(std::memory_order_acquire);
  const char* at = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const long n = write(file, at + done, size - done);
    if (n <= 0) break;  // the OS refused the rest
    const std::size_t left = size - done;
    done += static_cast<std::size_t>(n) < left ? static_cast<std::size_t>(n) : left;
  }
  if (end != nullptr && done > 0 && done < size) {
    // An append leaves the file pointer just past the bytes it wrote.
    LARGE_INTEGER offset;
    if (::SetFilePointerEx(reinterpret_cast<HANDLE>(file), LARGE_INTEGER{}, &offset,
                           FILE_CURRENT)) {
      *end = static_cast<std::int64_t>(offset.QuadPart);
    }
  }
  return done;
}

bool FileSizeAndLinks(FileHandle file, std::int64_t* size, std::int64_t* links) {
  BY_HANDLE_FILE_INFORMATION info;
  if (file == kNoFile || !::GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &info)) {
    return false;
  }
  if (size != nullptr) {
    *size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                      info.nFileSizeLow);
  }
  if (links != nullptr) *links = static_cast<std::int64_t>(info.nNumberOfLinks);
  return true;
}

namespace {

// The byte whose lock marks a log file writer: far past the end of any file,
// so that a lock of it keeps no one from writing the file.
constexpr DWORD kWriterLockHigh = 0x40000000u;

bool LockWriterByte(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = kWriterLockHigh;
  return ::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void UnlockWriterByte(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = kWriterLockHigh;
  ::UnlockFileEx(file, 0, 1, 0, &at);
}

// The last byte of the open file `file`, read through `osPath` while that
// names the same file; -1 when the file is empty or cannot be read so.
int LastByteThroughName(HANDLE file, const char* osPath) {
  const HANDLE reader = ::CreateFileA(
      osPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (reader == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION named;
  BY_HANDLE_FILE_INFORMATION open;
  int byte = -1;
  if (::GetFileInformationByHandle(reader, &named) && ::GetFileInformationByHandle(file, &open) &&
      named.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
      named.nFileIndexHigh == open.nFileIndexHigh && named.nFileIndexLow == open.nFileIndexLow &&
      (named.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
    const std::uint64_t size =
        (static_cast<std::uint64_t>(named.nFileSizeHigh) << 32) | named.nFileSizeLow;
    if (size > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>((size - 1) & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
      unsigned char last = 0;
      DWORD got = 0;
      if (::ReadFile(reader, &last, 1, &got, &at) && got == 1) byte = last;
    }
  }
  ::CloseHandle(reader);
  return byte;
}

}  // namespace

std::size_t EndTornLastLine(FileHandle file, const char* path) {
  if (file == kNoFile) return 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  std::size_t appended = 0;
  // Exclusively only while no other writer holds the file.
  if (LockWriterByte(handle, LOCKFILE_EXCLUSIVE_LOCK)) {
    const OsPath os(path);
    const int last = os.ok ? LastByteThroughName(handle, os.text) : -1;
    if (last >= 0 && last != '\n') {
      appended = AppendWhole(file, kTextLineEnd, kTextLineEndSize, nullptr, 0);
    }
    UnlockWriterByte(handle);
  }
  // Shared from here on; another writer holds it exclusively only for its
  // check, so a refusal is given a few turns.
  for (int turn = 0; turn < 64 && !LockWriterByte(handle, 0); ++turn) ::SwitchToThread();
  return appended;
}

bool TruncateFile(FileHandle file, std::int64_t length) {
  if (file == kNoFile || length < 0) return false;
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  return ::SetFileInformationByHandle(reinterpret_cast<HANDLE>(file), FileEndOfFileInfo, &end,
                                      sizeof end) != 0;
}

void CloseFile(FileHandle file) {
  if (file == kNoFile) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

// --- Files and directories --------------------------------------------------

namespace {

void FillEntry(const WIN32_FIND_DATAA& found, DirEntry* entry) {
  std::snprintf(entry->name, sizeof entry->name, "%s", found.cFileName);
  entry->attributes = found.dwFileAttributes;
}

bool IsDirectoryLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

static_assert(kAttrDirectory == FILE_ATTRIBUTE_DIRECTORY && kAttrNormal == FILE_ATTRIBUTE_NORMAL &&
                  kAttrLink == FILE_ATTRIBUTE_REPARSE_POINT &&
                  kAttrInvalid == INVALID_FILE_ATTRIBUTES,
              "the attribute word is the OS's own");
static_assert(kModeTypeMask == _S_IFMT && kModeRegular == _S_IFREG && kModeDirectory == _S_IFDIR,
              "the mode bits are the runtime's own");
// kNoDirSearch (all bits set) is INVALID_HANDLE_VALUE.
static_assert(sizeof(HANDLE) == sizeof(DirSearchHandle), "a search handle is a DirSearchHandle");

int RealMakeDir(const char* osPath) { return ::_mkdir(osPath); }

int RealRemoveDir(const char* osPath) { return ::_rmdir(osPath); }

// A link to a directory is a directory entry to the OS; it is removed as
// such, which removes the link and never what it points to.
int RealRemoveFile(const char* osPath) {
  if (IsDirectoryLink(::GetFileAttributesA(osPath))) {
    return ::RemoveDirectoryA(osPath) ? 0 : -1;
  }
  return ::_unlink(osPath);
}

std::uint32_t RealFileAttributes(const char* osPath) {
  return static_cast<std::uint32_t>(::GetFileAttributesA(osPath));
}

DirSearchHandle RealDirSearchFirst(char (&osPattern)[kOsPathMax], DirEntry* entry) {
  // "\*": the directory part is empty and names no directory (the OS would
  // list the current drive's root). The root is named by its separator,
  // "\" + "\*", which the OS would take for a network path: it lists the
  // current drive's root, as "C:\*" lists that drive's.
  if (std::strcmp(osPattern, "\\*") == 0) return kNoDirSearch;
  if (std::strcmp(osPattern, "\\\\*") == 0) std::snprintf(osPattern, sizeof osPattern, "\\*");
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA(osPattern, &found);
  if (search == INVALID_HANDLE_VALUE) return kNoDirSearch;
  FillEntry(found, entry);
  return reinterpret_cast<DirSearchHandle>(search);
}

bool DirSearchNextEntry(DirSearchHandle search, DirEntry* entry) {
  if (search == kNoDirSearch || entry == nullptr) return false;
  WIN32_FIND_DATAA found;
  if (!::FindNextFileA(reinterpret_cast<HANDLE>(search), &found)) return false;
  FillEntry(found, entry);
  return true;
}

void DirSearchEnd(DirSearchHandle search) {
  if (search == kNoDirSearch) return;
  ::FindClose(reinterpret_cast<HANDLE>(search));
}

int RealRename(const char* osFrom, const char* osTo, bool replace) {
  // Without MOVEFILE_REPLACE_EXISTING the OS refuses an existing target.
  const DWORD flags = MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return ::MoveFileExA(osFrom, osTo, flags) ? 0 : -1;
}

int RealAccess(const char* osPath, int mode) { return ::_access(osPath, mode); }

bool RealStat(const char* osPath, FileStat* out) {
  struct _stat64 info;
  if (::_stat64(osPath, &info) != 0) return false;
  CopyStat(info, out);
  return true;
}

char* CurrentDirectory() { return ::_getcwd(nullptr, 0); }

bool SetStreamLength(std::FILE* stream, std::uint32_t length) {
  if (stream == nullptr) return false;
  const bool flushed = std::fflush(stream) == 0;
  // _chsize takes a signed 32-bit length.
  if (length > 0x7FFFFFFFu) return false;
  return ::_chsize(::_fileno(stream), static_cast<long>(length)) == 0 && flushed;
}

}  // namespace qxplat
