#pragma once
// Formatting of the monitor's log lines. The lines are written with Cocoa-style format
// strings: "%@" takes a text (an absent text prints "(null)", as Cocoa does), "%d" a
// number, "%%" a percent sign.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

class LogArg {
 public:
  LogArg(const char* text) : m_value(std::optional<std::string>(text)) {}
  LogArg(const std::string& text) : m_value(std::optional<std::string>(text)) {}
  LogArg(const std::optional<std::string>& text) : m_value(text) {}
  LogArg(std::nullopt_t) : m_value(std::optional<std::string>()) {}
  LogArg(int value) : m_value(static_cast<int64_t>(value)) {}
  LogArg(int64_t value) : m_value(value) {}
  LogArg(bool value) : m_value(static_cast<int64_t>(value ? 1 : 0)) {}

  // The argument as "%@" renders it.
  std::string AsObject() const;
  // The argument as "%d" renders it.
  std::string AsNumber() const;

 private:
  std::variant<std::optional<std::string>, int64_t> m_value;
};

// Substitutes the arguments, in order, for the format's placeholders. A placeholder
// without an argument prints nothing; surplus arguments are ignored.
std::string FormatLogLine(const std::string& format, std::initializer_list<LogArg> args = {});
