// How received payloads are shown: text only when no byte can act on a
// terminal or start a line, hex otherwise; JSON escapes; and the split of a
// long datagram into file entries that give its payload back whole.
#include "render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Feeds small hand-made payloads to the rendering functions and compares the results with literal
// strings, or joins the pieces of a split datagram again and compares them with the payload. The
// tests share no state: they wrap their payload in a View, whose datagram points into the View's
// own string, or pass string bytes directly through U. U copies nothing, so its string must
// outlive the use of the pointer. The tests of long datagrams first check a piece's mark, then
// strip it, decode the rest and append it, so that lost, repeated or reordered bytes show up in
// the final comparison.
const std::uint8_t* U(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// A datagram view over `payload` stamped 2025-03-09 14:05:09.
struct View {
  // The datagram points into the member copy and not into p, because tests pass temporaries such
  // as std::string(100, 'a') that are gone after the declaration. Copying a View would leave the
  // copy's datagram pointing into the original's string.
  explicit View(const std::string& p) : payload(p) {
    d.stamp = stamp;
    d.payload = U(payload);
    d.payloadSize = payload.size();
  }
  // 19 characters and the terminating zero; the head lengths computed further down count on the
  // 19.
  const char stamp[20] = "2025-03-09 14:05:09";
  std::string payload;
  qxlog::Datagram d;
};

TEST(RenderTest, ShowsTextOnlyWhenEveryByteIsHarmless) {
  struct Row {
    const char* what;
    // A literal converted to std::string ends at its first zero byte, so a payload that holds one
    // needs its length given, as in the row with 3.
    std::string payload;
    bool text;
  };
  // Some literals are split in two because a hex escape takes in as many hex digits as follow:
  // "\x9fe" would be one escape, not 0x9f and the letter e. The refused sequences sit just outside
  // what UTF-8 allows: c0 af and e0 80 af would both decode to the slash 0x2f, ed a0 80 to U+D800,
  // and f4 90 80 80 to U+110000, one past the last code point.
  const Row rows[] = {
      {"plain ASCII", "started 4 workers", true},
      {"a TAB", "key\tvalue", true},
      {"two-, three- and four-byte UTF-8",
       "gr\xc3\xb6\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       true},
      {"U+00A0, the first code point after the C1 controls", "\xc2\xa0", true},
      {"U+10FFFF, the last code point", "\xf4\x8f\xbf\xbf", true},
      {"a line feed that would forge a line", "ok\n2025-01-01 00:00:00 forged", false},
      {"a carriage return", "ok\rover", false},
      {"an escape sequence", "\x1b[31mred", false},
      {"DEL", "a\x7f", false},
      {"a zero byte", std::string("a\0b", 3), false},
      {"the C1 control CSI in UTF-8",
       "\xc2\x9b"
       "31m",
       false},
      {"a lone continuation byte", "a\x80", false},
      {"a cut sequence at the end", "a\xe2\x82", false},
      {"an overlong slash", "\xc0\xaf", false},
      {"an overlong three-byte form", "\xe0\x80\xaf", false},
      {"a UTF-16 surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"Latin-1, not UTF-8", "caf\xe9", false},
      {"text that starts like the hex marker", "[hex] 41", false},
      {"the marker's start without its space", "[hex]", false},
      {"a bracket that is not the marker", "[he] x", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(qxlog::ShowsAsText(U(row.payload), row.payload.size()), row.text) << row.what;
  }
  EXPECT_FALSE(qxlog::IsText(U(std::string()), 0)) << "an empty payload is no text";
}

TEST(RenderTest, WritesLinesAndJson) {
  // Quotes, a TAB and a backslash go into the plain line as they are, while the JSON form has to
  // escape each of them.
  const View text("say \"hi\"\t\\ok");
  std::string line;
  qxlog::AppendLine(&line, text.d, "127.0.0.1:5140");
  EXPECT_EQ(line, "2025-03-09 14:05:09 127.0.0.1:5140 say \"hi\"\t\\ok");
  std::string json;
  // An offset of -1 leaves the offset member out; 1234 further down writes it as the first member.
  qxlog::AppendJsonLine(&json, text.d, "127.0.0.1:5140", -1);
  EXPECT_EQ(json,
            "{\"stamp\":\"2025-03-09 14:05:09\",\"from\":\"127.0.0.1:5140\","
            "\"text\":\"say \\\"hi\\\"\\t\\\\ok\"}");

  const View bytes(std::string("\x00\x0a\xff", 3));
  // Both functions append to the string they get, so it is emptied before it is used again. With
  // an empty sender the line has no second space and the JSON no "from" member.
  line.clear();
  qxlog::AppendLine(&line, bytes.d, "");
  EXPECT_EQ(line, "2025-03-09 14:05:09 [hex] 00 0a ff");
  json.clear();
  qxlog::AppendJsonLine(&json, bytes.d, "", 1234);
  EXPECT_EQ(json, "{\"offset\":1234,\"stamp\":\"2025-03-09 14:05:09\",\"hex\":\"000aff\"}");

  // JSON needs no marker: the text member says what it is.
  const View marker("[hex] 41");
  json.clear();
  qxlog::AppendJsonLine(&json, marker.d, "", -1);
  EXPECT_EQ(json, "{\"stamp\":\"2025-03-09 14:05:09\",\"text\":\"[hex] 41\"}");
}

TEST(RenderTest, SplitsTextBetweenUtf8Sequences) {
  struct Row {
    const char* what;
    std::string text;
    std::size_t max;
    std::size_t cut;
  };
  // A cut steps back while the byte after it would be a continuation byte: with "abc", c3 b6 and a
  // limit of 4, the byte at 4 is b6, so the cut moves to 3. Two cases keep the limit instead. A
  // long run of continuation bytes has no sequence start near enough, and a sequence at the very
  // start would give a cut of 0, an empty piece with which a splitting loop would never advance.
  const Row rows[] = {
      {"short enough", "abc", 3, 3},
      {"ASCII", "abcdef", 4, 4},
      {"before a two-byte sequence it would halve", "abc\xc3\xb6", 4, 3},
      {"after a whole two-byte sequence", "ab\xc3\xb6x", 4, 4},
      {"before a three-byte sequence", "a\xe2\x82\xac", 2, 1},
      {"before a four-byte sequence that ends past the limit", "a\xf0\x9f\x98\x80", 4, 1},
      {"no UTF-8: a run of continuation bytes", "a\x80\x80\x80\x80\x80", 5, 5},
      {"a sequence at the very start is not split off empty", "\xe2\x82\xac", 2, 2},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(qxlog::TextSplitPoint(row.text.data(), row.text.size(), row.max), row.cut)
        << row.what;
  }
}

TEST(RenderTest, FileEntriesOfALongDatagramGiveItsPayloadBack) {
  // A whole entry when it fits exactly.
  const std::string from = "127.0.0.1:40000";
  // Stamp, space, sender, space: 19 + 1 + 15 + 1 = 36 characters before the payload of an entry
  // that is not split.
  const std::size_t head = 19 + 1 + from.size() + 1;
  std::vector<std::string> entries;
  const View fits(std::string(100, 'a'));
  qxlog::BuildFileEntries(fits.d, from, head + 100, &entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], "2025-03-09 14:05:09 " + from + " " + std::string(100, 'a'));

  // One byte more: two pieces, each marked, none over the limit.
  qxlog::BuildFileEntries(fits.d, from, head + 99, &entries);
  // The vector still held the entry of the call before, so a size of 2 also shows that
  // BuildFileEntries replaces the contents rather than adding to them.
  ASSERT_EQ(entries.size(), 2u);
  // The mark stands directly after the sender, and its 6 characters "[1/2] " take the place of the
  // single space. The head grows from 36 to 41, which leaves 94 of the 135 characters for each
  // piece.
  EXPECT_EQ(entries[0].substr(0, 19 + 1 + from.size() + 6),
            "2025-03-09 14:05:09 " + from + "[1/2] ");
  EXPECT_EQ(entries[1].substr(0, 19 + 1 + from.size() + 6),
            "2025-03-09 14:05:09 " + from + "[2/2] ");

  // Long text with three-byte sequences, and bytes shown as hex, at the
  // file logger's limit: every piece fits and the pieces add up.
  std::string euros;
  for (int i = 0; i < 2722; ++i) euros += "\xe2\x82\xac";
  // With the 24 bytes that precede a payload in a datagram, 8168 makes 8192, the largest datagram.
  // The values repeat after 251 bytes and include zeros and line feeds, so the payload can't be
  // shown as text.
  std::string binary(8168, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i % 251);
  struct Row {
    const char* what;
    std::string payload;
    bool hex;
    std::size_t pieces;
  };
  // A limit of 4087 less a head of 41 leaves 4046 characters. Text fits 1348 whole euro signs,
  // 4044 bytes, so 8166 bytes need three pieces. Hex loses 6 more to the marker, and 4040
  // characters hold 1347 groups of two digits with spaces between them, so 8168 bytes need seven.
  const Row rows[] = {
      {"8,166 bytes of euro signs", euros, false, 3},
      {"8,168 bytes shown as hex", binary, true, 7},
  };
  for (const Row& row : rows) {
    const View v(row.payload);
    qxlog::BuildFileEntries(v.d, from, 4087, &entries);
    EXPECT_EQ(entries.size(), row.pieces) << row.what;
    std::string joined;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::string mark = "2025-03-09 14:05:09 " + from + "[" + std::to_string(k + 1) + "/" +
                               std::to_string(entries.size()) + "] ";
      // Must stop the test on a mismatch: substr below throws when an entry is shorter than its
      // mark.
      ASSERT_EQ(entries[k].compare(0, mark.size(), mark), 0) << row.what << " piece " << k;
      EXPECT_LE(entries[k].size(), 4087u) << row.what << " piece " << k;
      std::string part = entries[k].substr(mark.size());
      if (row.hex) {
        ASSERT_EQ(part.compare(0, 6, "[hex] "), 0) << row.what << " piece " << k;
        // Starts after the 6 characters of the marker and steps over two digits and a space; the
        // last group has no space after it.
        for (std::size_t i = 6; i < part.size(); i += 3) {
          joined.push_back(static_cast<char>(std::stoi(part.substr(i, 2), nullptr, 16)));
        }
      } else {
        EXPECT_TRUE(qxlog::IsText(U(part), part.size())) << row.what << ": no sequence cut";
        joined += part;
      }
    }
    EXPECT_EQ(joined, row.payload) << row.what;
  }

  // With more than nine pieces the marks grow a digit and still fit.
  const View many(std::string(2000, 'm'));
  // Even 119 characters a piece, the room beside a 41-character head, would need 17 pieces. The
  // total therefore has two digits and the head takes 42 or 43 characters, which the split must
  // allow for.
  qxlog::BuildFileEntries(many.d, from, 160, &entries);
  EXPECT_GT(entries.size(), 9u);
  for (const std::string& e : entries) EXPECT_LE(e.size(), 160u) << e;
}

// The payload bytes a piece of a file entry stands for: its text, or the
// bytes of its hex groups after the marker. False when hex is malformed.
bool Unshow(const std::string& shown, std::string* bytes) {
  if (shown.compare(0, 6, "[hex] ") != 0) {
    *bytes += shown;
    return true;
  }
  for (std::size_t i = 6; i < shown.size(); i += 3) {
    const std::string group = shown.substr(i, 2);
    // Checked before std::stoi, which would also take a single digit, a leading space or a sign.
    // The character after a group has to be a space unless the group ends the piece.
    if (group.size() != 2 || group.find_first_not_of("0123456789abcdef") != std::string::npos ||
        (i + 2 < shown.size() && shown[i + 2] != ' ')) {
      return false;
    }
    bytes->push_back(static_cast<char>(std::stoi(group, nullptr, 16)));
  }
  return true;
}

TEST(RenderTest, APieceThatStartsLikeTheHexMarkerIsShownAsHex) {
  // "STAMP FROM[k/n] " takes 41 characters for fewer than ten pieces, so an
  // entry of 141 characters leaves 100 for each piece.
  const std::string from = "127.0.0.1:40000";
  struct Row {
    const char* what;
    std::string payload;
    std::size_t maxEntry;
  };
  // 98 letters and a two-byte character fill the 100 bytes of the first piece exactly, so the
  // second begins with the marker.
  std::string twoByteBefore(98, 'a');
  twoByteBefore += "\xc3\xb6[hex] 41";
  std::string markers = "x";
  for (int i = 0; i < 40; ++i) markers += "[hex] 0a ";
  // In the last row the first piece ends in "[h" and the second starts with "ex] 41", so no piece
  // looks like hex. Its 106 bytes are one more than the 105 an undivided entry could hold. In the
  // row with a limit of 60, a 43-character head leaves 17 characters: 17 bytes of text, but only 4
  // bytes as hex, so the number of pieces depends on which ones turn to hex.
  const Row rows[] = {
      {"the marker right at the second piece", std::string(100, 'a') + "[hex] 41 42", 141},
      {"the marker after a character kept whole", twoByteBefore, 141},
      {"the marker at the third piece, text after it",
       std::string(200, 'a') + "[hex] 41 42" + std::string(150, 'z'), 141},
      {"markers all along, in small pieces", markers, 60},
      {"the marker cut by the split", std::string(98, 'a') + "[hex] 41", 141},
  };
  for (const Row& row : rows) {
    const View v(row.payload);
    // The payload as a whole passes as text, so any hex seen below was chosen for a single piece.
    ASSERT_TRUE(qxlog::ShowsAsText(v.d.payload, v.d.payloadSize)) << row.what;
    std::vector<std::string> entries;
    qxlog::BuildFileEntries(v.d, from, row.maxEntry, &entries);
    ASSERT_GT(entries.size(), 1u) << row.what;
    std::string joined;
    bool sawHex = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::string mark = "2025-03-09 14:05:09 " + from + "[" + std::to_string(k + 1) + "/" +
                               std::to_string(entries.size()) + "] ";
      ASSERT_EQ(entries[k].compare(0, mark.size(), mark), 0) << row.what << " piece " << k;
      EXPECT_LE(entries[k].size(), row.maxEntry) << row.what << " piece " << k;
      const std::string part = entries[k].substr(mark.size());
      if (part.compare(0, 6, "[hex] ") == 0) sawHex = true;
      ASSERT_TRUE(Unshow(part, &joined)) << row.what << " piece " << k << ": " << part;
    }
    EXPECT_EQ(joined, row.payload) << row.what;
    // The one row without hex is found by its description; rewording it there means changing it
    // here too.
    EXPECT_EQ(sawHex, std::string(row.what) != "the marker cut by the split") << row.what;
  }
}

}  // namespace
