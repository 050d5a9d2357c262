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

FallbackStep NextFallbackDatagram(const std::uint8_t* data, std::size_t size, bool atEnd) {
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
  if (r.lengthField < kMinDatagram || r.lengthField > kMaxDatagram) {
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
  r.step = Step::kDatagram;
  r.used = length;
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
  }
  return "unknown fault";
}

}  // namespace qxlog
