// How qxlog shows payloads that came from outside: as text when every byte
// is harmless to print, else as hex. Nothing here does I/O.
//
// Text means printable ASCII, TAB, and well-formed UTF-8 of code points from
// U+00A0 on; so no control character (line feed, escape, C1 controls) ever
// reaches a terminal or a log line. A payload shown as hex starts with the
// marker "[hex] "; a text payload that itself starts with "[hex]" is shown as
// hex too, so the marker never misleads.
#ifndef QXLOG_RENDER_H
#define QXLOG_RENDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datagram.h"

namespace qxlog {

// Whether `size` bytes read as text in the sense above (and are not empty).
bool IsText(const std::uint8_t* data, std::size_t size);
// Whether the payload is shown as text (IsText, and no leading "[hex]").
bool ShowsAsText(const std::uint8_t* data, std::size_t size);

// Appends the payload as it is shown on a line: the text, or "[hex] " and
// two lower-case hex digits per byte separated by single spaces.
void AppendPayload(std::string* out, const std::uint8_t* data, std::size_t size);

// Appends the JSON member for the payload: "text":"..." (with \" \\ \t
// escapes) or "hex":"..." (two digits a byte, no spaces).
void AppendJsonPayload(std::string* out, const std::uint8_t* data, std::size_t size);

// Appends `text` (already known to be text, or our own) as a JSON string.
void AppendJsonString(std::string* out, const char* text, std::size_t size);

// The largest split point of `size` bytes no greater than `max` that does
// not fall inside a UTF-8 sequence. Bytes that are no UTF-8 are split at
// `max`. Answers `size` when it is not greater than `max`.
std::size_t TextSplitPoint(const char* data, std::size_t size, std::size_t max);

// The texts of the file entries for one received datagram: "STAMP FROM
// PAYLOAD", where FROM is the sender's "a.b.c.d:port". An entry longer than
// `maxEntry` characters is split into several, FROM then carrying "[k/n]"
// and each piece a part of the payload (whole UTF-8 sequences or whole hex
// groups, each hex piece again marked). Each piece is shown by the rule of a
// whole payload: a piece of text that starts with "[hex]" is shown as hex.
// `out` is resized; its strings are reused.
void BuildFileEntries(const Datagram& datagram, const std::string& from, std::size_t maxEntry,
                      std::vector<std::string>* out);

// "STAMP FROM PAYLOAD" on one line (FROM left out when empty), no line end.
void AppendLine(std::string* out, const Datagram& datagram, const std::string& from);
// {"stamp":"...","from":"...",<payload member>} (from left out when empty,
// "offset":N put first when `offset` is not negative), no line end.
void AppendJsonLine(std::string* out, const Datagram& datagram, const std::string& from,
                    long long offset);

}  // namespace qxlog

#endif  // QXLOG_RENDER_H
