/*
 * Turns received datagrams into log lines, file entries and JSON objects. One byte check, IsText,
 * decides between text and hex; the line and file forms add a test for a leading marker through
 * ShowsAsText, while the JSON form does without it because its member name already tells the two
 * apart. The Append functions add to the end of the caller's string and keep what is there,
 * whereas BuildFileEntries overwrites its vector. Long entries are planned completely before the
 * first is written, since each prefix states the total. No state is kept between calls.
 */
#include "render.h"

#include <cstring>

namespace qxlog {

namespace {

const char kHexDigits[] = "0123456789abcdef";
const char kHexMarker[] = "[hex] ";
// sizeof counts the terminating zero, so this is 7 - 1 = 6, the trailing space included. The tests
// for a leading marker take one less, 5, and so compare "[hex]" without the space.
constexpr std::size_t kHexMarkerSize = sizeof kHexMarker - 1;

bool IsContinuation(std::uint8_t c) { return (c & 0xC0u) == 0x80u; }

// The length of the well-formed UTF-8 sequence of a code point from U+00A0
// on that starts at `p` (at most `left` bytes there), or 0.
std::size_t Utf8Sequence(const std::uint8_t* p, std::size_t left) {
  // Read before `left` is checked, so the caller must have at least one byte.
  const std::uint8_t c = p[0];
  std::size_t n = 0;
  // The bounds of the second byte. The branches narrow them for lead bytes after which part of the
  // usual range 0x80 to 0xBF would encode a code point that is not accepted.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (c == 0xC2) {
    n = 2;
    low = 0xA0;  // U+0080 to U+009F are the C1 controls
  } else if (c >= 0xC3 && c <= 0xDF) {
    n = 2;
  } else if (c == 0xE0) {
    n = 3;
    // Refuses overlong forms: E0 9F BF would be U+07FF, which fits in two bytes.
    low = 0xA0;
  } else if (c >= 0xE1 && c <= 0xEC) {
    n = 3;
  } else if (c == 0xED) {
    n = 3;
    high = 0x9F;  // no surrogates
  } else if (c >= 0xEE && c <= 0xEF) {
    n = 3;
  } else if (c == 0xF0) {
    n = 4;
    // Overlong again: F0 8F BF BF would be U+FFFF, which fits in three bytes.
    low = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
  } else if (c == 0xF4) {
    n = 4;
    high = 0x8F;  // nothing past U+10FFFF
  } else {
    // ASCII, stray continuation bytes, C0 and C1 (overlong only) and F5 to FF begin no accepted
    // sequence.
    return 0;
  }
  // Must come before p[1] is read; a sequence cut off by the end of the data counts as malformed.
  if (left < n) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (!IsContinuation(p[i])) return 0;
  }
  return n;
}

void AppendHexGroups(std::string* out, const std::uint8_t* data, std::size_t size) {
  const std::size_t start = out->size();
  // n bytes need 2n digits and n - 1 spaces: 3 bytes give 8 characters. Zero is handled apart
  // because 0 * 3 - 1 would wrap around to a huge size.
  out->resize(start + (size == 0 ? 0 : size * 3 - 1));
  char* w = &(*out)[start];
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) *w++ = ' ';
    *w++ = kHexDigits[data[i] >> 4];
    *w++ = kHexDigits[data[i] & 15];
  }
}

std::size_t Digits(std::size_t v) {
  std::size_t d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

}  // namespace

bool IsText(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return false;
  std::size_t i = 0;
  while (i < size) {
    // Eight bytes at a time while they are all printable ASCII (0x20 to
    // 0x7E): no byte below 0x20, none above 0x7E.
    if (size - i >= 8) {
      std::uint64_t w;
      // memcpy because data + i need not be aligned for a 64-bit read. Byte order does not matter,
      // since the masks are only compared with zero.
      std::memcpy(&w, data + i, sizeof w);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      // Subtracting 0x20 sets the high bit of a byte below it. A borrow can falsely mark a
      // neighbour, but only when a byte really is too small, so the test against zero stays exact.
      const std::uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
      // Adding 1 lifts 0x7F to 0x80, and `| w` catches bytes that had the high bit already. Only
      // 0xFF carries into the next byte, and it is itself caught.
      const std::uint64_t above = ((w + kOnes * (127 - 0x7E)) | w) & kHigh;
      if ((below | above) == 0) {
        i += 8;
        continue;
      }
    }
    const std::uint8_t c = data[i];
    // A TAB fails the block test, so the bytes up to it go singly. With a TAB at index 3, the
    // block test succeeds again from index 4 if eight printable bytes follow.
    if ((c >= 0x20 && c < 0x7F) || c == '\t') {
      ++i;
      continue;
    }
    if (c < 0x80) return false;
    const std::size_t n = Utf8Sequence(data + i, size - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool ShowsAsText(const std::uint8_t* data, std::size_t size) {
  if (!IsText(data, size)) return false;
  return !(size >= kHexMarkerSize - 1 && std::memcmp(data, kHexMarker, kHexMarkerSize - 1) == 0);
}

void AppendPayload(std::string* out, const std::uint8_t* data, std::size_t size) {
  if (ShowsAsText(data, size)) {
    out->append(reinterpret_cast<const char*>(data), size);
    return;
  }
  // An empty payload also comes here, as IsText refuses it, and yields the marker with no digits.
  out->append(kHexMarker, kHexMarkerSize);
  AppendHexGroups(out, data, size);
}

void AppendJsonString(std::string* out, const char* text, std::size_t size) {
  out->push_back('"');
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          const char esc[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
          out->append(esc, sizeof esc);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

void AppendJsonPayload(std::string* out, const std::uint8_t* data, std::size_t size) {
  if (IsText(data, size)) {
    out->append("\"text\":");
    AppendJsonString(out, reinterpret_cast<const char*>(data), size);
    return;
  }
  out->append("\"hex\":\"");
  const std::size_t start = out->size();
  out->resize(start + size * 2);
  char* w = &(*out)[start];
  for (std::size_t i = 0; i < size; ++i) {
    *w++ = kHexDigits[data[i] >> 4];
    *w++ = kHexDigits[data[i] & 15];
  }
  out->push_back('"');
}

std::size_t TextSplitPoint(const char* data, std::size_t size, std::size_t max) {
  if (size <= max) return size;
  if (max == 0) return 0;
  const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(data);
  // Step back over at most three continuation bytes to the start of the
  // sequence the split would fall into; a longer run is no UTF-8.
  std::size_t cut = max;
  // p[cut] is in range because max < size here. With max 5 and a three-byte character starting at
  // 3, cut goes from 5 to 4 to 3.
  for (int back = 0; back < 3 && cut > 0 && IsContinuation(p[cut]); ++back) --cut;
  // Falling back to max keeps callers that loop moving: for a non-empty input and a max above 0
  // the answer is never 0, even when the first character is longer than max.
  if (cut == 0 || IsContinuation(p[cut])) return max;
  return cut;
}

void BuildFileEntries(const Datagram& datagram, const std::string& from, std::size_t maxEntry,
                      std::vector<std::string>* out) {
  const bool text = ShowsAsText(datagram.payload, datagram.payloadSize);
  const std::size_t whole =
      kStampChars + 1 + from.size() + 1 +
      (text ? datagram.payloadSize : kHexMarkerSize + datagram.payloadSize * 3 - 1);
  if (whole <= maxEntry) {
    out->resize(1);
    std::string& e = (*out)[0];
    e.clear();
    e.append(datagram.stamp, kStampChars);
    e.push_back(' ');
    e.append(from);
    e.push_back(' ');
    if (text) {
      e.append(reinterpret_cast<const char*>(datagram.payload), datagram.payloadSize);
    } else {
      e.append(kHexMarker, kHexMarkerSize);
      AppendHexGroups(&e, datagram.payload, datagram.payloadSize);
    }
    return;
  }

  // Pieces of the payload, sized for a prefix whose "[k/n]" has as many
  // digits as the count of pieces finally needs. Each piece is shown by the
  // rule of a whole payload: a piece of a text payload that itself starts
  // with the marker is shown as hex, so no reader takes its text for bytes.
  constexpr std::size_t kMinRoom = kHexMarkerSize + 2;
  struct Piece {
    std::size_t offset;
    std::size_t size;
    bool text;
  };
  std::vector<Piece> pieces;
  std::size_t digits = 1;
  for (;;) {
    const std::size_t prefix = kStampChars + 1 + from.size() + 2 * digits + 3 + 1;
    std::size_t room = maxEntry > prefix ? maxEntry - prefix : 0;
    if (room < kMinRoom) room = kMinRoom;
    // n bytes take 6 + 3n - 1 characters, solved for n: a room of 20 gives (20 - 6 + 1) / 3 = 5
    // bytes, which fill exactly 20.
    const std::size_t hexRoom = (room - kHexMarkerSize + 1) / 3;
    pieces.clear();
    std::size_t pos = 0;
    while (pos < datagram.payloadSize) {
      const std::size_t left = datagram.payloadSize - pos;
      const char* const at = reinterpret_cast<const char*>(datagram.payload + pos);
      const bool marked = left >= kHexMarkerSize - 1 &&
                          std::memcmp(at, kHexMarker, kHexMarkerSize - 1) == 0;
      std::size_t take;
      if (text && !marked) {
        take = TextSplitPoint(at, left, room);
        if (take == 0) take = left < room ? left : room;
      } else {
        take = left < hexRoom ? left : hexRoom;
        // A hex piece of a text payload ends between characters, so that the
        // piece after it is text again.
        if (text && take < left) {
          const std::size_t cut = TextSplitPoint(at, left, take);
          if (cut > 0) take = cut;
        }
      }
      pieces.push_back({pos, take, text && !marked});
      pos += take;
    }
    // If 12 pieces result with one digit reserved, the plan is made again with two, which
    // lengthens the prefix by 2 and may add pieces. `digits` grows on each repeat, so the loop
    // ends. A smaller k, as in [1/12], just leaves its entry shorter.
    if (Digits(pieces.size()) <= digits) break;
    digits = Digits(pieces.size());
  }

  out->resize(pieces.size());
  const std::string count = std::to_string(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    std::string& e = (*out)[k];
    e.clear();
    e.append(datagram.stamp, kStampChars);
    e.push_back(' ');
    e.append(from);
    e.push_back('[');
    e.append(std::to_string(k + 1));
    e.push_back('/');
    e.append(count);
    e.append("] ");
    const std::uint8_t* part = datagram.payload + pieces[k].offset;
    if (pieces[k].text) {
      e.append(reinterpret_cast<const char*>(part), pieces[k].size);
    } else {
      e.append(kHexMarker, kHexMarkerSize);
      AppendHexGroups(&e, part, pieces[k].size);
    }
  }
}

void AppendLine(std::string* out, const Datagram& datagram, const std::string& from) {
  out->append(datagram.stamp, kStampChars);
  out->push_back(' ');
  if (!from.empty()) {
    out->append(from);
    out->push_back(' ');
  }
  AppendPayload(out, datagram.payload, datagram.payloadSize);
}

// The stamp is always present and the payload always last, so each optional member brings its own
// comma, after `offset` and before `from`, and none is left over when one is omitted.
void AppendJsonLine(std::string* out, const Datagram& datagram, const std::string& from,
                    long long offset) {
  out->push_back('{');
  if (offset >= 0) {
    out->append("\"offset\":");
    out->append(std::to_string(offset));
    out->push_back(',');
  }
  out->append("\"stamp\":");
  AppendJsonString(out, datagram.stamp, kStampChars);
  if (!from.empty()) {
    out->append(",\"from\":");
    AppendJsonString(out, from.data(), from.size());
  }
  out->push_back(',');
  AppendJsonPayload(out, datagram.payload, datagram.payloadSize);
  out->push_back('}');
}

}  // namespace qxlog
