// One logging library as the comparison drives it: prepared once in a child
// process, written to by any number of host threads, then finished so that
// every accepted entry is in a closed file below the directory it was given.
#ifndef QXCOMPARE_SUBJECT_H
#define QXCOMPARE_SUBJECT_H

#include <memory>
#include <string>
#include <vector>

class Subject {
 public:
  virtual ~Subject() = default;
  // Prepares the library to write its files below `dir`, which exists and is
  // empty. False when it cannot; nothing is measured then.
  virtual bool Setup(const std::string& dir) = 0;
  // Writes one entry from the calling host thread. True when the library
  // accepted it; the peers block instead of refusing, so they always answer
  // true.
  virtual bool Write(const char* text) = 0;
  // Returns once every accepted entry is on disk and every file is closed.
  virtual void Finish() = 0;
  // Whether the entries it accepted reach files whose lines can be counted.
  virtual bool WritesFiles() const { return true; }
};

// The libraries this build can compare, in the order of the table: always
// "qxcommon", then "spdlog" and "glog" when they were found at configure
// time. Two subjects that are not libraries are not listed: "none" (the
// harness alone, every call accepted, nothing written) gives the floor of
// the CPU and memory figures, and "floor" (one thread formatting lines into
// a buffer written with write(2), for one host only) the floor of the
// lossless rate.
std::vector<std::string> AvailableSubjects();
// A new subject of that name, or null for an unknown name.
std::unique_ptr<Subject> MakeSubject(const std::string& name);

std::unique_ptr<Subject> MakeQxcommonSubject();
std::unique_ptr<Subject> MakeNoneSubject();
std::unique_ptr<Subject> MakeFloorSubject();
#if defined(QXCOMPARE_HAVE_SPDLOG)
std::unique_ptr<Subject> MakeSpdlogSubject();
#endif
#if defined(QXCOMPARE_HAVE_GLOG)
std::unique_ptr<Subject> MakeGlogSubject();
#endif

#endif  // QXCOMPARE_SUBJECT_H
