// Gzip data made in memory for the tests of what reads gzipped files.
#ifndef QXTEST_TOOLS_QXLOG_GZIPBYTES_H
#define QXTEST_TOOLS_QXLOG_GZIPBYTES_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace qxtest {

// `data` as one gzip member.
inline std::string Gzip(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ADD_FAILURE() << "zlib cannot start";
    return std::string();
  }
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace qxtest

#endif  // QXTEST_TOOLS_QXLOG_GZIPBYTES_H
