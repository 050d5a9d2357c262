// Command records of the file logger: what a file logger posts to the logger
// thread's queue and what the logger thread reads back. A record is an 8-byte
// head followed by `wLen` payload bytes, packed back to back in the queue with
// nothing between records. Records never leave the process, so they are plain
// bytes in the machine's own (little-endian) byte order.
//
// The builders assemble a record in a caller's buffer of kLogRecordSize bytes
// and answer the length to post; they copy bytes with memcpy so no record
// type is ever accessed through a pointer of another type.
#ifndef QXCOMMON_QXLOGGER_LOGRECORDS_H
#define QXCOMMON_QXLOGGER_LOGRECORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "qxlogger/logpath.h"

// Head of every record.
struct SLogHead {
  std::uint16_t wLen;        // payload bytes behind the head, 0 to kLogPayloadMax
  std::uint16_t wCmd;        // one of the LOG_CMD_ values
  std::uint32_t dwLoggerID;  // identifier of the file logger that made the record
};

// Payload of an open record. Both texts end with a zero byte inside their
// field; the bytes behind a terminator are never read.
struct SLogOpen {
  std::int32_t nMode;  // roll-over mode: 0 none, 1 daily, 2 monthly
  char szDir[1024];    // log directory as the host gave it
  char szName[128];    // base name of the log files as the host gave it
};

constexpr std::uint16_t LOG_CMD_OPEN = 1;
constexpr std::uint16_t LOG_CMD_CLOSE = 2;
constexpr std::uint16_t LOG_CMD_TEXT = 3;
constexpr std::uint16_t LOG_CMD_BINARY = 4;

// A whole record, head included, fits in this many bytes.
constexpr std::size_t kLogRecordSize = 4096;
// The most payload bytes a record carries.
constexpr std::size_t kLogPayloadMax = kLogRecordSize - sizeof(SLogHead);
// The most characters a text record carries; one payload byte is its terminator.
constexpr std::size_t kLogTextMax = kLogPayloadMax - 1;

// The four records as they lie in the queue.
struct SLogOpenRecord {
  SLogHead stHead;
  SLogOpen stOpen;
};
struct SLogCloseRecord {
  SLogHead stHead;
};
struct SLogTextRecord {
  SLogHead stHead;
  char szText[kLogPayloadMax];  // up to kLogTextMax characters and a zero byte
};
struct SLogBinaryRecord {
  SLogHead stHead;
  unsigned char abData[kLogPayloadMax];  // the host's bytes unchanged
};

static_assert(sizeof(SLogHead) == 8, "the head is 8 bytes");
static_assert(offsetof(SLogHead, wLen) == 0 && offsetof(SLogHead, wCmd) == 2 &&
                  offsetof(SLogHead, dwLoggerID) == 4,
              "head fields lie at 0, 2 and 4");
static_assert(sizeof(SLogOpen) == 1156, "the open payload is 1,156 bytes");
static_assert(offsetof(SLogOpen, nMode) == 0 && offsetof(SLogOpen, szDir) == 4 &&
                  offsetof(SLogOpen, szName) == 1028,
              "open payload fields lie at 0, 4 and 1028");
static_assert(sizeof(SLogOpen::szName) == kLogNameMax + 1 && sizeof(SLogOpen::szDir) > kLogDirMax,
              "an open record carries every directory and name a writer keeps");
static_assert(sizeof(SLogOpenRecord) == 1164, "an open record is 1,164 bytes");
static_assert(offsetof(SLogOpenRecord, stOpen) == sizeof(SLogHead), "payload follows the head");
static_assert(sizeof(SLogCloseRecord) == 8, "a close record is its head alone");
static_assert(sizeof(SLogTextRecord) == kLogRecordSize, "a full text record is 4,096 bytes");
static_assert(sizeof(SLogBinaryRecord) == kLogRecordSize, "a full binary record is 4,096 bytes");
static_assert(offsetof(SLogTextRecord, szText) == sizeof(SLogHead) &&
                  offsetof(SLogBinaryRecord, abData) == sizeof(SLogHead),
              "payload follows the head");
static_assert(std::is_trivially_copyable<SLogHead>::value &&
                  std::is_trivially_copyable<SLogOpen>::value,
              "records are copied as plain bytes");

// A buffer a record is built in (a builder's) or read into (the reader's).
using LogRecordBuffer = unsigned char[kLogRecordSize];

// The head of a record of `cmd` with `payload` bytes (at most
// kLogPayloadMax) behind it.
inline SLogHead MakeLogHead(std::uint16_t cmd, std::size_t payload, std::uint32_t loggerId) {
  SLogHead head;
  head.wLen = static_cast<std::uint16_t>(payload);
  head.wCmd = cmd;
  head.dwLoggerID = loggerId;
  return head;
}

// What the builders below share, for them alone.
namespace logrecords_detail {

// The head of a record of `cmd` with `payload` bytes, at the start of `buf`.
inline void PutHead(LogRecordBuffer& buf, std::uint16_t cmd, std::size_t payload,
                    std::uint32_t loggerId) {
  const SLogHead head = MakeLogHead(cmd, payload, loggerId);
  std::memcpy(buf, &head, sizeof head);
}

}  // namespace logrecords_detail

// Builds an open record into `buf`. Answers the length to post (1,164), or 0
// when `dir` or `name` is null or does not fit its field (1,023 / 127
// characters): a cut text would name another directory or file, so nothing is
// built then.
inline std::int32_t BuildOpenRecord(LogRecordBuffer& buf, std::uint32_t loggerId, std::int32_t mode,
                                    const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) return 0;
  SLogOpen open;
  const std::size_t dirLength = BoundedLength(dir, sizeof open.szDir);
  const std::size_t nameLength = BoundedLength(name, sizeof open.szName);
  if (dirLength >= sizeof open.szDir || nameLength >= sizeof open.szName) return 0;
  std::memset(&open, 0, sizeof open);
  open.nMode = mode;
  std::memcpy(open.szDir, dir, dirLength);
  std::memcpy(open.szName, name, nameLength);
  logrecords_detail::PutHead(buf, LOG_CMD_OPEN, sizeof open, loggerId);
  std::memcpy(buf + sizeof(SLogHead), &open, sizeof open);
  return static_cast<std::int32_t>(sizeof(SLogOpenRecord));
}

// Builds a close record into `buf`. Answers 8.
inline std::int32_t BuildCloseRecord(LogRecordBuffer& buf, std::uint32_t loggerId) {
  logrecords_detail::PutHead(buf, LOG_CMD_CLOSE, 0, loggerId);
  return static_cast<std::int32_t>(sizeof(SLogHead));
}

// Builds a text record of the first kLogTextMax characters of `text` and a
// zero byte into `buf`; a longer text is cut silently. Answers the length to
// post (9 to 4,096), or 0 when `text` is null.
inline std::int32_t BuildTextRecord(LogRecordBuffer& buf, std::uint32_t loggerId,
                                    const char* text) {
  if (text == nullptr) return 0;
  const std::size_t n = BoundedLength(text, kLogTextMax);
  logrecords_detail::PutHead(buf, LOG_CMD_TEXT, n + 1, loggerId);
  std::memcpy(buf + sizeof(SLogHead), text, n);
  buf[sizeof(SLogHead) + n] = 0;
  return static_cast<std::int32_t>(sizeof(SLogHead) + n + 1);
}

// Builds a binary record of the first kLogPayloadMax of `length` bytes into
// `buf`; the bytes behind are dropped silently. Answers the length to post
// (9 to 4,096), or 0 when `data` is null or `length` is 0.
inline std::int32_t BuildBinaryRecord(LogRecordBuffer& buf, std::uint32_t loggerId,
                                      const void* data, std::size_t length) {
  if (data == nullptr || length == 0) return 0;
  const std::size_t n = length > kLogPayloadMax ? kLogPayloadMax : length;
  logrecords_detail::PutHead(buf, LOG_CMD_BINARY, n, loggerId);
  std::memcpy(buf + sizeof(SLogHead), data, n);
  return static_cast<std::int32_t>(sizeof(SLogHead) + n);
}

#endif  // QXCOMMON_QXLOGGER_LOGRECORDS_H
