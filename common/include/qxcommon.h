// qxcommon: loggers that never make their host wait for the disk, behind a
// boundary of nine exported C functions and virtual interfaces.
//
// This is the library's one public header. Hosts include it, link or load
// the library (libqxcommon.so.5 on Linux, qxcommon.dll on Windows), and reach
// every logger only through the exported factories and the virtual slots of
// the ZEMA interfaces below. The slot order of those interfaces is part of
// the binary boundary and never changes within a major interface version.
#ifndef QXCOMMON_QXCOMMON_H
#define QXCOMMON_QXCOMMON_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// Export decoration of the nine boundary functions. The library is built with
// hidden visibility, so these are the only symbols it offers. On Windows a
// host links the DLL's import library (dllimport); code linked with the
// library's objects themselves defines QXCOMMON_STATIC.
#if defined(_WIN32)
#if defined(QXCOMMON_BUILDING)
#define QXCOMMON_API extern "C" __declspec(dllexport)
#elif defined(QXCOMMON_STATIC)
#define QXCOMMON_API extern "C"
#else
#define QXCOMMON_API extern "C" __declspec(dllimport)
#endif
#else
#define QXCOMMON_API extern "C" __attribute__((visibility("default")))
#endif

// The slot layout of the ZEMA interfaces on 32-bit Windows is MSVC's, since
// hosts there are normally built with MSVC: slot 0 is the scalar deleting
// destructor, void* __thiscall(unsigned int flags), which destroys the object
// and, when bit 0 of the flags is set, frees it. MSVC gives a virtual
// destructor that one slot, while g++ gives it two, which would move every
// later slot. So a compiler other than MSVC on Windows is shown slot 0 as a
// pure virtual function of that signature (member functions are __thiscall
// there as well), and the interfaces' destructors are not virtual.
//
// With every compiler the interfaces' destructors are protected: a host gives
// a logger back with Release, which closes it in its turn, and cannot delete
// it (a plain delete, or a std::unique_ptr with the default deleter, does not
// compile). Access does not change the slots.
#if defined(_WIN32) && !defined(_MSC_VER)
#define QXCOMMON_MSVC_SLOT0 1
#else
#define QXCOMMON_MSVC_SLOT0 0
#endif

// The interface version this header describes. A factory accepts a host whose
// record has the same major and minor words; revision and build are ignored.
#define QXCOMMON_INTERFACE_MAJOR 5
#define QXCOMMON_INTERFACE_MINOR 0
#define QXCOMMON_INTERFACE_REVISION 0
#define QXCOMMON_INTERFACE_BUILD 1

// A version as four unsigned 16-bit words, exchanged by pointer or by value.
struct SQxVersion {
  std::uint16_t wMajor;
  std::uint16_t wMinor;
  std::uint16_t wRevision;
  std::uint16_t wBuild;
};

// The interface version of this header, ready to hand to a factory. This
// header asks for C++14 or later (MSVC's default, /std:c++14): from C++17 on
// (MSVC tells its language in _MSVC_LANG) the record is one inline variable,
// before that each translation unit has a copy of its own.
#if __cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#define QXCOMMON_INLINE_VARIABLE inline
#else
#define QXCOMMON_INLINE_VARIABLE
#endif
QXCOMMON_INLINE_VARIABLE constexpr SQxVersion kQxInterfaceVersion = {
    QXCOMMON_INTERFACE_MAJOR, QXCOMMON_INTERFACE_MINOR, QXCOMMON_INTERFACE_REVISION,
    QXCOMMON_INTERFACE_BUILD};
#undef QXCOMMON_INLINE_VARIABLE

namespace ZEMA {

// Base interface of every logger. Any thread may call the write operations.
class IQxLogger {
#if QXCOMMON_MSVC_SLOT0
 public:
  // Slot 0: destroys the object, and frees it when bit 0 of `flags` is set.
  virtual void* QxDeletingDestructor(unsigned int flags) = 0;
#else
 protected:
  // Slot 0 (and 1 where the compiler gives a virtual destructor two).
  virtual ~IQxLogger() {}
#endif

 public:
  // Writes one text entry (narrow, zero-terminated). True when the entry was
  // accepted (queued or sent); false when it was refused or lost.
  virtual bool WriteText(const char* text) = 0;
  // Writes one binary entry of `length` bytes. True when accepted.
  virtual bool WriteBinary(const void* data, std::uint32_t length) = 0;

#if QXCOMMON_MSVC_SLOT0
 protected:
  ~IQxLogger() {}
#endif
};

// A logger whose entries go, through the library's logger thread, to dated
// log files. Obtained from QxCreateFileLogger; given back with Release.
class IQxFileLogger : public IQxLogger {
 public:
  // Opens the log files `dir`/`name`_YYYY_MM_DD.log. Mode 0: no date roll-over,
  // 1: a new file every day, 2: a new file every month. True when the request
  // was queued; whether the file could be opened is never reported.
  virtual bool Open(const char* dir, const char* name, std::int32_t mode) = 0;
  // Closes the logger and destroys it. The release of the last file logger
  // returns only once every queued entry is on disk and every file is closed.
  virtual void Release() = 0;

 protected:
  ~IQxFileLogger() {}
};

// A logger that sends every entry at once as one time-stamped UDP datagram,
// appending what cannot be sent to a local fallback file. Obtained from
// QxCreateUdpLogger; given back with Release.
class IQxUdpLogger : public IQxLogger {
 public:
  // Prepares the socket for the dotted-decimal IPv4 `address` and `port` and
  // opens `fallbackPath` for append. False when the socket could not be made
  // or the fallback file could not be opened (entries are still sent then).
  virtual bool Open(const char* address, std::uint16_t port, std::uint32_t reserved,
                    const char* fallbackPath) = 0;
  // Destroys the logger; the host's pointer is dead afterwards.
  virtual void Release() = 0;

 protected:
  ~IQxUdpLogger() {}
};

#if defined(__GNUC__) || defined(__clang__)
#define QXCOMMON_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define QXCOMMON_PRINTF_FORMAT(fmt, first)
#endif

// Puts a severity tag ("[DBG]", "[INF]", "[WRN]", "[CRT]") and one space in
// front of a printf-style message and hands the text, at most 1,023
// characters, to the target logger's WriteText. It lives wholly in this
// header, so hosts need nothing from the library to use it. It does not own
// the target. Calls from several threads are as safe as the target's
// WriteText; SetLogger while others write is not guarded. Its own layout is
// the host compiler's: no CQxLogger ever crosses the boundary, only the
// target's WriteText slot is called through it.
class CQxLogger {
 public:
  CQxLogger() : m_tags{"", "[DBG]", "[INF]", "", "[WRN]", "", "", "", "[CRT]"}, m_logger(nullptr) {}
  virtual ~CQxLogger() {}

  // Replaces the target; null leaves the logger without one.
  void SetLogger(IQxLogger* logger) { m_logger = logger; }

  // Without a target or with a null format these return at once, formatting
  // nothing. A refusal by the target is ignored.
  QXCOMMON_PRINTF_FORMAT(2, 3) void Debug(const char* format, ...) {
    if (m_logger == nullptr || format == nullptr) return;
    std::va_list args;
    va_start(args, format);
    Log(1, format, args);
    va_end(args);
  }
  QXCOMMON_PRINTF_FORMAT(2, 3) void Info(const char* format, ...) {
    if (m_logger == nullptr || format == nullptr) return;
    std::va_list args;
    va_start(args, format);
    Log(2, format, args);
    va_end(args);
  }
  QXCOMMON_PRINTF_FORMAT(2, 3) void Warn(const char* format, ...) {
    if (m_logger == nullptr || format == nullptr) return;
    std::va_list args;
    va_start(args, format);
    Log(4, format, args);
    va_end(args);
  }
  QXCOMMON_PRINTF_FORMAT(2, 3) void Critical(const char* format, ...) {
    if (m_logger == nullptr || format == nullptr) return;
    std::va_list args;
    va_start(args, format);
    Log(8, format, args);
    va_end(args);
  }

 private:
  // Formats tag, space and message into one 1,024-character stack buffer; a
  // longer message is cut without a mark. A format the runtime cannot
  // expand leaves the tag and its space alone.
  void Log(int severity, const char* format, std::va_list args) {
    char buffer[1024];
    buffer[sizeof buffer - 1] = '\0';
    const char* tag = (severity >= 0 && severity <= 8) ? m_tags[severity] : "";
    int n = std::snprintf(buffer, sizeof buffer, "%s ", tag);
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) n = 0;
    buffer[n] = '\0';
    const int written =
        std::vsnprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), format, args);
    if (written < 0) buffer[n] = '\0';
    buffer[sizeof buffer - 1] = '\0';
    m_logger->WriteText(buffer);
  }

  const char* m_tags[9];
  IQxLogger* m_logger;
};

#undef QXCOMMON_PRINTF_FORMAT

}  // namespace ZEMA

// The version text block: seven lines, each ending in a line feed. The text
// lies in a static buffer owned by the library, valid for the process's life.
QXCOMMON_API const char* GetVersionInfo();
// The library's component and product version: the interface version.
QXCOMMON_API SQxVersion QueryComponentVersion();
QXCOMMON_API SQxVersion QueryProductVersion();
// Whether a component built for `required` may work with `current`: true when
// `required` is null, false when `current` is null, otherwise true when the
// major and minor words are equal.
QXCOMMON_API bool VerCheck(const SQxVersion* required, const SQxVersion* current);
// Major word in the high 16 bits, minor in the low 16 bits; 0 for null.
QXCOMMON_API std::uint32_t VerToDWORD(const SQxVersion* version);
// The directory of the running executable ending in one separator (a
// backslash on Windows, a slash on POSIX), in a static buffer owned by the
// library. Never fails: "./" when the path cannot be read.
QXCOMMON_API const char* QxGetModulePath();
// A new file logger, or null when the version is refused or it cannot be made.
QXCOMMON_API ZEMA::IQxFileLogger* QxCreateFileLogger(const SQxVersion* version);
// A new UDP logger, or null when the version is refused or it cannot be made.
QXCOMMON_API ZEMA::IQxUdpLogger* QxCreateUdpLogger(const SQxVersion* version);
// No message-queue logger exists in this library: always null.
QXCOMMON_API void* QxCreateMsmqLogger(const SQxVersion* version);

#endif  // QXCOMMON_QXCOMMON_H
