// The version half of the library boundary: the interface version, the
// compatibility rule, the packed form, the version text and the message-queue
// factory that answers no logger.
#include <cstdio>

#include "qxcommon.h"
#include "versiontext.h"

QXCOMMON_API SQxVersion QueryComponentVersion() { return kQxInterfaceVersion; }

QXCOMMON_API SQxVersion QueryProductVersion() { return kQxInterfaceVersion; }

QXCOMMON_API std::uint32_t VerToDWORD(const SQxVersion* version) {
  // A missing record packs to 0, which no real interface version packs to.
  if (version == nullptr) return 0;
  return (static_cast<std::uint32_t>(version->wMajor) << 16) |
         static_cast<std::uint32_t>(version->wMinor);
}

QXCOMMON_API bool VerCheck(const SQxVersion* required, const SQxVersion* current) {
  if (required == nullptr) return true;
  if (current == nullptr) return false;
  return VerToDWORD(required) == VerToDWORD(current);
}

QXCOMMON_API const char* GetVersionInfo() {
  // The text never changes, so it is formatted once; the static initialiser
  // is thread-safe, and every caller gets the same address and content.
  static char text[512];
  static const bool formatted = [] {
    const SQxVersion v = kQxInterfaceVersion;
    std::snprintf(text, sizeof text,
                  "CompanyName:     %s\n"
                  "FileDescription: %s\n"
                  "FileVersion:     %d, %d, %d, %d\n"
                  "LegalCopyright:  %s\n"
                  "OrignalFilename: %s\n"
                  "ProductName:      %s\n"
                  "ProductVersion:  %d, %d, %d, %d\n",
                  QXCOMMON_TEXT_COMPANY, QXCOMMON_TEXT_DESCRIPTION, v.wMajor, v.wMinor, v.wRevision,
                  v.wBuild, QXCOMMON_TEXT_COPYRIGHT, QXCOMMON_TEXT_ORIGINAL_FILENAME,
                  QXCOMMON_TEXT_PRODUCT, v.wMajor, v.wMinor, v.wRevision, v.wBuild);
    return true;
  }();
  (void)formatted;
  return text;
}

QXCOMMON_API void* QxCreateMsmqLogger(const SQxVersion* version) {
  (void)version;
  return nullptr;
}
