#pragma once
// The monitor's user defaults: one XML property list per domain in the Preferences folder.

#include <map>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/settings/PropertyLists.h"

namespace platform::linux_impl {

// The platform's boolean reading of a stored value (see UserDefaults::boolForKey).
bool propertyAsBool(const PropertyValue& value);

class LinuxUserDefaults : public UserDefaults {
 public:
  // `path` is "<Preferences folder>/<identifier>.plist"; `log` receives the one line that
  // says a corrupt file was moved aside.
  LinuxUserDefaults(std::string path, SystemLog& log);

  std::optional<PropertyValue> objectForKey(const std::string& key) override;
  bool boolForKey(const std::string& key) override;
  void setBool(bool value, const std::string& key) override;
  void setValue(const std::string& value, const std::string& key) override;
  void setInteger(int64_t value, const std::string& key) override;
  // Writes the domain atomically. On file systems that keep a rename behind the renamed
  // file's data (see AtomicFileWriter) the new file is in place at once and reaches the
  // disk at the next flushToDisk(), so the launch that follows does not wait for it.
  bool synchronize() override;
  // Brings what synchronize() wrote to the disk; the event loop calls it after each event.
  void flushToDisk() { m_writer.flush(); }

  const std::string& path() const { return m_path; }

 private:
  // The domain as stored on disk now; a corrupt file is moved aside first.
  PlistPtr loadFromDisk();
  void ensureLoaded();
  void set(const std::string& key, const PropertyValue& value);

  std::string m_path;
  SystemLog& m_log;
  PlistPtr m_domain;                 // what this process sees
  std::map<std::string, PropertyValue> m_pending;
  bool m_unreadable = false;         // the file exists but the last read of it failed
  AtomicFileWriter m_writer;
};

}  // namespace platform::linux_impl
