/*
 * Sorts a command's words into operands and a map from long option name to value text, guided by
 * the caller's table of specs, and converts such texts into numbers, modes and addresses. The two
 * steps are separate: parsing checks only that an option exists and has a value when it needs one,
 * and the caller then passes the stored text to the converter it wants. The converters for sizes,
 * rates and ports all rest on ParseUnsigned for digits and overflow, and leave their outputs alone
 * when they refuse a text.
 */
#include "options.h"

#include <arpa/inet.h>

namespace qxlog {

namespace {

// The option named `name` in full or, as getopt_long takes them, by a
// prefix that starts no other option's name. Null when none is; then
// `ambiguous` lists the names the prefix starts, when it starts several.
const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name,
                           std::string* ambiguous) {
  // Exact names go first, so an option whose whole name begins another's can still be given.
  for (const OptionSpec& s : specs) {
    if (name == s.longName) return &s;
  }
  const OptionSpec* found = nullptr;
  std::string names;
  int count = 0;
  for (const OptionSpec& s : specs) {
    // An empty name, as in "--=x", would be a prefix of every option, so it is made to match none.
    if (name.empty() || std::string(s.longName).compare(0, name.size(), name) != 0) continue;
    found = &s;
    names += std::string(count++ == 0 ? "" : ", ") + "--" + s.longName;
  }
  if (count > 1) {
    *ambiguous = names;
    return nullptr;
  }
  return found;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
  for (const OptionSpec& s : specs) {
    if (s.shortName != 0 && s.shortName == name) return &s;
  }
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const std::string* ParsedArgs::Value(const std::string& longName) const {
  const auto it = m_values.find(longName);
  return it == m_values.end() ? nullptr : &it->second;
}

bool ParseArgs(const std::vector<OptionSpec>& specs, const std::vector<std::string>& args,
               ParsedArgs* out, std::string* error) {
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is too short to be an option and becomes an operand, as does every word after
    // "--".
    if (!options || a.size() < 2 || a[0] != '-') {
      out->operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options = false;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::string value;
    bool haveValue = false;
    std::string shown;
    std::string ambiguous;
    if (a[1] == '-') {
      const std::size_t eq = a.find('=');
      // For "--dir=DIR" the sign is at 5, so the name is the 3 characters from 2.
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      shown = "--" + name;
      spec = FindLong(specs, name, &ambiguous);
      if (spec != nullptr && eq != std::string::npos) {
        value = a.substr(eq + 1);
        haveValue = true;
      }
    } else {
      shown = a.substr(0, 2);
      spec = FindShort(specs, a[1]);
      if (spec != nullptr && a.size() > 2) {
        value = a.substr(2);
        haveValue = true;
      }
    }
    if (spec == nullptr) {
      *error = ambiguous.empty() ? "unknown option " + shown
                                 : "option " + shown + " is ambiguous (" + ambiguous + ")";
      return false;
    }
    if (!spec->takesValue) {
      if (haveValue) {
        *error = "option " + shown + " takes no value";
        return false;
      }
    } else if (!haveValue) {
      if (i + 1 >= args.size()) {
        *error = "option " + shown + " needs a value";
        return false;
      }
      // The next word is the value whatever it looks like, even "--" or another option.
      value = args[++i];
    }
    // Short, shortened and full spellings share this key, so the last one given wins. A flag
    // stores an empty text, which is enough for Has.
    out->m_values[spec->longName] = value;
  }
  return true;
}

bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d <= max without overflowing; d > max comes first because max - d would wrap.
    // With max 65535 and v 6553, a 5 passes but a 6 does not, as (65535 - 6) / 10 is 6552.
    if (d > max || v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

bool ParseSize(const std::string& text, std::uint64_t* out) {
  std::size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  if (digits == 0) return false;
  const std::string unit = text.substr(digits);
  int shift = 0;
  if (!unit.empty() && unit != "B" && unit != "b") {
    static const char kUnits[] = "kmgt";
    // Setting this bit makes an ASCII capital small, so "10M" and "10m" both get shift 20, or
    // 10,485,760 bytes.
    const char u = static_cast<char>(unit[0] | 0x20);
    int index = 0;
    while (kUnits[index] != '\0' && kUnits[index] != u) ++index;
    if (kUnits[index] == '\0') return false;
    shift = 10 * (index + 1);
    const std::string rest = unit.substr(1);
    if (!(rest.empty() || rest == "B" || rest == "iB")) return false;
  }
  std::uint64_t v = 0;
  // The limit is shifted down first so that shifting the number up loses no bits.
  if (!ParseUnsigned(text.substr(0, digits), UINT64_MAX >> shift, &v)) return false;
  *out = v << shift;
  return true;
}

bool ParseRate(const std::string& text, std::uint64_t* out) {
  std::string number = text;
  if (number.size() > 2 && number.compare(number.size() - 2, 2, "/s") == 0) {
    number.resize(number.size() - 2);
  }
  std::uint64_t v = 0;
  if (!ParseUnsigned(number, 1000000000u, &v) || v == 0) return false;
  *out = v;
  return true;
}

bool ParseMode(const std::string& text, std::int32_t* out) {
  if (text == "daily") {
    *out = 1;
  } else if (text == "monthly") {
    *out = 2;
  } else if (text == "none") {
    *out = 0;
  } else {
    return false;
  }
  return true;
}

bool ParseIpv4(const std::string& text, std::uint32_t* out) {
  in_addr a{};
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *out = a.s_addr;
  return true;
}

bool ParseHostPort(const std::string& text, std::string* host, std::uint16_t* port) {
  // The last colon splits the text, so any earlier ones stay in the host.
  const std::size_t colon = text.rfind(':');
  std::uint64_t p = 0;
  if (colon == std::string::npos || colon == 0 ||
      !ParseUnsigned(text.substr(colon + 1), 65535, &p) || p == 0) {
    return false;
  }
  *host = text.substr(0, colon);
  *port = static_cast<std::uint16_t>(p);
  return true;
}

}  // namespace qxlog
