// qxcommon's optional C++ layer: owners that give loggers back on their own,
// opening that says why it failed, writes of std::string_view and of byte
// ranges, a write that waits for room, and checked formatting.
//
// It lives wholly in this header, on top of qxcommon.h and the standard
// library; it calls the library only through the exported factories and the
// interfaces' virtual slots, so hosts need nothing more from the library than
// with the raw interfaces, and the two may be mixed (Get, Detach, adopting
// constructors). A fmt-style Format is offered as well when <fmt/format.h> is
// found and QXCOMMON_NO_FMT is not defined; a host that calls it links fmt
// (or defines FMT_HEADER_ONLY). C++17 is required, as for qxcommon.h.
//
// Threads: the write and format operations of one owner may be called from
// any number of threads at once, as the interfaces' own. Open, Close, Detach,
// moves and destruction change the owner and must not overlap any other use
// of it.
#ifndef QXCOMMON_QXCOMMON_HPP
#define QXCOMMON_QXCOMMON_HPP

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// When a file logger starts a new file (besides past 1 GiB).
enum class Rollover : std::int32_t { kNone = 0, kDaily = 1, kMonthly = 2 };

// Whether Open makes every missing level of a directory first. The library's
// own writer makes only the last level, and a logger whose directory cannot
// be made drops its entries until someone makes it.
enum class Parents { kLeave, kMake };

// The four severities, written as "[DBG]", "[INF]", "[WRN]" and "[CRT]" and
// one space in front of the message, as ZEMA::CQxLogger writes them.
enum class Level { kDebug, kInfo, kWarn, kCritical };

// Why an Open failed; the values of OpenErrorCategory().
enum class OpenError {
  // The library refused the interface version asked for.
  kVersionRefused = 1,
  // The library made no logger for an accepted version (no memory, or its
  // logger thread could not be started).
  kLoggerNotMade,
  // A roll-over mode other than the three, or a zero byte inside a
  // directory, name, address or path (it would end the text early).
  kInvalidArgument,
  // A base name longer than kMaxLogName, or a dated file path longer than
  // kMaxLogPath: the library opens no cut path.
  kPathTooLong,
  // The directory asked for with Parents::kMake could not be made, or
  // something other than a directory is in its place.
  kDirectoryNotMade,
  // The file logger did not queue the open: its queue was full in a call
  // that may not wait (one from a signal handler that interrupted another
  // logger call), or the logger was made before this process was forked.
  kNotQueued,
  // The UDP logger's socket could not be made or its fallback file could
  // not be opened (entries are still sent when the socket was made).
  kUdpNotReady,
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
        return "invalid roll-over mode, or a zero byte inside a text";
      case OpenError::kPathTooLong:
        return "the base name or the dated log file path is too long";
      case OpenError::kDirectoryNotMade:
        return "the directory could not be made";
      case OpenError::kNotQueued:
        return "the logger did not queue the open request";
      case OpenError::kUdpNotReady:
        return "the socket could not be made or the fallback file could not be opened";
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

// Makes `dir` with every missing level. The library takes both separators
// on every OS, so where the OS's own is the slash a backslash is one too.
// False when it could not be made or something else is in its place.
inline bool MakeDirectories(std::string_view dir) {
  std::string text(dir);
  if constexpr (std::filesystem::path::preferred_separator == '/') {
    std::replace(text.begin(), text.end(), '\\', '/');
  }
  const std::filesystem::path path(text);
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return !error && std::filesystem::is_directory(path, error);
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

// What both owners share: the logger pointer, its release, and the
// formatting operations, which format into a buffer on the stack of
// Derived::kMaxText characters and hand it to Derived::WriteFormatted.
template <class Interface, class Derived>
class Owner {
 public:
  // Whether the owner holds a logger.
  explicit operator bool() const noexcept { return m_logger != nullptr; }
  // The logger, still owned (for the raw interfaces or a ZEMA::CQxLogger).
  Interface* Get() const noexcept { return m_logger; }
  // The logger, now owned by the caller, who gives it back with Release.
  Interface* Detach() noexcept { return std::exchange(m_logger, nullptr); }
  // Gives the logger back (Release), if the owner holds one, and leaves the
  // owner empty. The release of a process's last file logger returns once
  // every queued entry is on disk and every file is closed.
  void Close() noexcept {
    if (Interface* logger = Detach()) logger->Release();
  }

  // printf-style: the message formatted by std::vsnprintf, cut to
  // Derived::kMaxText characters, as one text entry. False, and nothing
  // written, without a logger, with a null format or when the format cannot
  // be expanded; otherwise the logger's answer.
  QXCOMMON_HPP_PRINTF(2, 3) bool Printf(const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    const bool written = VPrintf(nullptr, format, args);
    va_end(args);
    return written;
  }
  // The same with the level's tag and one space in front.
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
  // Printf with the arguments as a va_list; `level` null writes no tag.
  QXCOMMON_HPP_PRINTF(3, 0) bool VPrintf(const Level* level, const char* format, std::va_list args) noexcept {
    if (m_logger == nullptr || format == nullptr) return false;
    char buffer[Derived::kMaxText + 1];
    const std::size_t tag = PutTag(level, buffer);
    const int n = std::vsnprintf(buffer + tag, sizeof buffer - tag, format, args);
    if (n < 0) return false;
    const std::size_t length = std::min(tag + static_cast<std::size_t>(n), Derived::kMaxText);
    buffer[length] = '\0';
    return static_cast<Derived*>(this)->WriteFormatted(buffer, length);
  }

#if QXCOMMON_HAVE_FMT
  // fmt-style: the message formatted by fmt::format_to_n, cut to
  // Derived::kMaxText characters, as one text entry; with a level, its tag
  // and one space in front. False without a logger; otherwise the logger's
  // answer. Throws what fmt throws (fmt::format_error for a format that
  // fails only at run time).
  template <class... Args>
  bool Format(fmt::format_string<Args...> format, Args&&... args) {
    return FormatTagged(nullptr, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  bool Format(Level level, fmt::format_string<Args...> format, Args&&... args) {
    return FormatTagged(&level, format, std::forward<Args>(args)...);
  }
#endif

 protected:
  Owner() noexcept = default;
  explicit Owner(Interface* adopted) noexcept : m_logger(adopted) {}
  Owner(Owner&& other) noexcept : m_logger(other.Detach()) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) {
      Close();
      m_logger = other.Detach();
    }
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { Close(); }

  // Changed only by the owner's own changing operations (see the top).
  Interface* m_logger = nullptr;

 private:
  static std::size_t PutTag(const Level* level, char* buffer) noexcept {
    if (level == nullptr) return 0;
    const auto index = static_cast<std::size_t>(*level);
    if (index >= sizeof kLevelTags / sizeof kLevelTags[0]) return 0;
    std::memcpy(buffer, kLevelTags[index], kLevelTagLength);
    return kLevelTagLength;
  }

#if QXCOMMON_HAVE_FMT
  template <class... Args>
  bool FormatTagged(const Level* level, fmt::format_string<Args...> format, Args&&... args) {
    if (m_logger == nullptr) return false;
    char buffer[Derived::kMaxText + 1];
    const std::size_t tag = PutTag(level, buffer);
    const auto result = fmt::format_to_n(buffer + tag, Derived::kMaxText - tag, format,
                                         std::forward<Args>(args)...);
    const std::size_t length = std::min(tag + result.size, Derived::kMaxText);
    buffer[length] = '\0';
    return static_cast<Derived*>(this)->WriteFormatted(buffer, length);
  }
#endif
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
  FileLogger(FileLogger&&) noexcept = default;
  FileLogger& operator=(FileLogger&&) noexcept = default;
  ~FileLogger() = default;

  // A new logger that is not open yet, or an empty owner with `error` set
  // (kVersionRefused, kLoggerNotMade).
  static FileLogger Create(std::error_code& error,
                           const SQxVersion& version = kQxInterfaceVersion) noexcept {
    error.clear();
    FileLogger made(QxCreateFileLogger(&version));
    if (!made) {
      const SQxVersion library = QueryComponentVersion();
      error = VerCheck(&version, &library) ? OpenError::kLoggerNotMade : OpenError::kVersionRefused;
    }
    return made;
  }

  // Opens the log files "<dir>/<name>_YYYY_MM_DD.log" (Rollover::kDaily:
  // a new file every day). An empty owner first gets a new logger; an owner
  // that holds one opens it anew, which moves its later entries to the new
  // file. With Parents::kMake every missing level of `dir` is made first.
  // An empty error code when the open was queued: like the interface's
  // Open, it does not say whether the file itself opened (the writer makes
  // the last level of `dir` and, when the file cannot be opened, drops
  // entries and tries again each second). On an error nothing was queued:
  // an owner that held a logger keeps it as it was, an empty one stays empty.
  std::error_code Open(std::string_view dir, std::string_view name,
                       Rollover mode = Rollover::kDaily, Parents parents = Parents::kLeave) {
    const auto modeValue = static_cast<std::int32_t>(mode);
    if (modeValue < 0 || modeValue > 2 || detail::HoldsZeroByte(dir) ||
        detail::HoldsZeroByte(name)) {
      return OpenError::kInvalidArgument;
    }
    std::size_t keptDir = dir.size();
    if (keptDir > 0 && (dir[keptDir - 1] == '/' || dir[keptDir - 1] == '\\')) --keptDir;
    // The dated file name adds a separator and "_YYYY_MM_DD.log".
    constexpr std::size_t kDatedTail = 1 + 15;
    if (dir.size() > kMaxLogPath || name.size() > kMaxLogName ||
        keptDir + name.size() + kDatedTail > kMaxLogPath) {
      return OpenError::kPathTooLong;
    }
    char dirText[kMaxLogPath + 1];
    char nameText[kMaxLogName + 1];
    std::memcpy(dirText, dir.data(), dir.size());
    dirText[dir.size()] = '\0';
    std::memcpy(nameText, name.data(), name.size());
    nameText[name.size()] = '\0';

    FileLogger made;
    ZEMA::IQxFileLogger* logger = m_logger;
    if (logger == nullptr) {
      std::error_code error;
      made = Create(error);
      if (error) return error;
      logger = made.m_logger;
    }
    if (parents == Parents::kMake && !detail::MakeDirectories(dir)) {
      return OpenError::kDirectoryNotMade;
    }
    if (!logger->Open(dirText, nameText, modeValue)) return OpenError::kNotQueued;
    if (made) *this = std::move(made);
    return {};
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

  // A new logger that is not open yet, or an empty owner with `error` set
  // (kVersionRefused, kLoggerNotMade).
  static UdpLogger Create(std::error_code& error,
                          const SQxVersion& version = kQxInterfaceVersion) noexcept {
    error.clear();
    UdpLogger made(QxCreateUdpLogger(&version));
    if (!made) {
      const SQxVersion library = QueryComponentVersion();
      error = VerCheck(&version, &library) ? OpenError::kLoggerNotMade : OpenError::kVersionRefused;
    }
    return made;
  }

  // Sends later entries to the dotted-decimal IPv4 `address` and `port`, and
  // appends what cannot be sent to `fallbackPath` (made with its missing
  // parent directories when `parents` says so). An empty owner first gets a
  // new logger. kUdpNotReady when the library answered false: the socket or
  // the fallback file is missing (an empty path opens no fallback file, so
  // it always answers that); the owner keeps the logger then, which still
  // sends when its socket was made. Other errors leave the owner as it was.
  std::error_code Open(std::string_view address, std::uint16_t port,
                       std::string_view fallbackPath, Parents parents = Parents::kLeave) {
    if (detail::HoldsZeroByte(address) || detail::HoldsZeroByte(fallbackPath)) {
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
    if (made) *this = std::move(made);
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

#endif  // QXCOMMON_QXCOMMON_HPP
