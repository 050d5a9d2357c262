// Feeds arbitrary bytes to qxlog's check of a received datagram and to the
// rendering of what it accepts, and checks what every answer must hold:
// nothing outside the input is pointed at, a payload shown as text holds no
// control character, and the file entries of a datagram give back its
// payload exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datagram.h"
#include "fuzzsupport.h"
#include "render.h"

namespace {

using qxfuzz::Check;

// No byte that could act on a terminal or start a line: no C0 control but
// TAB, no DEL, no C1 control in its UTF-8 form.
bool Harmless(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The payload bytes a shown payload stands for.
std::string Unshow(const std::string& shown) {
  if (shown.compare(0, 6, "[hex] ") != 0) return shown;
  std::string bytes;
  for (std::size_t i = 6; i < shown.size(); i += 3) {
    const int hi = HexValue(shown[i]);
    const int lo = i + 1 < shown.size() ? HexValue(shown[i + 1]) : -1;
    Check(hi >= 0 && lo >= 0);
    Check(i + 2 == shown.size() || shown[i + 2] == ' ');
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input goes into a buffer of exactly its size, so that a read past
  // it is caught.
  std::vector<std::uint8_t> bytes(data, data + size);
  qxlog::Datagram d;
  const qxlog::Fault fault = qxlog::CheckDatagram(bytes.data(), bytes.size(), &d);
  if (fault != qxlog::Fault::kNone) {
    Check(d.bytes == nullptr);
    return 0;
  }
  Check(size >= qxlog::kMinDatagram && size <= qxlog::kMaxDatagram);
  Check(qxlog::ReadLengthField(bytes.data()) == size);
  Check(d.bytes == bytes.data() && d.size == size);
  Check(d.payload == bytes.data() + qxlog::kHeadSize && d.payloadSize == size - qxlog::kHeadSize);
  Check(d.stamp[qxlog::kStampChars] == '\0');

  const std::string payload(reinterpret_cast<const char*>(d.payload), d.payloadSize);
  std::string line;
  qxlog::AppendLine(&line, d, "127.0.0.1:5140");
  Check(Harmless(line));
  const std::string head = std::string(d.stamp) + " 127.0.0.1:5140 ";
  Check(line.compare(0, head.size(), head) == 0);
  Check(Unshow(line.substr(head.size())) == payload);

  std::string json;
  qxlog::AppendJsonLine(&json, d, "127.0.0.1:5140", 0);
  Check(Harmless(json));
  Check(json.front() == '{' && json.back() == '}');

  // Pieces of an entry limit, small enough that most payloads are split.
  const std::size_t limit = 64 + (size % 200);
  std::vector<std::string> entries;
  qxlog::BuildFileEntries(d, "127.0.0.1:5140", limit, &entries);
  Check(!entries.empty());
  std::string joined;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::string& e = entries[k];
    Check(e.size() <= limit && Harmless(e));
    Check(e.compare(0, qxlog::kStampChars, d.stamp) == 0);
    std::size_t start = qxlog::kStampChars + 1 + std::strlen("127.0.0.1:5140");
    if (entries.size() > 1) {
      const std::string mark =
          "[" + std::to_string(k + 1) + "/" + std::to_string(entries.size()) + "]";
      Check(e.compare(start, mark.size(), mark) == 0);
      start += mark.size();
    }
    Check(e[start] == ' ');
    joined += Unshow(e.substr(start + 1));
  }
  Check(joined == payload);
  return 0;
}
