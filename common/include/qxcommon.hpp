// qxcommon's optional C++ layer: owners that give loggers back on their own,
// opening that says why it failed, writes of std::string_view and of byte
// ranges, a write that waits for room, checked formatting with a level
// threshold and a component tag, and the path of today's log file.
//
// It lives wholly in this header, on top of qxcommon.h and the standard
// library; it calls the library only through the exported factories and the
// interfaces' virtual slots, so hosts need nothing more from the library than
// with the raw interfaces, and the two may be mixed (Get, Detach, adopting
// constructors). A fmt-style Format is offered as well when <fmt/format.h> is
// found and QXCOMMON_NO_FMT is not defined; a host that calls it links fmt
// (or defines FMT_HEADER_ONLY). C++17 is required, as for qxcommon.h.
//
// Threads: the write and format operations of one owner, and SetLevel, may
// be called from any number of threads at once, as the interfaces' own.
// Open, Close, Detach, moves and destruction change the owner and must not
// overlap any other use of it.
//
// No logging call throws: a format that fails at run time is written as an
// entry that names the fault (see Format).
#ifndef QXCOMMON_QXCOMMON_HPP
#define QXCOMMON_QXCOMMON_HPP

// MSVC keeps __cplusplus at 199711L unless told otherwise; _MSVC_LANG is
// its standard.
#if defined(_MSVC_LANG) && _MSVC_LANG > __cplusplus
#define QXCOMMON_HPP_STANDARD _MSVC_LANG
#else
#define QXCOMMON_HPP_STANDARD __cplusplus
#endif

#if QXCOMMON_HPP_STANDARD < 201703L
// The rest of the header would fail further on, with messages that do not
// say why; this is the one a host below C++17 gets.
static_assert(QXCOMMON_HPP_STANDARD >= 201703L,
              "qxcommon.hpp needs C++17 or later: compile this host with -std=c++17 (MSVC: "
              "/std:c++17), or link the CMake target qxcommon::qxcommon, which asks for it");
#else

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "qxcommon.h"

#if !defined(QXCOMMON_NO_FMT) && defined(__has_include)
#if __has_include(<fmt/format.h>)
#include <fmt/format.h>
// format_string, by which the format is checked, came with fmt 8.
#if defined(FMT_VERSION) && FMT_VERSION >= 80000
#define QXCOMMON_HAVE_FMT 1
#endif
#endif
#endif
#ifndef QXCOMMON_HAVE_FMT
#define QXCOMMON_HAVE_FMT 0
#endif

// The compiler checks the printf-style formats of the layer against their
// arguments (-Wformat) where it can. MinGW names the flavour of printf its
// C runtime has; it is the C99 one the layer formats with.
#if defined(__MINGW32__) && defined(__MINGW_PRINTF_FORMAT)
#define QXCOMMON_HPP_PRINTF(formatIndex, firstArgument) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArgument)))
#elif defined(__GNUC__) || defined(__clang__)
#define QXCOMMON_HPP_PRINTF(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define QXCOMMON_HPP_PRINTF(formatIndex, firstArgument)
#endif

// Whether the host is compiled with exceptions (so fmt may throw).
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define QXCOMMON_HPP_EXCEPTIONS 1
#else
#define QXCOMMON_HPP_EXCEPTIONS 0
#endif

namespace qxcommon {

// The most characters of a file logger's text entry and bytes of its binary
// entry; the logger cuts what is longer.
inline constexpr std::size_t kMaxFileText = 4087;
inline constexpr std::size_t kMaxFileBinary = 4088;
// The most payload bytes a UDP datagram carries (a longer entry is cut to
// them), and the longest entry a UDP logger takes at all.
inline constexpr std::size_t kMaxUdpPayload = 8168;
inline constexpr std::size_t kMaxUdpEntry = 8192;
// The longest base name of a file logger, and the longest dated file path
// "<dir>/<name>_YYYY_MM_DD.log" it opens (one trailing separator of <dir> is
// not counted).
inline constexpr std::size_t kMaxLogName = 127;
inline constexpr std::size_t kMaxLogPath = 259;
// The longest component tag an owner is opened with (see Open).
inline constexpr std::size_t kMaxComponent = 32;

// When a file logger starts a new file (besides past 1 GiB).
enum class Rollover : std::int32_t { kNone = 0, kDaily = 1, kMonthly = 2 };

// Whether Open makes every missing level of a directory first. The library's
// own writer makes only the last level, and a logger whose directory cannot
// be made drops its entries until someone makes it.
enum class Parents { kLeave, kMake };

// The four severities, written as "[DBG]", "[INF]", "[WRN]" and "[CRT]" and
// one space in front of the message, as ZEMA::CQxLogger writes them; in this
// order of rising severity (an owner's SetLevel threshold).
enum class Level { kDebug, kInfo, kWarn, kCritical };

// Why an Open failed; the values of OpenErrorCategory().
enum class OpenError {
  // The library refused the interface version asked for.
  kVersionRefused = 1,
  // The library made no logger for an accepted version (no memory, or its
  // logger thread could not be started).
  kLoggerNotMade,
  // A roll-over mode other than the three, a zero byte inside a directory,
  // name, address or path (it would end the text early), or a component tag
  // that is not one to kMaxComponent printable characters without a blank
  // or a bracket.
  kInvalidArgument,
  // A base name longer than kMaxLogName, or a dated file path longer than
  // kMaxLogPath: the library opens no cut path.
  kPathTooLong,
  // The directory asked for with Parents::kMake could not be made, or
  // something other than a directory is in its place (whatever Parents
  // says).
  kDirectoryNotMade,
  // The file logger did not queue the open: its queue was full in a call
  // that may not wait (one from a signal handler that interrupted another
  // logger call), or the logger was made before this process was forked.
  kNotQueued,
  // The UDP logger's socket could not be made or its fallback file could
  // not be opened (entries are still sent when the socket was made).
  kUdpNotReady,
  // A file logger's base name holds a slash or a backslash: it names the
  // file in the directory and cannot lead into another one.
  kNameHasSeparator,
};

namespace detail {

class OpenErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "qxcommon"; }
  std::string message(int value) const override {
    switch (static_cast<OpenError>(value)) {
      case OpenError::kVersionRefused:
        return "the library refused the interface version";
      case OpenError::kLoggerNotMade:
        return "the library made no logger";
      case OpenError::kInvalidArgument:
        return "invalid roll-over mode or component tag, or a zero byte inside a text";
      case OpenError::kPathTooLong:
        return "the base name or the dated log file path is too long";
      case OpenError::kDirectoryNotMade:
        return "the directory could not be made";
      case OpenError::kNotQueued:
        return "the logger did not queue the open request";
      case OpenError::kUdpNotReady:
        return "the socket could not be made or the fallback file could not be opened";
      case OpenError::kNameHasSeparator:
        return "the base name holds a path separator ('/' or '\\')";
    }
    return "unknown qxcommon error";
  }
};

}  // namespace detail

// The category of every error code Open answers.
inline const std::error_category& OpenErrorCategory() noexcept {
  static const detail::OpenErrorCategory category;
  return category;
}

// Found by argument-dependent lookup, so an OpenError converts to and
// compares with a std::error_code.
inline std::error_code make_error_code(OpenError error) noexcept {
  return {static_cast<int>(error), OpenErrorCategory()};
}

}  // namespace qxcommon

namespace std {
template <>
struct is_error_code_enum<qxcommon::OpenError> : true_type {};
}  // namespace std

namespace qxcommon {

// A run of bytes for a binary entry: a pointer and a size, or any contiguous
// container of trivially copyable elements with data() and size()
// (std::vector, std::array, std::string, std::string_view, std::span), in
// bytes. It does not own the bytes.
class Bytes {
 public:
  constexpr Bytes(const void* data, std::size_t size) noexcept : m_data(data), m_size(size) {}
  template <class Container,
            class Element =
                std::remove_pointer_t<decltype(std::declval<const Container&>().data())>,
            class = decltype(std::declval<const Container&>().size()),
            class = std::enable_if_t<!std::is_void_v<Element> &&
                                     std::is_trivially_copyable_v<Element>>>
  constexpr Bytes(const Container& container) noexcept  // NOLINT: converts on purpose
      : m_data(container.data()), m_size(container.size() * sizeof(Element)) {}

  constexpr const void* data() const noexcept { return m_data; }
  constexpr std::size_t size() const noexcept { return m_size; }

 private:
  const void* m_data;
  std::size_t m_size;
};

namespace detail {

inline constexpr const char* kLevelTags[] = {"[DBG] ", "[INF] ", "[WRN] ", "[CRT] "};
inline constexpr std::size_t kLevelTagLength = 6;

// A size as the interfaces take it. Every logger cuts or refuses far below
// 4 GiB, so a larger size must not wrap around to a small one.
inline std::uint32_t BoundedSize(std::size_t size) noexcept {
  return size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size);
}

inline bool HoldsZeroByte(std::string_view text) noexcept {
  return !text.empty() && std::memchr(text.data(), '\0', text.size()) != nullptr;
}

// `dir` as the OS names it. The library takes both separators on every OS,
// so where the OS's own is the slash a backslash is one too.
inline std::filesystem::path NativeDirectory(std::string_view dir) {
  std::string text(dir);
  if constexpr (std::filesystem::path::preferred_separator == '/') {
    std::replace(text.begin(), text.end(), '\\', '/');
  }
  return std::filesystem::path(text);
}

// Makes `dir` with every missing level. False when it could not be made or
// something else is in its place.
inline bool MakeDirectories(std::string_view dir) {
  const std::filesystem::path path = NativeDirectory(dir);
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return !error && std::filesystem::is_directory(path, error);
}

// Whether something other than a directory (a file, a socket; a link is
// followed) stands where `dir` must be: the writer could never make it
// there. A missing `dir`, or one whose parent is missing, is not. As the
// writer, this drops one trailing separator (else a file would answer that
// it is not there).
inline bool SomethingElseIsAt(std::string_view dir) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
  if (dir.empty()) return false;
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(NativeDirectory(dir), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

inline bool HoldsSeparator(std::string_view name) noexcept {
  return name.find_first_of("/\\") != std::string_view::npos;
}

// Whether `component` may be a component tag: none at all, or one to
// kMaxComponent printable ASCII characters without a blank or a bracket, so
// that the tag "[component]" cannot be mistaken for anything else.
inline bool IsComponent(std::string_view component) noexcept {
  if (component.size() > kMaxComponent) return false;
  for (const char c : component) {
    if (c <= ' ' || c > '~' || c == '[' || c == ']') return false;
  }
  return true;
}

// A calendar day of the local time.
struct Day {
  int year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// The local day of `when`, as the library files entries by it (TZ). All
// zeros when the C library cannot convert it.
inline Day LocalDay(std::time_t when) noexcept {
  std::tm local{};
#if defined(_WIN32)
  if (localtime_s(&local, &when) != 0) return {0, 0, 0};
#else
  if (localtime_r(&when, &local) == nullptr) return {0, 0, 0};
#endif
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// "<name>_YYYY_MM_DD.log", the plain file name of `day`.
inline std::string PlainFileName(std::string_view name, const Day& day) {
  char date[32];
  std::snprintf(date, sizeof date, "_%04d_%02d_%02d.log", day.year, day.month, day.day);
  return std::string(name) + date;
}

// The plain file a logger opened with `dir`, `name` and `mode` on `opened`
// writes into on `today`, "<dir>/<name>_YYYY_MM_DD.log" as the library
// forms it (one trailing separator of `dir` dropped, a slash added):
// Rollover::kNone keeps the file of the day it was opened, kDaily has
// today's, and kMonthly keeps the file of the day it was opened through that
// month; in a later month it is the file the writer started on that month's
// first entry, found in `dir` (the earliest of the month), or today's when
// there is none yet.
inline std::string PlainFilePath(std::string_view dir, std::string_view name, Rollover mode,
                                 const Day& opened, const Day& today) {
  Day day = mode == Rollover::kDaily ? today : opened;
  if (mode == Rollover::kMonthly && (today.year != opened.year || today.month != opened.month)) {
    day = today;
    const std::string month = PlainFileName(name, {today.year, today.month, 0});
    // The name up to the day's two digits, and what follows them.
    const std::string head = month.substr(0, month.size() - 6);
    std::error_code error;
    for (std::filesystem::directory_iterator it(NativeDirectory(dir), error), end;
         !error && it != end; it.increment(error)) {
      const std::string file = it->path().filename().string();
      if (file.size() != month.size() || file.compare(0, head.size(), head) != 0 ||
          file.compare(file.size() - 4, 4, ".log") != 0) {
        continue;
      }
      const char tens = file[head.size()];
      const char ones = file[head.size() + 1];
      if (tens < '0' || tens > '3' || ones < '0' || ones > '9') continue;
      const int found = (tens - '0') * 10 + (ones - '0');
      if (found >= 1 && found < day.day) day.day = found;
    }
  }
  std::size_t kept = dir.size();
  if (kept > 0 && (dir[kept - 1] == '/' || dir[kept - 1] == '\\')) --kept;
  return std::string(dir.substr(0, kept)) + "/" + PlainFileName(name, day);
}

// The deadline `wait` from now; a wait longer than half of what the clock
// has left has none.
template <class Rep, class Period>
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::duration<Rep, Period> wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  if (!(wait > wait.zero())) return now;
  const Clock::duration left = Clock::time_point::max() - now;
  if (std::chrono::duration<double>(wait) >= std::chrono::duration<double>(left) / 2) {
    return Clock::time_point::max();
  }
  return now + std::chrono::ceil<Clock::duration>(wait);
}

// Calls `attempt` until it answers true or `deadline` has passed, and
// answers its last answer; it is called at least once. A refused entry wakes
// the logger thread, which frees room within moments while it writes, so the
// first millisecond is spent giving way to other threads; only a thread held
// up for longer (a slow disk) is waited for in sleeps of a millisecond.
template <class Attempt>
bool RetryUntil(std::chrono::steady_clock::time_point deadline, Attempt attempt) {
  using Clock = std::chrono::steady_clock;
  if (attempt()) return true;
  const Clock::time_point refused = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    if (now - refused < std::chrono::milliseconds(1)) {
      std::this_thread::yield();
    } else {
      const Clock::duration left = deadline - now;
      std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(1)));
    }
    if (attempt()) return true;
  }
}

// The library's factory of each kind of logger, chosen by the interface.
inline ZEMA::IQxFileLogger* CreateLogger(ZEMA::IQxFileLogger*, const SQxVersion* version) {
  return QxCreateFileLogger(version);
}
inline ZEMA::IQxUdpLogger* CreateLogger(ZEMA::IQxUdpLogger*, const SQxVersion* version) {
  return QxCreateUdpLogger(version);
}

// What both owners share: the logger pointer, its making and its release,
// the level threshold, the component tag, and the formatting operations,
// which format into a buffer on the stack of Derived::kMaxText characters
// and hand it to Derived::WriteFormatted.
template <class Interface, class Derived>
class Owner {
 public:
  // A new logger that is not open yet, or an empty owner with `error` set
  // (kVersionRefused, kLoggerNotMade).
  static Derived Create(std::error_code& error,
                        const SQxVersion& version = kQxInterfaceVersion) noexcept {
    error.clear();
    Derived made(CreateLogger(static_cast<Interface*>(nullptr), &version));
    if (!made) {
      const SQxVersion library = QueryComponentVersion();
      error = VerCheck(&version, &library) ? OpenError::kLoggerNotMade : OpenError::kVersionRefused;
    }
    return made;
  }

  // Whether the owner holds a logger.
  explicit operator bool() const noexcept { return m_logger != nullptr; }
  // The logger, still owned (for the raw interfaces or a ZEMA::CQxLogger).
  Interface* Get() const noexcept { return m_logger; }
  // The logger, now owned by the caller, who gives it back with Release.
  // The owner is left empty, without its component tag; its threshold stays.
  Interface* Detach() noexcept {
    m_componentLength = 0;
    return std::exchange(m_logger, nullptr);
  }
  // Gives the logger back (Release), if the owner holds one, and leaves the
  // owner empty as Detach does. The release of a process's last file logger
  // returns once every queued entry is on disk and every file is closed.
  void Close() noexcept {
    if (Interface* logger = Detach()) logger->Release();
  }

  // The threshold of the level-tagged calls (Debug, Info, Warn, Critical,
  // Printf and Format with a Level): a call below it returns true at once,
  // formatting and writing nothing, as the host asked. Calls without a
  // level are never held back. Level::kDebug, the start, lets every call
  // through. May be called at any time, from any thread; it belongs to the
  // owner, not to the logger, and goes with it when the owner is moved.
  void SetLevel(Level threshold) noexcept {
    m_threshold.store(static_cast<int>(threshold), std::memory_order_relaxed);
  }
  Level GetLevel() const noexcept {
    return static_cast<Level>(m_threshold.load(std::memory_order_relaxed));
  }
  // Whether a call at `level` is written (at or above the threshold).
  bool IsEnabled(Level level) const noexcept {
    return static_cast<int>(level) >= m_threshold.load(std::memory_order_relaxed);
  }
  // The component tag given to the last successful Open, empty for none.
  std::string_view Component() const noexcept {
    return std::string_view(m_component, m_componentLength);
  }

  // printf-style: the message formatted by std::vsnprintf, cut to
  // Derived::kMaxText characters, as one text entry, with the component tag
  // "[component] " in front when the owner was opened with one. False, and
  // nothing written, without a logger, with a null format or when the
  // format cannot be expanded; otherwise the logger's answer.
  QXCOMMON_HPP_PRINTF(2, 3) bool Printf(const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    const bool written = VPrintf(nullptr, format, args);
    va_end(args);
    return written;
  }
  // The same with the level's tag and one space in front (before the
  // component tag); true at once below the threshold (SetLevel).
  QXCOMMON_HPP_PRINTF(3, 4) bool Printf(Level level, const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    const bool written = VPrintf(&level, format, args);
    va_end(args);
    return written;
  }
  QXCOMMON_HPP_PRINTF(2, 3) bool Debug(const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    const Level level = Level::kDebug;
    const bool written = VPrintf(&level, format, args);
    va_end(args);
    return written;
  }
  QXCOMMON_HPP_PRINTF(2, 3) bool Info(const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    const Level level = Level::kInfo;
    const bool written = VPrintf(&level, format, args);
    va_end(args);
    return written;
  }
  QXCOMMON_HPP_PRINTF(2, 3) bool Warn(const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    const Level level = Level::kWarn;
    const bool written = VPrintf(&level, format, args);
    va_end(args);
    return written;
  }
  QXCOMMON_HPP_PRINTF(2, 3) bool Critical(const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    const Level level = Level::kCritical;
    const bool written = VPrintf(&level, format, args);
    va_end(args);
    return written;
  }
  // Printf with the arguments as a va_list; `level` null writes no level
  // tag.
  QXCOMMON_HPP_PRINTF(3, 0) bool VPrintf(const Level* level, const char* format, std::va_list args) noexcept {
    if (m_logger == nullptr || format == nullptr) return false;
    if (level != nullptr && !IsEnabled(*level)) return true;
    char buffer[Derived::kMaxText + 1];
    const std::size_t tag = PutTags(level, buffer);
    const int n = std::vsnprintf(buffer + tag, sizeof buffer - tag, format, args);
    if (n < 0) return false;
    const std::size_t length = std::min(tag + static_cast<std::size_t>(n), Derived::kMaxText);
    buffer[length] = '\0';
    return static_cast<Derived*>(this)->WriteFormatted(buffer, length);
  }

#if QXCOMMON_HAVE_FMT
  // fmt-style: the message formatted by fmt::format_to_n, cut to
  // Derived::kMaxText characters, as one text entry; with a level, its tag
  // and one space in front, and the component tag as Printf writes it. True
  // at once below the threshold; false without a logger; otherwise the
  // logger's answer.
  //
  // Never throws. A format that fails only at run time (fmt::runtime, or a
  // formatter of the host's own that throws) is written all the same, as
  // the entry "format error (<what fmt says>): <the format>" behind the
  // call's tags: the fault shows in the log where the entry was to be, and
  // a false answer keeps meaning what it means everywhere else, that the
  // logger refused an entry (a full queue), which a host may retry.
  template <class... Args>
  bool Format(fmt::format_string<Args...> format, Args&&... args) noexcept {
    return FormatTagged(nullptr, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  bool Format(Level level, fmt::format_string<Args...> format, Args&&... args) noexcept {
    return FormatTagged(&level, format, std::forward<Args>(args)...);
  }
#endif

 protected:
  Owner() noexcept = default;
  explicit Owner(Interface* adopted) noexcept : m_logger(adopted) {}
  Owner(Owner&& other) noexcept : m_logger(std::exchange(other.m_logger, nullptr)) {
    TakeSettings(other);
  }
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) {
      Close();
      m_logger = std::exchange(other.m_logger, nullptr);
      TakeSettings(other);
    }
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { Close(); }

  // The component tag of a successful Open, checked by IsComponent.
  void SetComponent(std::string_view component) noexcept {
    m_componentLength = std::min(component.size(), kMaxComponent);
    if (m_componentLength > 0) std::memcpy(m_component, component.data(), m_componentLength);
  }

  // Changed only by the owner's own changing operations (see the top).
  Interface* m_logger = nullptr;

 private:
  // The threshold and the component tag of `other`, which is left as a
  // default-made owner is.
  void TakeSettings(Owner& other) noexcept {
    m_threshold.store(other.m_threshold.exchange(static_cast<int>(Level::kDebug),
                                                 std::memory_order_relaxed),
                      std::memory_order_relaxed);
    SetComponent(other.Component());
    other.m_componentLength = 0;
  }

  // Puts the level's tag (none for a null `level`) and the component tag,
  // each with one space after it, at the start of `buffer`, which holds
  // Derived::kMaxText + 1 characters; answers their length.
  std::size_t PutTags(const Level* level, char* buffer) const noexcept {
    static_assert(Derived::kMaxText > kLevelTagLength + kMaxComponent + 3);
    std::size_t length = 0;
    if (level != nullptr) {
      const auto index = static_cast<std::size_t>(*level);
      if (index < sizeof kLevelTags / sizeof kLevelTags[0]) {
        std::memcpy(buffer, kLevelTags[index], kLevelTagLength);
        length = kLevelTagLength;
      }
    }
    if (m_componentLength > 0) {
      buffer[length++] = '[';
      std::memcpy(buffer + length, m_component, m_componentLength);
      length += m_componentLength;
      buffer[length++] = ']';
      buffer[length++] = ' ';
    }
    return length;
  }

#if QXCOMMON_HAVE_FMT
  template <class... Args>
  bool FormatTagged(const Level* level, fmt::format_string<Args...> format,
                    Args&&... args) noexcept {
    if (m_logger == nullptr) return false;
    if (level != nullptr && !IsEnabled(*level)) return true;
    char buffer[Derived::kMaxText + 1];
    const std::size_t tag = PutTags(level, buffer);
    std::size_t length = tag;
#if QXCOMMON_HPP_EXCEPTIONS
    try {
#endif
      const auto result = fmt::format_to_n(buffer + tag, Derived::kMaxText - tag, format,
                                           std::forward<Args>(args)...);
      length = std::min(tag + result.size, Derived::kMaxText);
#if QXCOMMON_HPP_EXCEPTIONS
    } catch (const std::exception& error) {
      length = PutFormatError(buffer, tag, error.what(), static_cast<fmt::string_view>(format));
    } catch (...) {
      length = PutFormatError(buffer, tag, "an exception", static_cast<fmt::string_view>(format));
    }
#endif
    buffer[length] = '\0';
    return static_cast<Derived*>(this)->WriteFormatted(buffer, length);
  }

  // "format error (<what>): <format>" behind the `tag` characters of
  // `buffer`, cut to Derived::kMaxText; answers the whole length.
  static std::size_t PutFormatError(char* buffer, std::size_t tag, const char* what,
                                    fmt::string_view format) noexcept {
    const std::size_t room = Derived::kMaxText + 1 - tag;
    const auto shown = static_cast<int>(std::min<std::size_t>(format.size(), Derived::kMaxText));
    const int n = std::snprintf(buffer + tag, room, "format error (%s): %.*s",
                                what != nullptr ? what : "", shown, format.data());
    if (n < 0) return tag;
    return std::min(tag + static_cast<std::size_t>(n), Derived::kMaxText);
  }
#endif

  std::atomic<int> m_threshold{static_cast<int>(Level::kDebug)};
  char m_component[kMaxComponent] = {};
  std::size_t m_componentLength = 0;
};

}  // namespace detail

// Owns one file logger and gives it back on destruction. Move-only; a
// moved-from owner is empty, as a default-made one: its writes answer false
// and Open makes it a new logger.
class FileLogger : public detail::Owner<ZEMA::IQxFileLogger, FileLogger> {
 public:
  static constexpr std::size_t kMaxText = kMaxFileText;

  FileLogger() noexcept = default;
  // Takes over a logger from QxCreateFileLogger (null makes an empty owner).
  explicit FileLogger(ZEMA::IQxFileLogger* adopted) noexcept : Owner(adopted) {}
  FileLogger(FileLogger&& other) noexcept
      : Owner(std::move(other)),
        m_dir(std::move(other.m_dir)),
        m_name(std::move(other.m_name)),
        m_mode(other.m_mode),
        m_opened(other.m_opened) {
    other.ForgetOpen();
  }
  FileLogger& operator=(FileLogger&& other) noexcept {
    if (this != &other) {
      Owner::operator=(std::move(other));
      m_dir = std::move(other.m_dir);
      m_name = std::move(other.m_name);
      m_mode = other.m_mode;
      m_opened = other.m_opened;
      other.ForgetOpen();
    }
    return *this;
  }
  ~FileLogger() = default;

  // As the shared owner's, and Path answers nothing afterwards.
  ZEMA::IQxFileLogger* Detach() noexcept {
    ForgetOpen();
    return Owner::Detach();
  }
  void Close() noexcept {
    ForgetOpen();
    Owner::Close();
  }

  // Opens the log files "<dir>/<name>_YYYY_MM_DD.log" (Rollover::kDaily:
  // a new file every day). An empty owner first gets a new logger; an owner
  // that holds one opens it anew, which moves its later entries to the new
  // file. With Parents::kMake every missing level of `dir` is made first.
  // `component`, when given, is written as "[component] " after the level
  // tag of every formatted entry (Printf, Debug ... Critical, Format) until
  // the next successful Open; raw writes carry no tag.
  // An empty error code when the open was queued: like the interface's
  // Open, it does not say whether the file itself opened (the writer makes
  // the last level of `dir` and, when the file cannot be opened, drops
  // entries and tries again each second). A `name` with a separator is
  // refused (kNameHasSeparator), and so is a `dir` where something other
  // than a directory stands (kDirectoryNotMade), with either Parents: the
  // writer would never have a file. On an error nothing was queued: an
  // owner that held a logger keeps it as it was, an empty one stays empty.
  std::error_code Open(std::string_view dir, std::string_view name,
                       Rollover mode = Rollover::kDaily, Parents parents = Parents::kLeave,
                       std::string_view component = {}) {
    const auto modeValue = static_cast<std::int32_t>(mode);
    if (modeValue < 0 || modeValue > 2 || detail::HoldsZeroByte(dir) ||
        detail::HoldsZeroByte(name) || !detail::IsComponent(component)) {
      return OpenError::kInvalidArgument;
    }
    if (detail::HoldsSeparator(name)) return OpenError::kNameHasSeparator;
    std::size_t keptDir = dir.size();
    if (keptDir > 0 && (dir[keptDir - 1] == '/' || dir[keptDir - 1] == '\\')) --keptDir;
    // The dated file name adds a separator and "_YYYY_MM_DD.log".
    constexpr std::size_t kDatedTail = 1 + 15;
    if (dir.size() > kMaxLogPath || name.size() > kMaxLogName ||
        keptDir + name.size() + kDatedTail > kMaxLogPath) {
      return OpenError::kPathTooLong;
    }
    // Made before anything is queued, so that what follows cannot fail.
    std::string dirCopy(dir);
    std::string nameCopy(name);
    const detail::Day opened = detail::LocalDay(std::time(nullptr));

    FileLogger made;
    ZEMA::IQxFileLogger* logger = m_logger;
    if (logger == nullptr) {
      std::error_code error;
      made = Create(error);
      if (error) return error;
      logger = made.m_logger;
    }
    if (parents == Parents::kMake ? !detail::MakeDirectories(dir)
                                  : detail::SomethingElseIsAt(dir)) {
      return OpenError::kDirectoryNotMade;
    }
    if (!logger->Open(dirCopy.c_str(), nameCopy.c_str(), modeValue)) {
      return OpenError::kNotQueued;
    }
    // The owner keeps its threshold: only the logger is taken from `made`.
    if (made) m_logger = made.Detach();
    SetComponent(component);
    m_dir.swap(dirCopy);
    m_name.swap(nameCopy);
    m_mode = mode;
    m_opened = opened;
    return {};
  }

  // The path of the file the logger writes today's entries into, as the
  // library names it: "<dir>/<name>_YYYY_MM_DD.log" with the dir and name of
  // the last successful Open, for today (Rollover::kDaily), the day of the
  // Open (kNone), or the day the file of this month was started (kMonthly:
  // the day of the Open through its month; later, the month's file found in
  // the directory, or today's until the first entry starts one). Past
  // 1 GiB the writer goes on in numbered files beside it
  // ("<name>_YYYY_MM_DD_1.log" ...), which this does not name. Empty for an
  // owner that was not opened by Open (an empty one, also after Close or
  // Detach, or one that adopted a logger). Reads the local time (TZ) as the
  // library does.
  std::string Path() const {
    if (m_name.empty() && m_dir.empty()) return {};
    return detail::PlainFilePath(m_dir, m_name, m_mode, m_opened,
                                 detail::LocalDay(std::time(nullptr)));
  }

  // One text entry, the interface's WriteText: true when it was queued,
  // false without a logger, for a null text and when the queue is full.
  // Texts are cut to kMaxText characters. Never waits.
  bool Write(const char* text) noexcept {
    return m_logger != nullptr && text != nullptr && m_logger->WriteText(text);
  }
  // One text entry of the first kMaxText characters of `text`, copied to the
  // stack with a terminator. A text entry cannot carry a zero byte, so a
  // text that holds one among those characters is written as a binary
  // entry of its bytes instead (cut to kMaxFileBinary, one "%x " group a
  // byte on disk), losing none of them. Answers as Write(const char*);
  // never waits.
  bool Write(std::string_view text) noexcept {
    if (m_logger == nullptr) return false;
    const std::size_t n = std::min(text.size(), kMaxText);
    if (detail::HoldsZeroByte(text.substr(0, n))) return WriteBinary(text.data(), text.size());
    char buffer[kMaxText + 1];
    if (n > 0) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return m_logger->WriteText(buffer);
  }
  // One binary entry, the interface's WriteBinary: true when it was queued;
  // false without a logger, for no bytes and when the queue is full. Cut to
  // kMaxFileBinary bytes. Never waits.
  bool WriteBinary(const void* data, std::size_t size) noexcept {
    return m_logger != nullptr && m_logger->WriteBinary(data, detail::BoundedSize(size));
  }
  bool WriteBinary(Bytes bytes) noexcept { return WriteBinary(bytes.data(), bytes.size()); }

  // Write, retried while the logger refuses it (its queue is full) until it
  // is taken or `wait` has passed; tried at least once, also for a wait of
  // zero. True when the entry was queued. False at once without a logger or
  // for no bytes; a logger that always refuses (one made before a fork, in
  // the child) is tried for the whole wait.
  template <class Rep, class Period>
  bool WriteWaiting(std::string_view text, std::chrono::duration<Rep, Period> wait) {
    if (m_logger == nullptr) return false;
    const std::size_t n = std::min(text.size(), kMaxText);
    if (detail::HoldsZeroByte(text.substr(0, n))) return WriteBinaryWaiting(text, wait);
    char buffer[kMaxText + 1];
    if (n > 0) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    ZEMA::IQxFileLogger* const logger = m_logger;
    return detail::RetryUntil(detail::DeadlineAfter(wait),
                              [&]() { return logger->WriteText(buffer); });
  }
  template <class Rep, class Period>
  bool WriteBinaryWaiting(Bytes bytes, std::chrono::duration<Rep, Period> wait) {
    if (m_logger == nullptr || bytes.size() == 0 || bytes.data() == nullptr) return false;
    ZEMA::IQxFileLogger* const logger = m_logger;
    const std::uint32_t size = detail::BoundedSize(bytes.size());
    return detail::RetryUntil(detail::DeadlineAfter(wait),
                              [&]() { return logger->WriteBinary(bytes.data(), size); });
  }

 private:
  friend class detail::Owner<ZEMA::IQxFileLogger, FileLogger>;
  // A formatted text of `length` characters, terminated in `buffer`.
  bool WriteFormatted(const char* buffer, std::size_t length) noexcept {
    if (detail::HoldsZeroByte(std::string_view(buffer, length))) {
      return WriteBinary(buffer, length);
    }
    return m_logger->WriteText(buffer);
  }

  void ForgetOpen() noexcept {
    m_dir.clear();
    m_name.clear();
    m_mode = Rollover::kDaily;
    m_opened = {0, 0, 0};
  }

  // What the last successful Open was given, for Path.
  std::string m_dir;
  std::string m_name;
  Rollover m_mode = Rollover::kDaily;
  detail::Day m_opened = {0, 0, 0};
};

// Owns one UDP logger and gives it back on destruction. Move-only; a
// moved-from owner is empty, as a default-made one. A datagram carries
// bytes, so texts are sent as they are, zero bytes included. There is no
// waiting write: a UDP logger's false means the datagram was not sent and
// went to the fallback file, where a second try would put it again.
class UdpLogger : public detail::Owner<ZEMA::IQxUdpLogger, UdpLogger> {
 public:
  static constexpr std::size_t kMaxText = kMaxUdpPayload;

  UdpLogger() noexcept = default;
  // Takes over a logger from QxCreateUdpLogger (null makes an empty owner).
  explicit UdpLogger(ZEMA::IQxUdpLogger* adopted) noexcept : Owner(adopted) {}
  UdpLogger(UdpLogger&&) noexcept = default;
  UdpLogger& operator=(UdpLogger&&) noexcept = default;
  ~UdpLogger() = default;

  // Sends later entries to the dotted-decimal IPv4 `address` and `port`, and
  // appends what cannot be sent to `fallbackPath` (made with its missing
  // parent directories when `parents` says so). An empty owner first gets a
  // new logger. `component` tags the formatted entries as a file logger's
  // Open says. kUdpNotReady when the library answered false: the socket or
  // the fallback file is missing (an empty path opens no fallback file, so
  // it always answers that); the owner keeps the logger then, which still
  // sends when its socket was made. Other errors leave the owner as it was.
  std::error_code Open(std::string_view address, std::uint16_t port,
                       std::string_view fallbackPath, Parents parents = Parents::kLeave,
                       std::string_view component = {}) {
    if (detail::HoldsZeroByte(address) || detail::HoldsZeroByte(fallbackPath) ||
        !detail::IsComponent(component)) {
      return OpenError::kInvalidArgument;
    }
    const std::string addressText(address);
    const std::string pathText(fallbackPath);
    UdpLogger made;
    ZEMA::IQxUdpLogger* logger = m_logger;
    if (logger == nullptr) {
      std::error_code error;
      made = Create(error);
      if (error) return error;
      logger = made.m_logger;
    }
    if (parents == Parents::kMake && !pathText.empty()) {
      std::string parent(pathText);
      const std::size_t last = parent.find_last_of("/\\");
      parent.resize(last == std::string::npos ? 0 : last);
      if (!parent.empty() && !detail::MakeDirectories(parent)) return OpenError::kDirectoryNotMade;
    }
    const bool ready =
        logger->Open(addressText.c_str(), port, 0, pathText.empty() ? nullptr : pathText.c_str());
    if (made) m_logger = made.Detach();
    // The logger sends to the new address either way, so its entries carry
    // the new tag either way.
    SetComponent(component);
    if (!ready) return OpenError::kUdpNotReady;
    return {};
  }

  // One datagram of the text's bytes, as the interface's WriteText sends a
  // text: true when it was sent whole; false without a logger, for an empty
  // text or one of more than kMaxUdpEntry bytes, and when the datagram went
  // to the fallback file. Sends at once, on the calling thread.
  bool Write(const char* text) noexcept {
    return m_logger != nullptr && text != nullptr && m_logger->WriteText(text);
  }
  bool Write(std::string_view text) noexcept { return WriteBinary(text.data(), text.size()); }
  bool WriteBinary(const void* data, std::size_t size) noexcept {
    return m_logger != nullptr && m_logger->WriteBinary(data, detail::BoundedSize(size));
  }
  bool WriteBinary(Bytes bytes) noexcept { return WriteBinary(bytes.data(), bytes.size()); }

 private:
  friend class detail::Owner<ZEMA::IQxUdpLogger, UdpLogger>;
  bool WriteFormatted(const char* buffer, std::size_t length) noexcept {
    return WriteBinary(buffer, length);
  }
};

}  // namespace qxcommon

#undef QXCOMMON_HPP_PRINTF
#undef QXCOMMON_HPP_EXCEPTIONS

#endif  // C++17 or later
#undef QXCOMMON_HPP_STANDARD

#endif  // QXCOMMON_QXCOMMON_HPP
