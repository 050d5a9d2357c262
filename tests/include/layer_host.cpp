// A host of the C++ layer that uses every operation, compiled (not run) by
// check_layer_header.cmake in each mode a host may build in. Case 0 must
// compile without a warning; every other case hands a printf-style
// operation arguments its format does not take, which the compiler must
// refuse.
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "qxcommon.hpp"

int main() {
  qxcommon::FileLogger log;
  std::error_code error =
      log.Open("logs/app", "server", qxcommon::Rollover::kDaily, qxcommon::Parents::kMake);
  if (error == qxcommon::OpenError::kPathTooLong) return 1;
  error = log.Open("logs/app", "server", qxcommon::Rollover::kDaily, qxcommon::Parents::kMake, "net");
  log.SetLevel(qxcommon::Level::kInfo);
  const std::string path = log.Path();
  if (path.empty() || !log.IsEnabled(log.GetLevel()) || log.Component() != "net") return 1;
  const std::vector<unsigned char> bytes = {1, 2};
  const std::array<int, 2> words = {1, 2};
  bool ok = log.Write("text") && log.Write(std::string("text")) && log.WriteBinary(bytes) &&
            log.WriteBinary(words) && log.WriteBinary("x", 1) &&
            log.WriteWaiting("text", std::chrono::milliseconds(5)) &&
            log.WriteBinaryWaiting(bytes, std::chrono::duration<double>(0.5)) &&
            log.Printf("%d %zu %s", 1, sizeof(int), "s") &&
            log.Printf(qxcommon::Level::kWarn, "%ld", 1L) && log.Debug("%u", 1u) &&
            log.Info("%c", 'c') && log.Warn("%p", static_cast<void*>(nullptr)) &&
            log.Critical("%.2f", 1.5);
#if QXCOMMON_HAVE_FMT
  ok = ok && log.Format("{} {}", 1, "x") && log.Format(qxcommon::Level::kInfo, "{}", 2.5) &&
       log.Format(fmt::runtime("{}"), 3);
#endif
  qxcommon::UdpLogger udp;
  error = udp.Open("127.0.0.1", 5140, "udp.bin", qxcommon::Parents::kMake, "udp");
  udp.SetLevel(qxcommon::Level::kWarn);
  ok = ok && udp.Write("text") && udp.Write(std::string_view("a\0b", 3)) && udp.WriteBinary(bytes) &&
       udp.Info("%s", "u");
  ZEMA::CQxLogger tagged;
  tagged.SetLogger(log.Get());
  qxcommon::FileLogger moved = std::move(log);
  moved.Close();
#if QXTEST_CASE == 1
  log.Printf("%s", 42);
#elif QXTEST_CASE == 2
  log.Info("%d", "text");
#elif QXTEST_CASE == 3
  log.Printf(qxcommon::Level::kInfo, "%s", 42);
#elif QXTEST_CASE == 4
  udp.Critical("%d %d", 1);
#endif
  return ok && !error ? 0 : 1;
}
