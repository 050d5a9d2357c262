// What the tests of the C++ layer read back: the entries of the log files of
// a name, as a host finds them on disk.
#ifndef QXTEST_INCLUDE_LAYERFILES_H
#define QXTEST_INCLUDE_LAYERFILES_H

#include <string>
#include <vector>

namespace qxtest {

// The paths of the files "<name>_*.log" directly in `dir`, sorted by name
// (so by date and number).
std::vector<std::string> LogFilesOf(const std::string& dir, const std::string& name);

// The entries of every file of `name` in `dir`, in file order, each without
// its "YYYY-MM-DD hh:mm:ss " stamp. A line that has no stamp or no line end
// is a failure of the calling test.
std::vector<std::string> EntriesOf(const std::string& dir, const std::string& name);

}  // namespace qxtest

#endif  // QXTEST_INCLUDE_LAYERFILES_H
