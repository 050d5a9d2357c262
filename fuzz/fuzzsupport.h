// What the fuzz targets share: the check that ends a run, a reader of the
// fuzzed bytes, and clock readings near the ends of what the platform
// converts, for targets that set the seam's clock (tests/support/seam.h).
#ifndef QXCOMMON_FUZZ_FUZZSUPPORT_H
#define QXCOMMON_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace qxfuzz {

// Ends the run as a crash, so libFuzzer keeps the input, when `condition`
// does not hold.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

// The fuzzed bytes, read front to back; zeros once they run out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_at >= m_size; }
  std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  // The next `bytes` bytes (at most 8), the first one highest.
  std::uint64_t Bits(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | Byte();
    return v;
  }
  std::int32_t Int32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Bits(4))); }
  // Up to `max` of the next bytes.
  std::string Take(std::size_t max) {
    const std::size_t n = m_size - m_at < max ? m_size - m_at : max;
    std::string s(reinterpret_cast<const char*>(m_data + m_at), n);
    m_at += n;
    return s;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// Seconds since 1970 of 1 January of `year` 00:00 UTC, in 64 bits.
inline std::int64_t StartOfYear(std::int64_t year) {
  const std::int64_t y = year - 1;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + 306;
  return (era * 146097 + doe - 719468) * 86400;
}

// A clock reading chosen by `kind`: the count `raw` itself, or `offset`
// seconds from the last year localtime converts, from the year whose
// tm_year + 1900 passes INT_MAX, from the year of INT_MIN + 1900, or from a
// day of this decade.
inline std::int64_t EdgeClock(std::uint8_t kind, std::uint64_t raw, std::int64_t offset) {
  switch (kind % 5) {
    case 0:
      return static_cast<std::int64_t>(raw);
    case 1:
      return StartOfYear(2147485547) + offset;
    case 2:
      return StartOfYear(2147483647LL - 1900 + 1) + offset;
    case 3:
      return StartOfYear(std::numeric_limits<int>::min() + 1900LL) + offset;
    default:
      return 1741529109 + offset;
  }
}

}  // namespace qxfuzz

#endif  // QXCOMMON_FUZZ_FUZZSUPPORT_H
