#pragma once
// Helpers shared by the configuration tests: a text dump of a tree and a log capture.

#include <string>
#include <vector>

#include "common/QXObj.h"
#include "log/logging.h"

namespace config_test {

using ConfigMap = Map<std::string, QXObj>;

// One entry per line, nested maps indented by two blanks per level, strings quoted.
inline void Dump(const ConfigMap& map, const std::string& indent, std::string* out) {
  for (const auto& [key, value] : map) {
    if (value.GetType() == QXObj::TYPE_MAP) {
      *out += indent + key + " {\n";
      Dump(*value.GetMap(), indent + "  ", out);
      *out += indent + "}\n";
    } else if (value.GetType() == QXObj::TYPE_STRING) {
      *out += indent + key + " = \"" + value.ToString() + "\"\n";
    } else {
      *out += indent + key + " : kind " + std::to_string(value.GetType()) + "\n";
    }
  }
}

inline std::string Dump(const ConfigMap& map) {
  std::string out;
  Dump(map, "", &out);
  return out;
}

// Lets Error lines through to a sink (with their context prefix) for the lifetime of the
// object, and restores the shipped thresholds afterwards.
class LogCapture : public talk_base::LogSink {
 public:
  LogCapture()
      : m_min(talk_base::GetMinSeverity()), m_context(talk_base::GetContextSeverity()) {
    talk_base::SetMinSeverity(talk_base::Error);
    talk_base::SetContextSeverity(talk_base::Warning);
    talk_base::AddLogSink(this, talk_base::Error);
  }
  ~LogCapture() override {
    talk_base::RemoveLogSink(this);
    talk_base::SetMinSeverity(m_min);
    talk_base::SetContextSeverity(m_context);
  }
  int Write(const void* data, std::size_t length, std::size_t* written, int*) override {
    text.append(static_cast<const char*>(data), length);
    if (written) *written = length;
    return talk_base::kLogSinkSuccess;
  }

  std::string text;

 private:
  int m_min;
  int m_context;
};

}  // namespace config_test
