// A plug-in host on Linux that loads and unloads the shared library 2,000
// times. In each round a thread of its own writes an entry through a file
// logger and stays alive until the library has been unloaded again, and only
// then ends: a thread-exit hook the library left behind would be called in
// unmapped code, and a key it never deleted would use one of the process's
// 1,024 up each round. Knows only the public header. The exit code is the
// number of failed checks.
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "qxcommon.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, int round) {
  if (!ok) {
    ++g_failures;
    std::fprintf(stderr, "FAILED in round %d: %s\n", round, what);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reload_host LIBRARY\n");
    return 2;
  }
  const char* library = argv[1];
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/qxcommon-reload-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string dir = pattern;
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds && g_failures == 0; ++round) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    Check(handle != nullptr, "the library does not load", round);
    if (handle == nullptr) break;
    using Create = ZEMA::IQxFileLogger* (*)(const SQxVersion*);
    const auto create = reinterpret_cast<Create>(dlsym(handle, "QxCreateFileLogger"));
    Check(create != nullptr, "no QxCreateFileLogger", round);
    if (create == nullptr) break;
    SQxVersion version = kQxInterfaceVersion;
    ZEMA::IQxFileLogger* logger = create(&version);
    Check(logger != nullptr && logger->Open(dir.c_str(), "reload", 0), "no logger", round);
    if (logger == nullptr) break;

    std::atomic<bool> wrote{false};
    std::atomic<bool> end{false};
    std::thread writer([&] {
      const std::string text = "round " + std::to_string(round);
      Check(logger->WriteText(text.c_str()), "the entry was refused", round);
      wrote = true;
      while (!end.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    while (!wrote.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    logger->Release();
    Check(dlclose(handle) == 0, "dlclose failed", round);
    Check(dlopen(library, RTLD_NOW | RTLD_NOLOAD) == nullptr, "the library stayed loaded", round);
    end = true;
    writer.join();  // the writer ends with the library gone
  }

  // Every round's entry, in order, in the one file of the day.
  std::string path;
  int files = 0;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      ++files;
      path = dir + "/" + entry->d_name;
    }
    closedir(listing);
  }
  Check(files == 1, "not one log file", -1);
  std::ifstream in(path);
  std::string line;
  int next = 0;
  while (std::getline(in, line)) {
    const std::string expected = "round " + std::to_string(next);
    if (line.size() < 20 || line.substr(20) != expected) {
      Check(false, ("unexpected line: " + line).c_str(), next);
      break;
    }
    ++next;
  }
  Check(next == kRounds, "entries missing", next);
  in.close();
  std::remove(path.c_str());
  rmdir(dir.c_str());

  // The process's keys are all still there to be had.
  pthread_key_t key;
  Check(pthread_key_create(&key, nullptr) == 0, "no key left", kRounds);
  return g_failures;
}
