#include "datagram.h"

namespace qxlog {

namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The 20 stamp bytes: digits and separators in the places of
// "YYYY-MM-DD hh:mm:ss", then a zero byte. Only the form is checked: a
// sender that cannot read its clock stamps zeros, and that is still a stamp.
bool IsStamp(const std::uint8_t* s) {
  static const char kForm[] = "DDDD-DD-DD DD:DD:DD";
  for (std::size_t i = 0; i < kStampChars; ++i) {
    if (kForm[i] == 'D') {
      if (!IsDigit(s[i])) return false;
    } else if (s[i] != static_cast<std::uint8_t>(kForm[i])) {
      return false;
    }
  }
  return s[kStampChars] == 0;
}

bool IsPlausibleLength(std::uint32_t length) {
  return length >= kMinDatagram && length <= kMaxDatagram;
}

// What the head of kHeadSize bytes at `head` looks like.
struct HeadLook {
  bool length;
  bool stamp;
};

HeadLook LookAtHead(const std::uint8_t* head) {
  return {IsPlausibleLength(ReadLengthField(head)), IsStamp(head + kLengthFieldSize)};
}

enum class Confirmation { kYes, kNo, kNeedMore };

// Whether a datagram that ends at `end` of the `size` bytes is confirmed by
// what follows it: the end of the file, fewer than a head before the end, or
// a head with a stamp. A head whose stamp is damaged still confirms it when
// its length field is plausible and leads to another stamp (or to the end),
// so one damaged stamp costs only its own datagram. `needed` is set for
// kNeedMore.
Confirmation ConfirmEnd(const std::uint8_t* data, std::size_t size, std::size_t end, bool atEnd,
                        std::size_t* needed) {
  if (size - end < kHeadSize) {
    if (atEnd) return Confirmation::kYes;
    *needed = end + kHeadSize;
    return Confirmation::kNeedMore;
  }
  const HeadLook next = LookAtHead(data + end);
  if (next.stamp) return Confirmation::kYes;
  if (!next.length) return Confirmation::kNo;
  const std::size_t after = end + ReadLengthField(data + end);
  if (after > size || size - after < kHeadSize) {
    if (atEnd) return after <= size ? Confirmation::kYes : Confirmation::kNo;
    *needed = after + kHeadSize;
    return Confirmation::kNeedMore;
  }
  return IsStamp(data + after + kLengthFieldSize) ? Confirmation::kYes : Confirmation::kNo;
}

}  // namespace

std::uint32_t ReadLengthField(const std::uint8_t* data) {
  return static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
         (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

Fault CheckDatagram(const std::uint8_t* data, std::size_t size, Datagram* out) {
  if (data == nullptr || size < kMinDatagram) return Fault::kTooShort;
  if (size > kMaxDatagram) return Fault::kTooLong;
  if (ReadLengthField(data) != size) return Fault::kLengthMismatch;
  if (!IsStamp(data + kLengthFieldSize)) return Fault::kBadStamp;
  out->bytes = data;
  out->size = size;
  out->stamp = reinterpret_cast<const char*>(data + kLengthFieldSize);
  out->payload = data + kHeadSize;
  out->payloadSize = size - kHeadSize;
  return Fault::kNone;
}

FallbackStep NextFallbackDatagram(const std::uint8_t* data, std::size_t size, bool atEnd,
                                  bool confirm) {
  FallbackStep r;
  if (data == nullptr) size = 0;
  if (size == 0 && atEnd) {
    r.step = Step::kEnd;
    return r;
  }
  if (size < kLengthFieldSize) {
    r.step = atEnd ? Step::kTruncated : Step::kNeedMore;
    r.needed = kLengthFieldSize;
    return r;
  }
  r.lengthField = ReadLengthField(data);
  if (!IsPlausibleLength(r.lengthField)) {
    r.step = Step::kDamaged;
    r.fault = Fault::kBadLengthField;
    return r;
  }
  const std::size_t length = r.lengthField;
  if (length > size) {
    r.step = atEnd ? Step::kTruncated : Step::kNeedMore;
    r.needed = length;
    return r;
  }
  r.fault = CheckDatagram(data, length, &r.datagram);
  if (r.fault != Fault::kNone) {
    r.step = Step::kDamaged;
    return r;
  }
  if (confirm) {
    const Confirmation c = ConfirmEnd(data, size, length, atEnd, &r.needed);
    if (c != Confirmation::kYes) {
      r.datagram = Datagram();
      r.step = c == Confirmation::kNo ? Step::kDamaged : Step::kNeedMore;
      if (c == Confirmation::kNo) r.fault = Fault::kUnconfirmed;
      return r;
    }
  }
  r.step = Step::kDatagram;
  r.used = length;
  return r;
}

ResyncStep FindResyncPoint(const std::uint8_t* data, std::size_t size, std::size_t from,
                           bool atEnd) {
  ResyncStep r;
  if (data == nullptr) size = 0;
  for (std::size_t p = from; p < size; ++p) {
    const FallbackStep s = NextFallbackDatagram(data + p, size - p, atEnd, true);
    if (s.step == Step::kNeedMore) {
      r.result = ResyncStep::kNeedMore;
      r.offset = p;
      r.needed = p + s.needed;
      return r;
    }
    if (s.step != Step::kDatagram) continue;
    // The datagram after it must show both a plausible length and a stamp,
    // unless the file ends first.
    if (size - p - s.used >= kHeadSize) {
      const HeadLook next = LookAtHead(data + p + s.used);
      if (!next.length || !next.stamp) continue;
    }
    r.result = ResyncStep::kFound;
    r.offset = p;
    return r;
  }
  if (atEnd) {
    r.result = ResyncStep::kNone;
    r.offset = size;
    return r;
  }
  r.result = ResyncStep::kNeedMore;
  r.offset = size > from ? size : from;
  r.needed = r.offset + kLengthFieldSize;
  return r;
}

std::string DescribeFault(Fault fault, std::uint32_t lengthField, std::size_t size) {
  switch (fault) {
    case Fault::kNone:
      return "well-formed";
    case Fault::kTooShort:
      return size == 0 ? "empty" : std::to_string(size) + " bytes, fewer than 25";
    case Fault::kTooLong:
      return std::to_string(size) + " bytes, more than 8192";
    case Fault::kLengthMismatch:
      return "length field says " + std::to_string(lengthField) + ", datagram has " +
             std::to_string(size) + " bytes";
    case Fault::kBadLengthField:
      return "length field says " + std::to_string(lengthField) +
             ", a datagram has 25 to 8192 bytes";
    case Fault::kBadStamp:
      return "no time stamp of the form YYYY-MM-DD hh:mm:ss ended by a zero byte";
    case Fault::kUnconfirmed:
      return "length field says " + std::to_string(lengthField) +
             ", but no datagram starts after that many bytes";
  }
  return "unknown fault";
}

}  // namespace qxlog
