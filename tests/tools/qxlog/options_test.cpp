// Command lines and option values as qxlog's subcommands read them.
#include "options.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each entry gives the short letter, the long name and whether the option takes a value. A letter
// of 0 means there is no short form, so json can only be given as --json.
const std::vector<qxlog::OptionSpec> kSpecs = {
    {'d', "dir", true}, {'n', "name", true}, {0, "json", false}, {'h', "help", false}};

TEST(ParseArgsTest, TakesTheUsualForms) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string dir;
    bool json;
    std::vector<std::string> operands;
  };
  const Row rows[] = {
      {"short with a separate value", {"-d", "logs"}, "logs", false, {}},
      {"short with an attached value", {"-dlogs"}, "logs", false, {}},
      {"long with a separate value", {"--dir", "logs"}, "logs", false, {}},
      {"long with =", {"--dir=logs"}, "logs", false, {}},
      {"an empty value after =", {"--dir="}, "", false, {}},
      {"a value that looks like an option", {"--dir", "-x"}, "-x", false, {}},
      {"the last of two wins", {"-d", "a", "--dir", "b"}, "b", false, {}},
      {"a flag among operands", {"f1", "--json", "f2"}, "", true, {"f1", "f2"}},
      {"- is an operand", {"-"}, "", false, {"-"}},
      {"-- ends the options", {"--", "--json", "-d"}, "", false, {"--json", "-d"}},
  };
  for (const Row& row : rows) {
    // Made anew for each row, so no value or operand carries over from the row before.
    qxlog::ParsedArgs parsed;
    std::string error;
    ASSERT_TRUE(qxlog::ParseArgs(kSpecs, row.args, &parsed, &error)) << row.what << ": " << error;
    // Looked up by the long name even when the row used -d. An option that was not given may come
    // back as null, which the next line treats like an empty value, so rows without a directory
    // expect "".
    const std::string* dir = parsed.Value("dir");
    EXPECT_EQ(dir == nullptr ? std::string() : *dir, row.dir) << row.what;
    EXPECT_EQ(parsed.Has("json"), row.json) << row.what;
    EXPECT_EQ(parsed.operands, row.operands) << row.what;
  }
}

TEST(ParseArgsTest, RefusesWhatItDoesNotKnow) {
  struct Row {
    std::vector<std::string> args;
    const char* error;
  };
  // The message names the option without its value, so --bogus=1 is reported as --bogus. In -hx
  // the x counts as a value attached to -h, which takes none, and not as a second short flag.
  const Row rows[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"-d"}, "option -d needs a value"},
      {{"--name"}, "option --name needs a value"},
      {{"--json=yes"}, "option --json takes no value"},
      {{"-hx"}, "option -h takes no value"},
  };
  for (const Row& row : rows) {
    qxlog::ParsedArgs parsed;
    std::string error;
    EXPECT_FALSE(qxlog::ParseArgs(kSpecs, row.args, &parsed, &error)) << row.error;
    EXPECT_EQ(error, row.error);
  }
}

TEST(ParseArgsTest, TakesAUniquePrefixOfALongOption) {
  const std::vector<qxlog::OptionSpec> specs = {
      {'d', "dir", true}, {0, "dry-run", false},    {0, "keep-days", true}, {0, "keep-size", true},
      {0, "json", false}, {0, "json-lines", false}, {'h', "help", false}};
  struct Row {
    std::vector<std::string> args;
    const char* option;  // the long name it is taken for ("" for an error)
    const char* value;   // its value, or the error
  };
  const Row rows[] = {
      {{"--di", "logs"}, "dir", "logs"},
      {{"--di=logs"}, "dir", "logs"},
      {{"--dr"}, "dry-run", ""},
      {{"--keep-d", "3"}, "keep-days", "3"},
      {{"--keep-s=1M"}, "keep-size", "1M"},
      {{"--h"}, "help", ""},
      {{"--json"}, "json", ""},  // whole, although json-lines starts with it
      {{"--json-"}, "json-lines", ""},
      {{"--d"}, "", "option --d is ambiguous (--dir, --dry-run)"},
      {{"--keep=3"}, "", "option --keep is ambiguous (--keep-days, --keep-size)"},
      {{"--js"}, "", "option --js is ambiguous (--json, --json-lines)"},
      {{"--dirs"}, "", "unknown option --dirs"},
      {{"--=x"}, "", "unknown option --"},
      {{"--dr=yes"}, "", "option --dr takes no value"},
      {{"--keep-d"}, "", "option --keep-d needs a value"},
  };
  for (const Row& row : rows) {
    qxlog::ParsedArgs parsed;
    std::string error;
    const bool ok = qxlog::ParseArgs(specs, row.args, &parsed, &error);
    EXPECT_EQ(ok, *row.option != '\0') << row.args[0] << ": " << error;
    if (ok) {
      ASSERT_TRUE(parsed.Has(row.option)) << row.args[0];
      EXPECT_EQ(*parsed.Value(row.option), row.value) << row.args[0];
    } else {
      EXPECT_EQ(error, row.value) << row.args[0];
    }
  }
}

TEST(OptionValuesTest, ReadNumbersSizesRatesModesAndAddresses) {
  std::uint64_t v = 0;
  EXPECT_TRUE(qxlog::ParseUnsigned("65535", 65535, &v));
  EXPECT_EQ(v, 65535u);
  EXPECT_FALSE(qxlog::ParseUnsigned("65536", 65535, &v));
  EXPECT_FALSE(qxlog::ParseUnsigned("7", 5, &v));
  EXPECT_FALSE(qxlog::ParseUnsigned("", 10, &v));
  EXPECT_FALSE(qxlog::ParseUnsigned("-1", 10, &v));
  EXPECT_FALSE(qxlog::ParseUnsigned("1x", 10, &v));
  EXPECT_FALSE(qxlog::ParseUnsigned("99999999999999999999", UINT64_MAX, &v));

  struct SizeRow {
    const char* text;
    bool ok;
    std::uint64_t bytes;
  };
  const SizeRow sizes[] = {
      {"0", true, 0},           {"1024", true, 1024},     {"10K", true, 10240},
      {"10k", true, 10240},     {"5M", true, 5u << 20},   {"5MB", true, 5u << 20},
      {"5MiB", true, 5u << 20}, {"2G", true, 2ull << 30}, {"1T", true, 1ull << 40},
      {"100B", true, 100},      {"M", false, 0},          {"5X", false, 0},
      {"5MiBs", false, 0},      {"5 M", false, 0},        {"99999999999T", false, 0},
  };
  for (const SizeRow& row : sizes) {
    std::uint64_t bytes = 0;
    EXPECT_EQ(qxlog::ParseSize(row.text, &bytes), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(bytes, row.bytes) << row.text;
    }
  }

  EXPECT_TRUE(qxlog::ParseRate("1000/s", &v));
  EXPECT_EQ(v, 1000u);
  EXPECT_TRUE(qxlog::ParseRate("5", &v));
  EXPECT_EQ(v, 5u);
  EXPECT_FALSE(qxlog::ParseRate("0/s", &v));
  EXPECT_FALSE(qxlog::ParseRate("/s", &v));
  EXPECT_FALSE(qxlog::ParseRate("10/m", &v));

  std::int32_t mode = -1;
  EXPECT_TRUE(qxlog::ParseMode("daily", &mode));
  EXPECT_EQ(mode, 1);
  EXPECT_TRUE(qxlog::ParseMode("monthly", &mode));
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(qxlog::ParseMode("none", &mode));
  EXPECT_EQ(mode, 0);
  EXPECT_FALSE(qxlog::ParseMode("hourly", &mode));

  struct HostPortRow {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  const HostPortRow hostPorts[] = {
      {"127.0.0.1:5140", true, "127.0.0.1", 5140},
      {"localhost:5140", true, "localhost", 5140},
      {"central:65535", true, "central", 65535},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {":5140", false, "", 0},
      {"host:", false, "", 0},
      {"host:51x", false, "", 0},
  };
  for (const HostPortRow& row : hostPorts) {
    std::string host;
    std::uint16_t port = 0;
    EXPECT_EQ(qxlog::ParseHostPort(row.text, &host, &port), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(host, row.host) << row.text;
      EXPECT_EQ(port, row.port) << row.text;
    }
  }
  std::uint32_t address = 0;
  EXPECT_TRUE(qxlog::ParseIpv4("127.0.0.1", &address));
  EXPECT_EQ(address, htonl(0x7F000001u));
  EXPECT_FALSE(qxlog::ParseIpv4("127.1", &address));
  EXPECT_FALSE(qxlog::ParseIpv4("", &address));
  EXPECT_FALSE(qxlog::ParseIpv4("256.0.0.1", &address));
}

}  // namespace
