/*
 * Pins down the version interface of qxcommon: what the queries answer, how a record packs into 32
 * bits, which required versions are accepted, and the exact layout of the version text. The
 * packing, rule and factory tests walk tables whose label is printed when a row fails. The
 * compatibility rule is tested twice, first on VerCheck directly and then through the file and UDP
 * logger factories, which show the verdict as a null or non-null pointer. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxcommon.h"

namespace {

TEST(VersionTest, QueriesAnswerTheInterfaceVersion) {
  for (const SQxVersion v : {QueryComponentVersion(), QueryProductVersion()}) {
    EXPECT_EQ(v.wMajor, 5);
    EXPECT_EQ(v.wMinor, 0);
    EXPECT_EQ(v.wRevision, 0);
    EXPECT_EQ(v.wBuild, 1);
  }
}

TEST(VersionTest, PackedForm) {
  struct Row {
    const char* what;
    SQxVersion version;
    std::uint32_t packed;
  };
  // The major number fills the upper 16 bits and the minor the lower 16, so {1, 2, 3, 4} gives
  // 0x00010000 | 2 = 0x00010002.
  const Row rows[] = {
      {"interface version", {5, 0, 0, 1}, 0x00050000u},
      {"minor in the low word, revision and build ignored", {1, 2, 3, 4}, 0x00010002u},
      {"all bits of both words, no sign extension", {0xFFFF, 0xFFFF, 0, 0}, 0xFFFFFFFFu},
      {"major alone", {0x1234, 0, 0xFFFF, 0xFFFF}, 0x12340000u},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(VerToDWORD(&r.version), r.packed) << r.what;
  }
  EXPECT_EQ(VerToDWORD(nullptr), 0u) << "a missing record packs to 0";
}

TEST(VersionTest, CompatibilityRule) {
  const SQxVersion lib = {5, 0, 0, 1};
  const SQxVersion sameOtherBuild = {5, 0, 9, 9};
  const SQxVersion newerMinor = {5, 1, 0, 1};
  const SQxVersion olderMajor = {4, 0, 0, 1};
  const SQxVersion swapped = {0, 5, 0, 1};
  struct Row {
    const char* what;
    const SQxVersion* required;
    const SQxVersion* current;
    bool accepted;
  };
  // The rule is equality of major and minor, not "at least": 4.0 is refused by a 5.0 library just
  // as 5.1 is. A null requirement is accepted whatever the current record is, but a real
  // requirement needs a current record to match.
  const Row rows[] = {
      {"no requirement, no current", nullptr, nullptr, true},
      {"no requirement", nullptr, &lib, true},
      {"requirement but no current", &lib, nullptr, false},
      {"equal records", &lib, &lib, true},
      {"revision and build are never compared", &sameOtherBuild, &lib, true},
      {"other minor", &newerMinor, &lib, false},
      {"other major", &olderMajor, &lib, false},
      {"major and minor swapped", &swapped, &lib, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(VerCheck(r.required, r.current), r.accepted) << r.what;
  }
}

TEST(VersionTest, MessageQueueLoggerIsNeverAvailable) {
  const SQxVersion lib = kQxInterfaceVersion;
  const SQxVersion other = {9, 9, 9, 9};
  // Null and the interface version both satisfy the compatibility rule, so a null answer for them
  // shows that the refusal does not depend on the version.
  EXPECT_EQ(QxCreateMsmqLogger(nullptr), nullptr);
  EXPECT_EQ(QxCreateMsmqLogger(&lib), nullptr);
  EXPECT_EQ(QxCreateMsmqLogger(&other), nullptr);
}

TEST(VersionTest, FactoriesApplyTheCompatibilityRule) {
  const SQxVersion lib = kQxInterfaceVersion;
  const SQxVersion laterBuild = {5, 0, 7, 7};
  const SQxVersion zeroBuild = {5, 0, 0, 0};
  const SQxVersion newerMinor = {5, 1, 0, 1};
  const SQxVersion olderMajor = {4, 0, 0, 1};
  struct Row {
    const char* what;
    const SQxVersion* version;
    bool accepted;
  };
  const Row rows[] = {
      {"no record", nullptr, true},
      {"interface version", &lib, true},
      {"other revision and build", &laterBuild, true},
      {"revision and build 0", &zeroBuild, true},
      {"other minor", &newerMinor, false},
      {"other major", &olderMajor, false},
  };
  for (const Row& r : rows) {
    ZEMA::IQxFileLogger* file = QxCreateFileLogger(r.version);
    EXPECT_EQ(file != nullptr, r.accepted) << "file logger: " << r.what;
    // An accepted row hands over a logger that has to be released here; a refused row leaves
    // nothing to release.
    if (file != nullptr) file->Release();
    ZEMA::IQxUdpLogger* udp = QxCreateUdpLogger(r.version);
    EXPECT_EQ(udp != nullptr, r.accepted) << "UDP logger: " << r.what;
    if (udp != nullptr) udp->Release();
  }
}

// Splits at line feeds and drops them, keeping empty lines in between: "a\n\nb\n" gives "a", ""
// and "b", with no empty fourth line after the last feed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type from = 0;
  for (std::string::size_type lf; (lf = text.find('\n', from)) != std::string::npos;
       from = lf + 1) {
    lines.push_back(text.substr(from, lf - from));
  }
  if (from != text.size()) lines.push_back(text.substr(from));  // an unterminated rest
  return lines;
}

TEST(VersionTest, VersionText) {
  const char* first = GetVersionInfo();
  ASSERT_NE(first, nullptr);
  // The copy is what makes the second check below meaningful: text rewritten in place would still
  // have the same pointer.
  const std::string text = first;
  EXPECT_EQ(GetVersionInfo(), first) << "the text moved";
  EXPECT_EQ(std::string(GetVersionInfo()), text) << "the text changed";

  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the last line has no line feed";
  EXPECT_EQ(text.find('\r'), std::string::npos) << "carriage return in the text";
  const std::vector<std::string> lines = Lines(text);
  // This has to stop the test on a mismatch, because the loop below uses the line index on the
  // seven entries of `expected`.
  ASSERT_EQ(lines.size(), 7u) << text;

  const char* const expected[] = {
      "CompanyName:     ",
      "FileDescription: qxcommon Dynamic Link Library",
      "FileVersion:     5, 0, 0, 1",
      nullptr,  // the notice, checked below
      "OrignalFilename: qxcommon.dll",
      "ProductName:      qxcommon Dynamic Link Library",
      "ProductVersion:  5, 0, 0, 1",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (expected[i] != nullptr) {
      EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    }
  }
  // The key is 17 characters long with its two spaces, so index 17 is the first character of the
  // notice, column 18 counted from 1.
  const std::string key = "LegalCopyright:  ";
  EXPECT_EQ(lines[3].compare(0, key.size(), key), 0) << lines[3];
  EXPECT_GT(lines[3].size(), key.size()) << "the notice is empty";
  EXPECT_NE(lines[3][key.size()], ' ') << "the notice does not begin in column 18";
}

}  // namespace
