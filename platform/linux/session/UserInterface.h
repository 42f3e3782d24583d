#pragma once
// Alerts: a zenity dialog in a graphical session, else a log line.

#include <string>

#include "platform/Platform.h"

namespace platform::linux_impl {

class LinuxUserInterface : public UserInterface {
 public:
  explicit LinuxUserInterface(SystemLog& log);
  void runModalAlert(const std::string& message, const std::string& button) override;
  void presentError(const std::string& domain, int64_t code, const std::string& description) override;

 private:
  // The zenity program when a graphical session is there to show it, else empty.
  std::string dialogProgram() const;

  SystemLog& m_log;
};

}  // namespace platform::linux_impl
