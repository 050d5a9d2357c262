// Feeds arbitrary texts to the path-string functions and checks the
// properties every answer must have, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "pathstring.h"

namespace {

using qxfuzz::Check;

// Both slashes count as separators here, on every platform the target is built for.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The functions take zero-terminated texts: the input up to its first zero.
  const std::string text(reinterpret_cast<const char*>(data), size);
  // `path` points into `text`, which must outlive it; `whole` is what the functions see, so the
  // sizes below are compared with it and not with `size`.
  const char* path = text.c_str();
  const std::string whole(path);

  // The directory must be a prefix of the text and the name a suffix. The size tests come first
  // because `whole.size() - name.size()` would wrap for a longer name and `compare` would throw.
  const std::string dir = GetDirectoryPart(path);
  const std::string name = GetFileNamePart(path);
  Check(dir.size() <= whole.size() && whole.compare(0, dir.size(), dir) == 0);
  Check(name.size() <= whole.size() &&
        whole.compare(whole.size() - name.size(), name.size(), name) == 0);
  Check(name.find('\\') == std::string::npos);

  const std::string ext = GetExtension(path);
  Check(ext.size() < whole.size() || ext.empty());

  const std::string stripped = StripTrailingSeparator(path);
  // At most one character may go, and only a separator. `back()` is reached only when `whole` has
  // at least one character.
  Check(stripped.size() == whole.size() ||
        (stripped.size() + 1 == whole.size() && IsSeparator(whole.back())));
  const std::string leading = StripLeadingSeparators(path);
  Check(leading.empty() || !IsSeparator(leading.front()));

  // The empty text stays empty here, while the leading form below must turn it into a separator.
  const std::string trailing = EnsureTrailingBackslash(path);
  Check(whole.empty() ? trailing.empty() : IsSeparator(trailing.back()));
  const std::string front = EnsureLeadingBackslash(path);
  Check(!front.empty() && IsSeparator(front.front()));

  const std::string replaced = ReplaceSeparators(path, '|');
  Check(replaced.size() == whole.size());
  Check(replaced.find('\\') == std::string::npos && replaced.find('/') == std::string::npos);
  return 0;
}
