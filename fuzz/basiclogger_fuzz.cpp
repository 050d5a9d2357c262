// Drives the log file writer with fuzzed clock readings (extreme years among
// them), modes, text and binary entries, flushes and re-opens, writing into
// a scratch directory that is emptied after each input. Checks that every
// file left behind ends with a whole entry (a line feed), whatever happened.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "platform/platform.h"
#include "qxlogger/basiclogger.h"
#include "support/seam.h"

namespace {

using qxfuzz::Check;
using qxfuzz::Input;

// A clock reading: any 64-bit count, or one near the ends of what the
// platform converts (years near INT_MAX and INT_MIN + 1900), or near today.
std::int64_t Clock(Input& in) {
  const std::uint8_t kind = in.Byte();
  const std::int64_t offset = static_cast<std::int64_t>(in.Bits(4)) - 0x80000000LL;
  const std::uint64_t raw = kind % 5 == 0 ? in.Bits(8) : 0;
  return qxfuzz::EdgeClock(kind, raw, offset);
}

// The scratch directory, made on first use below TMPDIR; emptied after every
// input and removed itself when the fuzzer ends.
char g_scratch[4096];
const char* ScratchDir() {
  if (g_scratch[0] == '\0') {
    const char* tmp = std::getenv("TMPDIR");
    const int n = std::snprintf(g_scratch, sizeof g_scratch, "%s/qxfuzz-writer-XXXXXX",
                                tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
    Check(n > 0 && static_cast<std::size_t>(n) < sizeof g_scratch);
    Check(::mkdtemp(g_scratch) != nullptr);
    std::atexit([] { ::rmdir(g_scratch); });
  }
  return g_scratch;
}

// The regular files directly in `dir`, and its subdirectories.
void List(const std::string& dir, std::vector<std::string>* files, std::vector<std::string>* dirs) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (dirs != nullptr) dirs->push_back(path);
    } else if (files != nullptr) {
      files->push_back(path);
    }
  }
  ::closedir(d);
}

// Every file ends with a line feed; then the scratch directory is emptied.
void CheckAndClean() {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  List(ScratchDir(), &files, &dirs);
  for (const std::string& sub : dirs) List(sub, &files, nullptr);
  for (const std::string& path : files) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    Check(f != nullptr);
    if (std::fseek(f, -1, SEEK_END) == 0) Check(std::fgetc(f) == '\n');
    std::fclose(f);
    ::unlink(path.c_str());
  }
  for (const std::string& sub : dirs) ::rmdir(sub.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  qxtest::SeamClock clock(Clock(in));
  const std::string dir = std::string(ScratchDir()) + ((in.Byte() & 1) != 0 ? "/sub" : "");
  {
    CBasicLogger writer;
    writer.Open(static_cast<std::int32_t>(in.Byte() % 4), 1, dir.c_str(), "f");
    for (int step = 0; step < 64 && !in.Empty(); ++step) {
      switch (in.Byte() % 8) {
        case 0:
          clock.Set(Clock(in));
          break;
        case 1: {
          // Within a few seconds or days of the last reading (wrapping at
          // the ends of the 64-bit range).
          const std::int64_t delta =
              static_cast<std::int64_t>(static_cast<std::int8_t>(in.Byte())) *
              ((in.Byte() & 1) != 0 ? 86400 : 1);
          clock.Set(static_cast<std::int64_t>(static_cast<std::uint64_t>(clock.Now()) +
                                              static_cast<std::uint64_t>(delta)));
          break;
        }
        case 2:
        case 3: {
          const std::int32_t length = static_cast<std::int32_t>(in.Bits(2)) - 0x100;
          std::string text = in.Take(static_cast<std::size_t>(in.Bits(2) % 5000));
          writer.WriteText(text.c_str(), length);
          break;
        }
        case 4: {
          std::string bytes = in.Take(static_cast<std::size_t>(in.Bits(2) % 5000));
          // Now and then an entry longer than the writer's buffer.
          if ((in.Byte() & 15) == 0) bytes.resize(30000, static_cast<char>(in.Byte()));
          writer.WriteBinary(bytes.empty() ? nullptr : bytes.data(),
                             static_cast<std::int32_t>(bytes.size()));
          break;
        }
        case 5:
          writer.Flush();
          break;
        case 6:
          writer.Open(static_cast<std::int32_t>(in.Byte() % 4), 2, dir.c_str(), "g");
          break;
        default:
          if ((in.Byte() & 7) == 0) writer.Abandon();
          break;
      }
    }
  }
  CheckAndClean();
  return 0;
}
