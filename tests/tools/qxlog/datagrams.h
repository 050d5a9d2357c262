// Datagrams of the UDP logger's form, built by hand for the qxlog tests.
#ifndef QXTEST_TOOLS_QXLOG_DATAGRAMS_H
#define QXTEST_TOOLS_QXLOG_DATAGRAMS_H

#include <cstdint>
#include <string>

namespace qxtest {

// The stamp the tests' datagrams carry unless they say otherwise.
inline const char* const kUdpStamp = "2025-03-09 14:05:09";

// A datagram of `payload` stamped `stamp`; `field`, when given, replaces its
// length field.
inline std::string MakeDatagram(const std::string& payload, long long field = -1,
                                const std::string& stamp = kUdpStamp) {
  const std::uint32_t length = field >= 0 ? static_cast<std::uint32_t>(field)
                                          : static_cast<std::uint32_t>(24 + payload.size());
  std::string d;
  for (int shift = 0; shift < 32; shift += 8)
    d.push_back(static_cast<char>((length >> shift) & 0xFF));
  d += stamp;
  d.push_back('\0');
  d += payload;
  return d;
}

}  // namespace qxtest

#endif  // QXTEST_TOOLS_QXLOG_DATAGRAMS_H
