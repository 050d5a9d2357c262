// The built qxlog program run as a child process, its standard streams on
// pipes, for the end-to-end tests. Every wait is bounded.
#ifndef QXTEST_TOOLS_QXLOG_QXLOGPROCESS_H
#define QXTEST_TOOLS_QXLOG_QXLOGPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace qxtest {

class QxlogProcess {
 public:
  // Starts qxlog with `args` (the program `program`: QXLOG_PATH, or
  // QXLOG_SEAMED_PATH for the one whose library seam the environment sets).
  // Its standard input is a pipe, or the file `inputFile` when that is given;
  // its standard error a pipe, or the file (a terminal, say) `errorFile`
  // when that is given.
  explicit QxlogProcess(const std::vector<std::string>& args, const std::string& inputFile = "",
                        const std::string& errorFile = "", const char* program = QXLOG_PATH);
  // Kills the child if it still runs.
  ~QxlogProcess();
  QxlogProcess(const QxlogProcess&) = delete;
  QxlogProcess& operator=(const QxlogProcess&) = delete;

  bool started() const { return m_pid > 0; }

  // Writes `data` to the child's standard input while reading its outputs.
  // False when the input is closed or the child stopped reading for 60 s.
  bool Write(const std::string& data);
  void CloseInput();
  // Closes the reading end of the child's standard output: its next write
  // there fails with EPIPE (or SIGPIPE).
  void CloseOutput();

  // Reads the outputs until standard error holds `text` (true) or
  // `timeoutMs` passed (false).
  bool WaitForError(const std::string& text, int timeoutMs = 20000);
  // Reads the outputs until standard output holds `lines` line ends.
  bool WaitForOutputLines(std::size_t lines, int timeoutMs = 20000);

  void Signal(int signal);
  // Waits for the child's end, at most `timeoutMs` (then kills it), reading
  // the rest of its outputs. The exit status, or 128 + the signal number.
  int Wait(int timeoutMs = 120000);

  const std::string& out() const { return m_out; }
  const std::string& err() const { return m_err; }

 private:
  // Reads what the outputs hold, waiting at most `timeoutMs` for the first
  // bytes. False once both are at their end.
  bool Pump(int timeoutMs);

  pid_t m_pid = -1;
  int m_in = -1;
  int m_outFd = -1;
  int m_errFd = -1;
  std::string m_out;
  std::string m_err;
  int m_status = -1;
};

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Runs qxlog with `args` and `input` on its standard input, to its end.
RunResult RunQxlog(const std::vector<std::string>& args, const std::string& input = "");

}  // namespace qxtest

#endif  // QXTEST_TOOLS_QXLOG_QXLOGPROCESS_H
