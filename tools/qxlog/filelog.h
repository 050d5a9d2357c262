// A file logger of the library for one subcommand, made lossless: an entry
// the logger refuses because its queue is full is offered again until it is
// taken, so back-pressure reaches whoever feeds qxlog. Before the logger is
// opened, the directory is made and checked, because the logger itself
// never reports a file it could not open.
#ifndef QXLOG_FILELOG_H
#define QXLOG_FILELOG_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZEMA {
class IQxFileLogger;
}

namespace qxlog {

// The most characters of a text entry and bytes of a binary entry the file
// logger carries whole.
constexpr std::size_t kMaxTextEntry = 4087;
constexpr std::size_t kMaxBinaryEntry = 4088;

// Makes `dir` with every missing parent and checks that it is a directory
// the process may write in, and that today's file of `name` there, if it
// exists, is a regular file it may write. False sets `error`.
bool PrepareLogDirectory(const std::string& dir, const std::string& name, std::string* error);

// `dir` with every backslash turned into a slash, as the library hands
// paths to the OS.
std::string OsPath(const std::string& dir);

// Not for use from several threads at once.
class FileLog {
 public:
  FileLog() = default;
  ~FileLog() { Close(); }
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  // Prepares the directory, makes a file logger and opens it on `dir`/`name`
  // with `mode` (0 none, 1 daily, 2 monthly). False sets `error`.
  bool Open(const std::string& dir, const std::string& name, std::int32_t mode, std::string* error);
  // Writes one entry of a zero-terminated text of at most kMaxTextEntry
  // characters, waiting while the queue is full.
  void WriteText(const char* text);
  // Writes one binary entry of at most kMaxBinaryEntry bytes, waiting while
  // the queue is full.
  void WriteBinary(const void* data, std::size_t size);
  // Releases the logger; once it returns every entry is on disk and the file
  // is closed. Does nothing when not open.
  void Close();

 private:
  // Waits before the next offer of a refused entry (the `attempt`th).
  static void Wait(unsigned attempt);

  ZEMA::IQxFileLogger* m_logger = nullptr;
};

}  // namespace qxlog

#endif  // QXLOG_FILELOG_H
