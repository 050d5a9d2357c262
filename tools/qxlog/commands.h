// The subcommands of qxlog. Each takes the words after its name and answers
// the process's exit status (cli.h).
#ifndef QXLOG_COMMANDS_H
#define QXLOG_COMMANDS_H

#include <string>
#include <vector>

namespace qxlog {

// The whole program: `argv[1]` names the subcommand. Answers the exit status.
int Main(int argc, char** argv);

int RunPipe(const std::vector<std::string>& args);
int RunRecv(const std::vector<std::string>& args);
int RunDecode(const std::vector<std::string>& args);
int RunReplay(const std::vector<std::string>& args);
int RunPrune(const std::vector<std::string>& args);
int RunCompress(const std::vector<std::string>& args);
int RunSend(const std::vector<std::string>& args);

// Called by compress at each step of gzipping a file X: "opening" (X is about
// to be opened), "written" (all of X.gz.tmp written), "synced" (X.gz.tmp on
// disk and closed), "renamed" (X.gz made and the directory on disk),
// "removed" (X removed). For the tests, which stop or hold the process there;
// null (the default) calls nothing.
using CompressStepHook = void (*)(const char* step);
void SetCompressStepHook(CompressStepHook hook);

}  // namespace qxlog

#endif  // QXLOG_COMMANDS_H
