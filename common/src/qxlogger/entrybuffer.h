// The log file writer's buffer of whole entries and its way to the file.
#ifndef QXCOMMON_QXLOGGER_ENTRYBUFFER_H
#define QXCOMMON_QXLOGGER_ENTRYBUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

// Forms the writer's entries, a time stamp and a text or the hex groups of
// binary bytes and the OS's line end, and keeps them until the writer has
// them written to its file with plain OS writes (WriteOut, through
// qxplat::AppendWhole). The writer does so before an entry that does not fit
// (HasRoom), so that it may look at the file before every write. An entry too
// long for the buffer goes to the file straight, in pieces, once the buffer
// is empty. The file belongs to the writer, which hands it to every call that
// may write; the buffer never opens or closes one. Used by one thread only.
//
// Whole entries. A write the OS refuses part-way (a full disk) keeps the
// entries it took whole; the entry it took part of is cut off the file again,
// and the entries after it are dropped. Where the file cannot be cut (an
// append-only file), the rest of that entry is kept and written first, so
// later entries always start on a line of their own; while it waits, new
// entries that do not fit behind it are dropped.
//
// Line ends. Every "\n" of an entry, its own line end included, is put as
// qxplat::kTextLineEnd (CR LF on Windows), as a text-mode stream would store
// it, so the buffer holds exactly the bytes that reach the disk and the
// writer's count of the file's bytes stays exact.
class CEntryBuffer {
 public:
  // Bytes the buffer holds: one OS write for this many bytes of entries
  // under load.
  static constexpr std::size_t kSize = 256 * 1024;
  // The stamp is copied as this many bytes where it is no longer (it is 20
  // but for a year of five digits or more), the text then put over the
  // rest: a stamp handed to AppendTextQuickly has this many bytes readable.
  static constexpr std::size_t kStampCopy = 32;

  // What an append did to the file: the bytes it added to the writer's
  // count of the file's bytes (put in the buffer, or written straight), and
  // whether it wrote to the file (an entry too long for the buffer), so that
  // the file's real size is worth reading again.
  struct SAppended {
    std::size_t bytes;
    bool wrote;
  };

  // An empty buffer.
  CEntryBuffer();
  CEntryBuffer(const CEntryBuffer&) = delete;
  CEntryBuffer& operator=(const CEntryBuffer&) = delete;

  // The common text entry, `stamp` (`stampLength` characters) and the `n`
  // characters of `text` and a line end, when the line end is "\n", the
  // buffer already holds entries and there is room behind them: two copies
  // and the bookkeeping. Answers the bytes put, or 0 and puts nothing when
  // the entry is not such a one (AppendText then takes it).
  inline std::size_t AppendTextQuickly(const char* stamp, std::size_t stampLength, const char* text,
                                       std::size_t n);
  // Bytes the text entry of a `stampLength`-character stamp and the `n`
  // characters of `text` takes in the file, and the most bytes the binary
  // entry of `n` bytes may take: what HasRoom is asked for before the append.
  static std::size_t TextEntrySize(std::size_t stampLength, const char* text, std::size_t n);
  static std::size_t BinaryEntryRoom(std::size_t stampLength, std::size_t n);
  // Whether an entry of `size` bytes (TextEntrySize, BinaryEntryRoom) fits
  // behind what the buffer holds. An entry longer than the buffer never does.
  bool HasRoom(std::size_t size) const { return size <= kSize - m_used && m_entries < kMaxEntries; }
  // Appends the entry `stamp` `text` (`n` characters, none a zero byte) and
  // a line end to the buffer, or straight to `file` when it is longer than
  // the buffer. The buffer writes nothing out itself: an entry that finds no
  // room (the writer did not write the buffer out first, or the rest of a
  // torn entry waits there for a disk that refuses it) is dropped.
  SAppended AppendText(qxplat::FileHandle file, const char* stamp, std::size_t stampLength,
                       const char* text, std::size_t n);
  // As AppendText, with "%x " of each of the `n` bytes for the text.
  SAppended AppendBinary(qxplat::FileHandle file, const char* stamp, std::size_t stampLength,
                         const unsigned char* bytes, std::size_t n);
  // Writes the buffer out to `file` (see the class comment for a write
  // refused part-way); with kNoFile drops it. True when it wrote to the file.
  bool WriteOut(qxplat::FileHandle file);
  // Drops every byte not yet written, the rest of a torn entry included.
  void Drop();

  // Bytes in the buffer, not yet handed to the file.
  std::size_t Used() const { return m_used; }
  // When the bytes in the buffer were first put there, by a clock of the
  // owner's: the time the owner noted with NoteUnwrittenSince, or 0 while it
  // has noted none since the buffer was last empty.
  std::uint64_t UnwrittenSince() const { return m_unwrittenSince; }
  void NoteUnwrittenSince(std::uint64_t now) { m_unwrittenSince = now; }

 private:
  // Entries the buffer holds at most (none is shorter than 16 bytes).
  static constexpr std::size_t kMaxEntries = kSize / 16;
  static constexpr bool kLineEndIsLf = qxplat::kTextLineEndSize == 1;

  // Room for an entry of at most `size` bytes at the buffer's end; null when
  // the buffer cannot take it.
  char* Reserve(std::size_t size);
  // Counts the entry of `size` bytes just placed at Reserve's answer.
  void Commit(std::size_t size, SAppended* appended);
  // Whether an entry too long for the buffer may go to the file now: only
  // behind an empty buffer (not behind the rest of a torn entry that waits).
  bool BeginLargeEntry(SAppended* appended);

  // The buffer: m_used bytes of whole entries (or, when m_continuation is
  // set, the rest of one torn entry, then whole ones), the end offset of
  // each in m_ends, and when the first of them was put there.
  std::uint64_t m_unwrittenSince;
  bool m_continuation;
  std::size_t m_used;
  std::size_t m_entries;
  std::uint32_t m_ends[kMaxEntries];
  char m_buffer[kSize];
};

// Inline for the logger thread, which puts most entries here.
std::size_t CEntryBuffer::AppendTextQuickly(const char* stamp, std::size_t stampLength,
                                            const char* text, std::size_t n) {
  const std::size_t size = stampLength + n + 1;
  if (!kLineEndIsLf || m_used == 0 || stampLength > kStampCopy || m_entries >= kMaxEntries ||
      n > kSize || size + kStampCopy > kSize - m_used) {
    return 0;
  }
  char* const out = m_buffer + m_used;
  std::memcpy(out, stamp, kStampCopy);
  std::memcpy(out + stampLength, text, n);
  out[size - 1] = '\n';
  m_used += size;
  m_ends[m_entries++] = static_cast<std::uint32_t>(m_used);
  return size;
}

#endif  // QXCOMMON_QXLOGGER_ENTRYBUFFER_H
