/*
 * Fills the placeholders of a log format from a list of arguments, taken strictly in order. The
 * placeholder, not the argument's type, picks the rendering, so a mismatched pair still gives
 * text.
 */
#include "monitor/LogFormat.h"

#include <vector>

std::string LogArg::AsObject() const {
  if (const auto* text = std::get_if<std::optional<std::string>>(&m_value)) {
    return text->has_value() ? **text : std::string("(null)");
  }
  return std::to_string(std::get<int64_t>(m_value));
}

std::string LogArg::AsNumber() const {
  if (const auto* number = std::get_if<int64_t>(&m_value)) return std::to_string(*number);
  // A text given for "%d": its leading number, as the text's own integer reading gives.
  const auto& text = std::get<std::optional<std::string>>(m_value);
  if (!text) return "0";
  try {
    // "12abc" gives 12; text without a leading number, or with one beyond 64 bits, throws and ends
    // as "0".
    return std::to_string(std::stoll(*text));
  } catch (...) {
    return "0";
  }
}

std::string FormatLogLine(const std::string& format, std::initializer_list<LogArg> args) {
  std::string line;
  line.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A "%" at the very end has no specifier after it and is kept as it is.
    if (c != '%' || i + 1 == format.size()) {
      line += c;
      continue;
    }
    const char spec = format[++i];
    if (spec == '%') {
      line += '%';
    } else if (spec == '@' || spec == 'd') {
      // A placeholder without an argument left writes nothing, and surplus arguments are ignored.
      if (next != args.end()) {
        line += spec == '@' ? next->AsObject() : next->AsNumber();
        ++next;
      }
    } else {
      // Not a placeholder this formatter knows: keep it as written.
      line += '%';
      line += spec;
    }
  }
  return line;
}
