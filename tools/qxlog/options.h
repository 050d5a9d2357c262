// Command-line parsing for qxlog's subcommands: options in the usual forms
// (-d DIR, -dDIR, --dir DIR, --dir=DIR, a long name shortened to a prefix no
// other option's name starts with, -- to end them) and the values they take.
// Nothing here prints; errors come back as text.
#ifndef QXLOG_OPTIONS_H
#define QXLOG_OPTIONS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qxlog {

struct OptionSpec {
  char shortName;  // 0 for none
  const char* longName;
  bool takesValue;
};

// The options and operands of one command line.
class ParsedArgs {
 public:
  // Whether the option (by long name) was given.
  bool Has(const std::string& longName) const { return m_values.count(longName) != 0; }
  // The value the option was given last, or null when it was not given.
  const std::string* Value(const std::string& longName) const;

  std::vector<std::string> operands;

 private:
  friend bool ParseArgs(const std::vector<OptionSpec>&, const std::vector<std::string>&,
                        ParsedArgs*, std::string*);
  std::map<std::string, std::string> m_values;
};

// Parses `args` (the words after the subcommand). False, with `error` set,
// for an unknown or ambiguous option, a missing value or a value given to a
// flag.
bool ParseArgs(const std::vector<OptionSpec>& specs, const std::vector<std::string>& args,
               ParsedArgs* out, std::string* error);

// Values. Each answers false for text that is not wholly of its form.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t* out);
// Bytes, with an optional suffix K, M, G or T (powers of 1,024; an optional
// trailing B or iB too: 10M, 10MB, 10MiB).
bool ParseSize(const std::string& text, std::uint64_t* out);
// "N" or "N/s", N from 1 to 1,000,000,000.
bool ParseRate(const std::string& text, std::uint64_t* out);
// "daily" (1), "monthly" (2) or "none" (0): the file logger's mode.
bool ParseMode(const std::string& text, std::int32_t* out);
// A dotted-decimal IPv4 address into network byte order.
bool ParseIpv4(const std::string& text, std::uint32_t* out);
// "HOST:PORT": a host that is not empty (an address or a name; cli.h's
// ResolveIpv4 finds its address) and a port from 1 to 65,535.
bool ParseHostPort(const std::string& text, std::string* host, std::uint16_t* port);

}  // namespace qxlog

#endif  // QXLOG_OPTIONS_H
