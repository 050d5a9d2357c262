// CQxFile: one interface over a buffered runtime stream or a read-write
// memory-mapped view of an existing file, chosen at Open.
#ifndef QXCOMMON_QXFILE_H
#define QXCOMMON_QXFILE_H

#include <cstdint>
#include <string>

#include "filefuncs.h"
#include "platform/platform.h"

// A mapped view of a file. While mapped: pBase <= pCur <= pBase + dwSize.
struct SQxMappedView {
  unsigned char* pBase;        // first byte of the view
  unsigned char* pCur;         // next byte read or written
  std::uint32_t dwSize;        // bytes of the view in use
  qxplat::MapHandle hMapping;  // what holds the view
};

// Maps `size` bytes (0: up to the file's end) of the existing file `path`
// from `offset` into `view`, with pCur at pBase. A shorter file is first
// extended to offset + size; an empty file cannot be mapped, nor a view of
// 2 GiB or more. False, with `view` untouched, on failure.
bool MapFile(SQxMappedView* view, const char* path, std::uint32_t offset, std::uint32_t size);
// Releases the view and clears the record.
void UnmapFile(SQxMappedView* view);

// A file reached through a stream (fopen with the caller's mode) or through a
// mapped view that never grows the file: reads and writes stop at the view's
// end, and only SetLength changes the view. Used by one thread at a time;
// never copied. Operations on a closed object answer 0 (Read, Write), -1
// (Seek, Tell), false (IsEof, GetStatus) or do nothing. On POSIX a view
// touched past the end of a file that another handle has shortened raises
// SIGBUS; the library installs no handler for it.
class CQxFile {
 public:
  CQxFile() = default;
  ~CQxFile();
  CQxFile(const CQxFile&) = delete;
  CQxFile& operator=(const CQxFile&) = delete;

  // Opens `path` as a stream with the runtime `mode`, or, when `mapped` is
  // non-zero, maps the whole existing file (the mode is not used). An object
  // that is open is closed first. True when the file is open; only a regular
  // file opens, and the open never waits on a FIFO or a device.
  bool Open(const char* path, const char* mode, std::int32_t mapped);
  void Close();
  // Stream: fflush. Mapped: writes the whole view back to the file.
  void Flush();
  std::uint32_t Read(void* buffer, std::uint32_t count);
  std::uint32_t Write(const void* buffer, std::uint32_t count);
  // Origin 0 from the start, 1 from the position, 2 from the end; 0 on
  // success. Mapped: -1 when the new position would leave the view (the
  // position is then unchanged); a negative offset from the start counts
  // back from the end, one from the end counts from the start.
  std::int32_t Seek(std::int32_t offset, std::int32_t origin);
  std::int32_t SeekToBegin() { return Seek(0, 0); }
  std::int32_t SeekToEnd() { return Seek(0, 2); }
  std::int32_t Tell();
  // Stream: cuts or extends the file to `length`. Mapped: maps the first
  // `length` bytes anew (0: the whole file), extending a shorter file, with
  // the position at 0; when that mapping fails the object is closed.
  void SetLength(std::uint32_t length);
  // Whether the position is at the end of the file (stream) or view (mapped).
  bool IsEof();
  // GetFileStatus of the path given to Open: the file the path names now.
  bool GetStatus(SQxFileStatus* status);

 private:
  bool IsOpen() const { return m_handle != nullptr; }
  std::FILE* Stream() const { return static_cast<std::FILE*>(m_handle); }
  SQxMappedView* View() const { return static_cast<SQxMappedView*>(m_handle); }

  void* m_handle = nullptr;  // std::FILE* or owned SQxMappedView*, per m_mapped
  std::string m_path;
  std::int32_t m_mapped = 0;
};

#endif  // QXCOMMON_QXFILE_H
