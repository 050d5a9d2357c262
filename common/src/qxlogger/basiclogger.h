// The log file writer: one dated log file on behalf of one file logger.
#ifndef QXCOMMON_QXLOGGER_BASICLOGGER_H
#define QXCOMMON_QXLOGGER_BASICLOGGER_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/platform.h"
#include "qxlogger/entrybuffer.h"
#include "qxlogger/logpath.h"
#include "qxlogger/logstamp.h"
#include "qxlogger/stampclock.h"

// Owns the log file of one file logger: names it "<dir>/<name>_YYYY_MM_DD.log"
// by the local date, starts a numbered file "<dir>/<name>_YYYY_MM_DD_<n>.log"
// once the file is past 1 GiB, a new plain file on a new day (mode 1) or month
// (mode 2), and appends one time-stamped line per entry to its own buffer.
// Used by one thread only (the logger thread).
//
// Output. The buffer (CEntryBuffer, which also says how a write refused
// part-way keeps only whole entries) goes to the file, opened for appending
// only, with plain OS writes: when the next entry does not fit, on Flush,
// before the writer leaves a file and when it is destroyed. Nothing else
// ever writes it (no runtime stream, so neither exit() nor a forked child's
// exit writes the buffer), and Abandon drops it unwritten. The owner learns
// how long the oldest entry has waited unwritten (UnwrittenSince) to flush it
// in time.
//
// Without a file. A writer whose file could not be opened (its directory is
// missing or is a file, no descriptor is free) or whose file lost its last
// name while open drops entries, and for the first entry of each new clock
// second makes its directory's last level and opens the file again. It never
// writes anything of its own into a file.
//
// Size. The count of the file's bytes (its size at open plus the bytes since)
// is re-read from the file before every write of the buffer, after the first
// write to disk of each clock second, and before every entry while the count
// is within kNearLimit of kRollOverSize, so bytes that other writers of the
// same file add are counted; that read also finds a file that has lost its
// last name. When other writers have taken the file past kRollOverSize, the
// buffer goes to the next numbered file instead: with several writers a file
// ends at most one buffer per writer past the limit. A numbered name that
// cannot be formed (it would pass kLogPathMax) or opened leaves the writer on
// the file it has; a numbered file that could not be opened is tried again
// in a later second.
class CBasicLogger {
 public:
  // A file whose size is past this many bytes is followed by a numbered one.
  static constexpr std::int64_t kRollOverSize = 0x40000000;
  // Size of the writer's buffer.
  static constexpr std::size_t kStreamBufferSize = CEntryBuffer::kSize;
  // While the count of the file's bytes is past kRollOverSize less this, the
  // file's real size is read before every entry.
  static constexpr std::int64_t kNearLimit = 64 * 1024;

  // A writer with no file.
  CBasicLogger();
  // Writes out the buffer and closes the file.
  ~CBasicLogger();
  CBasicLogger(const CBasicLogger&) = delete;
  CBasicLogger& operator=(const CBasicLogger&) = delete;

  // Keeps the mode and identifier, keeps `dir` with every slash turned into a
  // backslash and one trailing separator removed, makes that directory (one
  // level, the result ignored) and opens today's plain file for append.
  // Always true; when the file cannot be opened the writer is without a file
  // (see above). When the directory, the name or the dated path does not fit
  // (kLogDirMax, kLogNameMax, kLogPathMax: logpath.h) the writer stays
  // without a file for good: a cut path is never opened.
  bool Open(std::int32_t mode, std::uint32_t loggerId, const char* dir, const char* name);
  // Rolls over if due, then appends "YYYY-MM-DD hh:mm:ss <text>\n". The text
  // ends at its first zero byte and, when `length` is positive, never runs
  // past `length` bytes. False, and nothing written, when there is no file.
  // Every "\n", the entry's own included, is written as the OS's text line
  // end (qxplat::kTextLineEnd: CR LF on Windows).
  bool WriteText(const char* text, std::int32_t length);
  // Rolls over if due, then appends the stamp, "%x " for each of the `length`
  // bytes, and "\n". False, and nothing written, when there is no file.
  bool WriteBinary(const void* bytes, std::int32_t length);
  // WriteText and WriteBinary as at clock second `now` (a reading of the
  // clock the stamps use, qxplat::TimeNow), for an owner that reads it once
  // for many entries: the text is exactly its `n` characters, none of them
  // a zero byte, and the binary entry its `n` bytes.
  inline bool AppendText(const char* text, std::size_t n, std::int64_t now);
  bool AppendBinary(const void* bytes, std::size_t n, std::int64_t now);
  // Writes out the buffer if the writer is dirty.
  void Flush();
  // For a forked child's copy of a writer: drops the buffer unwritten,
  // closes the file and leaves the writer without a file for good (every
  // write answers false, and destruction writes nothing).
  void Abandon();

  // Whether an entry was written since the last flush, or the last flush
  // left the rest of a torn entry that the disk refused in the buffer.
  bool IsDirty() const { return m_dirty; }
  // Whether the buffer holds bytes not yet handed to the file, and since
  // when, by a clock of the owner's (qxplat::MonotonicMicroseconds): the
  // time the owner noted for them with NoteUnwrittenSince, or 0 while it has
  // noted none since the buffer was last empty. The writer reads no clock
  // for this itself, so entries cost no system call.
  bool HasUnwritten() const { return m_out.Used() > 0; }
  std::uint64_t UnwrittenSince() const { return m_out.UnwrittenSince(); }
  void NoteUnwrittenSince(std::uint64_t now) { m_out.NoteUnwrittenSince(now); }

 private:
  static_assert(kLogStampRoom >= CEntryBuffer::kStampCopy, "the stamp is copied whole");

  // AppendText for every entry but the common one (see AppendText).
  bool AppendTextSlowly(const char* text, std::size_t n, std::int64_t now);
  // Whether CheckRollOver has anything to look at for an entry at clock
  // second `now`: within the second of the last entry the date, the local
  // time and the open retries are as they were, and only a size near the
  // limit (or one due to be read again) needs a look. Without a file the
  // count is 0.
  bool RollOverDue(std::int64_t now) const {
    return !m_clock.IsAt(now) || (m_recheck && m_sizeReadAt != now) ||
           m_position > kRollOverSize - kNearLimit;
  }
  // Rolls over as due at clock second `now`.
  void CheckRollOver(std::int64_t now);
  // Makes the directory's last level and opens `path`; kNoFile on failure.
  qxplat::FileHandle OpenPath(const char* path);
  // Takes `file`, opened at `path` for `date` and `number`, as the writer's
  // file; a file that does not end in a line end, and that no other writer
  // has open, gets one first (qxplat::EndTornLastLine).
  void Adopt(qxplat::FileHandle file, const char* path, const std::tm& date, std::int32_t number);
  // Opens the file the writer is meant to be on (m_fileDate, m_rollCount),
  // counting as this second's attempt.
  void OpenTarget();
  // The roll-overs and the second attempts (see the class comment).
  void RollBySize();
  void RollByDate();
  void RetryOpen();
  // Whether a numbered file may be tried now: its name can be formed, and no
  // attempt failed in this clock second.
  bool RollAllowed() const;
  // Opens the next numbered file for entries of `date` (passing over those
  // past the limit) and takes it as the writer's file, leaving the current
  // one without writing the buffer; false when none was opened.
  bool OpenNumbered(const std::tm& date);
  // Re-reads the file's real size into m_position; leaves a file that lost
  // its last name.
  void RecheckSize();
  // Before every write to the file: reads its real size and names once,
  // leaves it for the name's new file when it lost its last name, and for
  // the next numbered file when other writers took it past the limit.
  void PrepareWrite();
  // Writes the buffer out when an entry of `size` bytes does not fit behind
  // it (and prepares the straight write of one longer than the buffer).
  void MakeRoom(std::size_t size);
  // Closes the file (if any) without writing the buffer.
  void LeaveFile();
  // Writes out the buffer and closes the file (if any).
  void CloseFile();
  // Writes out the buffer (PrepareWrite first); without a file drops it.
  void FlushBuffer();
  // Counts what an append of the buffer added to the file.
  void Count(const CEntryBuffer::SAppended& appended);

  std::int32_t m_mode;
  std::uint32_t m_loggerId;
  char m_dir[kLogDirMax + 1];
  char m_name[kLogNameMax + 1];
  qxplat::FileHandle m_file;
  bool m_dirty;
  // Number of the file the writer is on or meant to be on (0: the plain
  // file).
  std::int32_t m_rollCount;
  std::tm m_lastTime;

  // The date of the file the writer is on or meant to be on.
  std::tm m_fileDate;
  // Set when the directory or name handed to Open did not fit, and by
  // Abandon: no file is ever opened then.
  bool m_refused;
  // Bytes in the open file: its real size when last read plus what was
  // buffered or written since.
  std::int64_t m_position;
  // The real size is to be read again (set by every write to disk, done at
  // the next entry in a clock second other than the last read's), and the
  // clock second it was last read in.
  bool m_recheck;
  std::int64_t m_sizeReadAt;
  // The numbered name that would follow the current file cannot be formed.
  bool m_noNumberedName;
  // The clock reading of the last attempt to open the file while without
  // one, and of the last failed attempt to open a numbered file.
  bool m_triedOpen;
  std::int64_t m_openTriedAt;
  bool m_rollFailed;
  std::int64_t m_rollFailedAt;

  // The clock of the stamps, and the buffer of entries not yet written.
  CStampClock m_clock;
  CEntryBuffer m_out;
};

// Inline for the logger thread, which writes most entries here: within the
// second of the last entry, with a file, a buffer already holding entries and
// room in it, and "\n" as the line end, the entry is two copies and the
// bookkeeping. Everything else goes the whole way.
bool CBasicLogger::AppendText(const char* text, std::size_t n, std::int64_t now) {
  if (!RollOverDue(now) && m_file != qxplat::kNoFile) {
    const std::size_t size =
        m_out.AppendTextQuickly(m_clock.Stamp(), m_clock.StampLength(), text, n);
    if (size != 0) {
      m_dirty = true;
      m_position += static_cast<std::int64_t>(size);
      return true;
    }
  }
  return AppendTextSlowly(text, n, now);
}

#endif  // QXCOMMON_QXLOGGER_BASICLOGGER_H
