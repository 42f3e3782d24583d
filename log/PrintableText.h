#pragma once
// Outside text (volume labels, USB descriptor strings, paths, values from a stick's files)
// made safe to show on a terminal or in a log: the one escaping rule of every place that
// prints such text, the log and the reports of dongle-monitor and featureset alike.

#include <string>
#include <string_view>

namespace talk_base {

// `text` with every control character written as \xNN (two lower-case hex digits), one per
// byte: C0 and DEL, the C1 controls U+0080-U+009F and stray bytes 0x80-0x9f outside valid
// UTF-8 (some terminals take them for C1), and the bidirectional controls U+200E, U+200F,
// U+202A-U+202E and U+2066-U+2069, which reorder the text around them. Everything else,
// invalid UTF-8 above 0x9f included, passes unchanged; no text can split a line, drive the
// terminal or reorder a line. With `escapeQuotes` a '"' becomes \" and a '\' becomes \\,
// for text shown between quotes.
std::string PrintableText(std::string_view text, bool escapeQuotes = false);

// The same, appended to `out`.
void AppendPrintableText(std::string& out, std::string_view text, bool escapeQuotes = false);

// PrintableText, and valid UTF-8 whatever comes in: every byte that is not part of a valid
// UTF-8 sequence is written as \xNN too, and so are the noncharacters U+FDD0-U+FDEF and
// U+xFFFE/U+xFFFF, which some D-Bus libraries refuse. For places that take nothing but
// UTF-8 (D-Bus strings: a notification's text, a unit's description).
std::string ValidUtf8Text(std::string_view text);

}  // namespace talk_base
