// Reading UDP logger datagrams and fallback files from bytes that anybody may
// have sent or damaged. Nothing here does I/O or keeps state: each function
// looks only at the bytes it is handed, never past them, whatever a length
// field claims.
//
// A datagram: a 4-byte little-endian total length (these 4 bytes included),
// the 20-byte stamp "YYYY-MM-DD hh:mm:ss" with its zero byte, then 1 to 8,168
// payload bytes. A fallback file is a plain run of such datagrams.
#ifndef QXLOG_DATAGRAM_H
#define QXLOG_DATAGRAM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxlog {

constexpr std::size_t kLengthFieldSize = 4;
constexpr std::size_t kStampChars = 19;
constexpr std::size_t kHeadSize = kLengthFieldSize + kStampChars + 1;
constexpr std::size_t kMinDatagram = kHeadSize + 1;
constexpr std::size_t kMaxDatagram = 8192;

// What is wrong with a datagram, if anything.
enum class Fault {
  kNone,
  kTooShort,        // fewer than 25 bytes (no room for a head and one payload byte)
  kTooLong,         // more than 8,192 bytes
  kLengthMismatch,  // the length field differs from the datagram's size
  kBadLengthField,  // in a fallback file: a length field outside 25 to 8,192
  kBadStamp,        // the stamp is not "YYYY-MM-DD hh:mm:ss" ended by a zero byte
  kUnconfirmed,     // in a fallback file read with confirmation: where the length
                    // field ends the datagram, no datagram head follows
};

// A well-formed datagram, pointing into the bytes it was read from.
struct Datagram {
  const std::uint8_t* bytes = nullptr;  // the whole datagram, length field first
  std::size_t size = 0;
  const char* stamp = nullptr;  // 19 characters, followed by their zero byte
  const std::uint8_t* payload = nullptr;
  std::size_t payloadSize = 0;
};

// The little-endian length field at the start of `data` (4 bytes there).
std::uint32_t ReadLengthField(const std::uint8_t* data);

// Checks `size` bytes received as one datagram. kNone fills `out`; any other
// answer leaves it untouched.
Fault CheckDatagram(const std::uint8_t* data, std::size_t size, Datagram* out);

// One step through a fallback file.
enum class Step {
  kDatagram,   // `datagram` is the next one; it uses `used` bytes
  kEnd,        // no bytes left
  kNeedMore,   // the next datagram goes past the bytes given; hand at least `needed`
  kDamaged,    // the bytes here are no datagram (`fault` says why)
  kTruncated,  // the file ends inside a datagram
};

struct FallbackStep {
  Step step = Step::kEnd;
  Datagram datagram;
  std::size_t used = 0;
  std::size_t needed = 0;
  Fault fault = Fault::kNone;
  std::uint32_t lengthField = 0;  // as read, when 4 bytes were there
};

// The most bytes any step below asks for: two datagrams and a head.
constexpr std::size_t kMaxNeeded = 2 * kMaxDatagram + kHeadSize;

// Reads the datagram at the start of `data`. `atEnd` says that no bytes follow
// the `size` given (the end of the file); otherwise a datagram that goes past
// them is kNeedMore rather than kTruncated. `needed` never exceeds kMaxNeeded.
//
// With `confirm`, a datagram is taken only when the bytes after it are the
// end of the file, fewer than a head before the end, or a head with a stamp
// (or, when that stamp is damaged, a plausible length field that leads to
// another stamp or to the end): a wrong length field that still looks
// plausible is found at the datagram it belongs to (kUnconfirmed), before
// its bytes are taken for a datagram.
FallbackStep NextFallbackDatagram(const std::uint8_t* data, std::size_t size, bool atEnd,
                                  bool confirm = false);

// Where reading can go on after damage: the search for the next place where
// a plausible length, a stamp and the datagram after it agree.
struct ResyncStep {
  enum Result {
    kFound,     // a datagram that reads with confirmation starts at `offset`
    kNeedMore,  // nothing before `offset` can start one; from `offset` on, hand
                // at least `needed` bytes counted from the start of `data`
    kNone,      // atEnd: nothing from `from` on can start one
  } result = kNone;
  std::size_t offset = 0;
  std::size_t needed = 0;
};

// Searches `size` bytes from offset `from` on for a place where a datagram
// reads with confirmation and the datagram after it (when the bytes reach
// it) has a plausible length field and a stamp too. `needed` - `offset`
// never exceeds kMaxNeeded.
ResyncStep FindResyncPoint(const std::uint8_t* data, std::size_t size, std::size_t from,
                           bool atEnd);

// A short English reason for a fault, with the figures that show it.
std::string DescribeFault(Fault fault, std::uint32_t lengthField, std::size_t size);

}  // namespace qxlog

#endif  // QXLOG_DATAGRAM_H
