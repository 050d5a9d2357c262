// A file logger of the library for one subcommand, made lossless where it
// can be and honest where it cannot. An entry the logger refuses because its
// queue is full is offered again until it is taken, so back-pressure reaches
// whoever feeds qxlog. Before the logger is opened, the directory is made and
// checked, because the logger itself never reports a file it could not open.
//
// What the logger takes it may still drop: its writer drops entries while the
// disk refuses them (or the file cannot be written) and answers true all the
// same. So FileLog counts the bytes every entry adds to its file and checks
// them against what the files of the name grew by, once every entry is on
// disk: when it is closed, and in daily and monthly mode at the first entry
// after each change of date, where it releases the logger (which writes
// every entry and closes its files) and makes a new one (which opens the new
// date's file, as the writer's own roll-over would). A shortfall is printed
// on standard error with the count of missing entries.
#ifndef QXLOG_FILELOG_H
#define QXLOG_FILELOG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "logfiles.h"
#include "logname.h"

namespace ZEMA {
class IQxFileLogger;
}

namespace qxlog {

// The most characters of a text entry and bytes of a binary entry the file
// logger carries whole.
constexpr std::size_t kMaxTextEntry = 4087;
constexpr std::size_t kMaxBinaryEntry = 4088;

// Bytes a text entry of `size` characters (no line feed among them) and a
// binary entry of `size` bytes add to a log file: the stamp
// "YYYY-MM-DD hh:mm:ss ", the text or one "%x " group a byte, the line end.
std::uint64_t TextEntryBytes(std::size_t size);
std::uint64_t BinaryEntryBytes(const void* data, std::size_t size);

// The wall clock (seconds since 1970) by which FileLog dates its checks and
// PrepareLogDirectory finds today's file. It is time(), the clock the
// library's writer dates its files by; a test program that gives the library
// another clock through the library's seam gives the same one here.
using WallClock = std::int64_t (*)();
void SetWallClock(WallClock clock);

// Makes `dir` with every missing parent and checks that it is a directory
// the process may write in, and that today's file of `name` there, if it
// exists, is a regular file it may write. First refuses a `dir` and `name`
// that the library's writer could not keep (FitsLogPath of
// qxlogger/logpath.h; `name` a valid base name). False sets `error`.
bool PrepareLogDirectory(const std::string& dir, const std::string& name, std::string* error);

// `dir` with every backslash turned into a slash, as the library hands
// paths to the OS.
std::string OsPath(const std::string& dir);

// Not for use from several threads at once.
class FileLog {
 public:
  // `command` names the subcommand in what FileLog prints.
  explicit FileLog(const char* command) : m_command(command) {}
  ~FileLog() { Close(); }
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  // Prepares the directory, makes a file logger and opens it on `dir`/`name`
  // with `mode` (0 none, 1 daily, 2 monthly). False sets `error`.
  bool Open(const std::string& dir, const std::string& name, std::int32_t mode, std::string* error);
  // Writes one entry of the `size` characters at `text` (at most
  // kMaxTextEntry, no zero byte and no line feed among them; `text[size]`
  // is a zero byte), waiting while the queue is full.
  void WriteText(const char* text, std::size_t size);
  // Writes one binary entry of at most kMaxBinaryEntry bytes, waiting while
  // the queue is full.
  void WriteBinary(const void* data, std::size_t size);
  // Releases the logger, so that every entry is on disk and the file is
  // closed, and checks the files. Does nothing when not open.
  void Close();
  // Closes the log files and opens them again (SIGHUP): releases the logger,
  // so that every entry is on disk and every file closed, makes the
  // directory again with its parents should it have gone (moved away, say),
  // checks the files as at a change of date, and makes a new logger, which
  // opens today's file anew. False sets `error` when the directory or the
  // logger cannot be made; a logger is then tried again at the next entry,
  // as after a change of date. Does nothing when not open.
  bool Reopen(std::string* error);

  // False once a check found the files holding less than their entries.
  bool complete() const { return m_complete; }

  // Keeps a symbolic link at `path` to the file being written, after Open:
  // made now, and replaced when a new file is begun (at a change of date,
  // at once; past 1 GiB, at the next Tick after the writer began the
  // numbered file). The link's name must not match NAME_*.log, and `path`
  // must not be anything but a link. The target is the file's name when the
  // link lies in the log directory, else its absolute path. False sets
  // `error` when the link cannot be made.
  bool SetLink(const std::string& path, std::string* error);
  // Looks for a new file for the link, at most once a second. Call it
  // often, also while no entries come.
  void Tick();

 private:
  // What a check compares: the entries offered since the period began, the
  // bytes they add, and the files of the name as they were then, in the
  // directory the period began in (held open, so that a directory moved
  // away meanwhile is checked where it went).
  struct Period {
    std::int64_t start = 0;  // clock reading
    Date date;               // its local date
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    ScopedFd dir;
    std::vector<LogFile> files;
    bool listed = false;  // false when the directory could not be read
  };

  // Counts an entry of `bytes`; first checks the period when the date has
  // changed since it began. False when there is no logger to offer it to
  // (a new one could not be made): the entry is lost, and counted so.
  bool Account(std::uint64_t bytes);
  // Makes and opens a file logger; false, with `error` set, when the
  // library refused.
  bool MakeLogger(std::string* error);
  // Lists the files of the name in the directory open on `dirFd` (-1: it
  // could not be opened); false (a message printed) when it cannot be read.
  bool ListFiles(int dirFd, std::vector<LogFile>* out);
  // Starts a period at clock reading `now` with the directory DIR names now
  // and the files listed there.
  void BeginPeriod(std::int64_t now);
  // Compares the period's bytes with what the files of its directory grew
  // by, prints what is missing, and begins the next period at clock reading
  // `now`. Every entry must be on disk.
  void CheckPeriod(std::int64_t now);
  // Line feeds in the bytes `from` to `to` of the file `name` in the
  // directory open on `dirFd`.
  static std::uint64_t CountLines(int dirFd, const std::string& name, std::uint64_t from,
                                  std::uint64_t to);
  // Waits before the next offer of a refused entry (the `attempt`th).
  static void Wait(unsigned attempt);
  // Points the link at the newest file of the name dated from the date the
  // logger was made to today (the writer's plain file of that date while
  // none is there yet), unless something other than a link stands at its
  // name. False sets `error`.
  bool UpdateLink(std::string* error);
  // UpdateLink, printing its first failure in a row.
  void RefreshLink();

  const char* m_command;
  ZEMA::IQxFileLogger* m_logger = nullptr;
  bool m_open = false;
  std::string m_dir;  // as the OS spells it
  std::string m_name;
  std::int32_t m_mode = 1;
  Period m_period;
  // Clock reading of the next change of date that starts a period
  // (INT64_MAX without date roll-over).
  std::int64_t m_nextCheck = 0;
  bool m_complete = true;
  // A logger could not be made again after a change of date (said once).
  bool m_lostLogger = false;
  // The local date of the clock when the logger was made: its file's date.
  Date m_fileDate;
  // The link (empty for none), what it points at, the log directory as the
  // target names it ("" when the link lies in it, else its absolute path
  // and a slash), the monotonic reading of the next look, and whether the
  // last update failed.
  std::string m_link;
  std::string m_linkTarget;
  std::string m_linkDir;
  std::uint64_t m_nextLinkLook = 0;
  bool m_linkFailing = false;
};

}  // namespace qxlog

#endif  // QXLOG_FILELOG_H
