// Appends of whole entries, the same on every OS: built on each OS's append,
// size and cut calls.
#include <algorithm>

#include "platform/platform.h"

namespace qxplat {

bool CutAppendedTail(FileHandle file, std::int64_t end, std::int64_t tail) {
  if (tail == 0) return true;
  std::int64_t size = -1;
  return tail > 0 && end >= tail && FileSizeAndLinks(file, &size, nullptr) && size == end &&
         TruncateFile(file, end - tail);
}

std::size_t AppendWhole(FileHandle file, const void* data, std::size_t size,
                        const std::uint32_t* ends, std::size_t count) {
  std::int64_t end = -1;
  const std::size_t done = AppendToFile(file, data, size, &end);
  if (done == 0 || done >= size) return done;
  // The entries that end at or before `done` are whole in the file.
  std::size_t start = 0;
  if (ends != nullptr && count > 0) {
    const std::uint32_t* const past = std::upper_bound(ends, ends + count, done);
    if (past != ends) start = std::min<std::size_t>(past[-1], done);
  }
  if (start == done) return done;
  return CutAppendedTail(file, end, static_cast<std::int64_t>(done - start)) ? start : done;
}

}  // namespace qxplat
