// The log file writer: one dated log file on behalf of one file logger.
#ifndef QXCOMMON_QXLOGGER_BASICLOGGER_H
#define QXCOMMON_QXLOGGER_BASICLOGGER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Owns the log file of one file logger: names it "<dir>/<name>_YYYY_MM_DD.log"
// by the local date, starts a numbered file "<dir>/<name>_YYYY_MM_DD_<n>.log"
// once the file is past 1 GiB, a new plain file on a new day (mode 1) or month
// (mode 2), and appends one time-stamped line per entry to a buffered stream.
// The disk sees the entries when the stream buffer fills, on Flush, and when
// the writer is destroyed. Used by one thread only (the logger thread).
class CBasicLogger {
 public:
  // Longest directory and base name kept, in characters.
  static constexpr std::size_t kDirMax = 259;
  static constexpr std::size_t kNameMax = 127;
  // Longest log file path, in characters.
  static constexpr std::size_t kPathMax = 259;
  // A file whose size is past this many bytes is followed by a numbered one.
  static constexpr std::int64_t kRollOverSize = 0x40000000;
  // Size of the stream buffer every open log file gets.
  static constexpr std::size_t kStreamBufferSize = 64 * 1024;

  // A writer with no stream.
  CBasicLogger();
  // Closes the stream, writing out what it still buffers.
  ~CBasicLogger();
  CBasicLogger(const CBasicLogger&) = delete;
  CBasicLogger& operator=(const CBasicLogger&) = delete;

  // Keeps the mode and identifier, keeps `dir` with every slash turned into a
  // backslash and one trailing separator removed, makes that directory (one
  // level, the result ignored) and opens today's plain file for append.
  // Always true; when the file cannot be opened, or the directory, the name
  // or a dated path does not fit (kDirMax, kNameMax, kPathMax), the writer
  // stays without a stream: a cut path is never opened.
  bool Open(std::int32_t mode, std::uint32_t loggerId, const char* dir, const char* name);
  // Rolls over if due, then appends "YYYY-MM-DD hh:mm:ss <text>\n". The text
  // ends at its first zero byte and, when `length` is positive, never runs
  // past `length` bytes. False, and nothing written, when there is no stream.
  bool WriteText(const char* text, std::int32_t length);
  // Rolls over if due, then appends the stamp, "%x " for each of the `length`
  // bytes, and "\n". False, and nothing written, when there is no stream.
  bool WriteBinary(const void* bytes, std::int32_t length);
  // Flushes the stream if an entry was written since the last flush.
  void Flush();

  // Whether an entry was written since the last flush.
  bool IsDirty() const { return m_dirty; }
  // Whether `dir` and `name` fit the writer and today's plain file path
  // built from them fits kPathMax, assuming a four-digit year. The file
  // logger refuses an Open whose texts fail this test.
  static bool FitsPath(const char* dir, const char* name);

 private:
  void CheckRollOver();
  // Reads the clock into m_now / m_stamp; converts only when the second changed.
  void ReadClock();
  // Closes the stream (if any) and opens the plain (`number` 0) or numbered
  // file for the date in `date`; without a stream when that fails.
  void OpenFile(const std::tm& date, std::int32_t number);
  void CloseFile();
  // One write of `size` bytes to the stream, counted into m_position.
  void Put(const char* data, std::size_t size);

  std::int32_t m_mode;
  std::uint32_t m_loggerId;
  char m_dir[kDirMax + 1];
  char m_name[kNameMax + 1];
  std::FILE* m_file;
  bool m_dirty;
  std::int32_t m_rollCount;
  std::tm m_lastTime;

  // Set when the directory or name handed to Open did not fit: no file is
  // ever opened then.
  bool m_refused;
  // Bytes in the open file: its size at open plus what was written since.
  std::int64_t m_position;
  // The last clock reading, its local broken-down form and its stamp
  // "YYYY-MM-DD hh:mm:ss " (m_stampLength characters).
  bool m_haveClock;
  std::int64_t m_clockTime;
  std::tm m_now;
  std::size_t m_stampLength;
  char m_stamp[80];
  // The stream's buffer; lives as long as the writer, so it outlives every
  // stream that uses it.
  char m_streamBuffer[kStreamBufferSize];
};

#endif  // QXCOMMON_QXLOGGER_BASICLOGGER_H
