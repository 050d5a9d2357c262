// The executable's path and directory, each read once into a cache of 260
// characters. The caches are filled by thread-safe static initialisation, so
// callers that arrive together all see a whole cache.
#include "modulepath.h"

#include <cstring>

#include "platform/platform.h"
#include "qxcommon.h"

namespace qx {
namespace {

constexpr std::size_t kPathCache = 260;

struct PathCache {
  char text[kPathCache];
};

// The full path, or the empty text when the platform cannot give it whole.
PathCache ReadModuleFilePath() {
  PathCache cache{};
  if (!qxplat::ExecutablePath(cache.text, sizeof cache.text)) cache.text[0] = '\0';
  return cache;
}

// The directory with one trailing separator, "./" when it is unknown.
PathCache ReadModuleDirectory() {
  PathCache cache = ReadModuleFilePath();
  const char separator = qxplat::NativeSeparator();
  char* last = std::strrchr(cache.text, separator);
  if (last == nullptr) {
    cache.text[0] = '.';
    cache.text[1] = separator;
    cache.text[2] = '\0';
  } else {
    last[1] = '\0';
  }
  return cache;
}

}  // namespace

const char* GetModuleFilePath() {
  static const PathCache cache = ReadModuleFilePath();
  return cache.text;
}

}  // namespace qx

QXCOMMON_API const char* QxGetModulePath() {
  static const qx::PathCache cache = qx::ReadModuleDirectory();
  return cache.text;
}
