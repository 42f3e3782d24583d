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

}  // namespace talk_base
