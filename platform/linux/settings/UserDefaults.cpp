#include "platform/linux/settings/UserDefaults.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/PathNames.h"
#include "platform/linux/base/WholeFile.h"

namespace platform::linux_impl {

bool propertyAsBool(const PropertyValue& value) {
  if (auto b = std::get_if<bool>(&value)) return *b;
  if (auto i = std::get_if<int64_t>(&value)) return *i != 0;
  if (auto d = std::get_if<double>(&value)) return *d != 0.0;
  const std::string& s = std::get<std::string>(value);
  if (strcasecmp(s.c_str(), "YES") == 0 || strcasecmp(s.c_str(), "true") == 0) return true;
  // A text that starts with a number is read as that number.
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  return strtod(s.c_str(), nullptr) != 0.0;
}

LinuxUserDefaults::LinuxUserDefaults(std::string path, SystemLog& log)
    : m_path(std::move(path)), m_log(log) {}

PlistPtr LinuxUserDefaults::loadFromDisk() {
  std::string error;
  auto bytes = readWholeFile(m_path, error);
  m_unreadable = !bytes && errno != ENOENT;
  if (!bytes) {
    if (m_unreadable) m_log.Log(LogSeverity::kWarning, "Cannot read preferences " + error);
    return PlistPtr(plist_new_dict());
  }
  PlistPtr root = parsePropertyList(*bytes);
  if (root && plist_get_node_type(root.get()) == PLIST_DICT) return root;
  // Never overwrite a file we cannot read: keep it for whoever wants to look at it.
  // An earlier corrupt file already aside is kept too: the first free of <name>.corrupt,
  // <name>.corrupt.1, ...
  std::string aside = m_path + ".corrupt";
  int moved = -1;
  for (int n = 1; n <= 1000; ++n) {
    moved = renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (moved == 0 || errno != EEXIST) break;
    aside = m_path + ".corrupt." + std::to_string(n);
  }
  if (moved == 0) {
    m_log.Log(LogSeverity::kWarning, "Preferences file " + m_path + " is not a property list; moved aside to " + aside);
  } else {
    m_log.Log(LogSeverity::kWarning, "Preferences file " + m_path + " is not a property list and could not be moved aside: " +
                strerror(errno));
  }
  return PlistPtr(plist_new_dict());
}

void LinuxUserDefaults::ensureLoaded() {
  if (!m_domain) m_domain = loadFromDisk();
}

std::optional<PropertyValue> LinuxUserDefaults::objectForKey(const std::string& key) {
  ensureLoaded();
  return toPropertyValue(plist_dict_get_item(m_domain.get(), key.c_str()));
}

bool LinuxUserDefaults::boolForKey(const std::string& key) {
  auto value = objectForKey(key);
  return value && propertyAsBool(*value);
}

void LinuxUserDefaults::set(const std::string& key, const PropertyValue& value) {
  ensureLoaded();
  plist_dict_set_item(m_domain.get(), key.c_str(), newPlistNode(value));
  m_pending[key] = value;
}

void LinuxUserDefaults::setBool(bool value, const std::string& key) { set(key, value); }
void LinuxUserDefaults::setValue(const std::string& value, const std::string& key) { set(key, value); }
void LinuxUserDefaults::setInteger(int64_t value, const std::string& key) { set(key, value); }

bool LinuxUserDefaults::synchronize() {
  // Start from the file as it is now, so keys that another program wrote since we read it
  // survive; then lay our own changes over it.
  PlistPtr merged = loadFromDisk();
  // When the file already holds every pending value (the same dongle plugged in again at
  // the same place), there is nothing to write: skip the disk write on the way to a launch.
  bool changed = false;
  for (const auto& [key, value] : m_pending) {
    if (toPropertyValue(plist_dict_get_item(merged.get(), key.c_str())) != value) changed = true;
    plist_dict_set_item(merged.get(), key.c_str(), newPlistNode(value));
  }
  m_domain = std::move(merged);
  if (m_unreadable) {
    // Writing now would replace a file whose keys we could not read.
    m_log.Log(LogSeverity::kWarning, "Cannot write preferences " + m_path + ": the file exists but cannot be read; left as it is");
    return false;
  }
  if (!changed) {
    m_pending.clear();
    return true;
  }
  const std::string folder = parentFolder(m_path);
  if (!folder.empty()) {
    // The Preferences folder may not exist yet on a fresh account.
    std::string partial;
    for (size_t pos = 1; pos != std::string::npos;) {
      pos = folder.find('/', pos);
      partial = folder.substr(0, pos);
      mkdir(partial.c_str(), 0700);
      if (pos != std::string::npos) ++pos;
    }
  }
  std::string error;
  if (!m_writer.replace(m_path, toXml(m_domain.get()), error)) {
    m_log.Log(LogSeverity::kWarning, "Cannot write preferences " + error);
    return false;
  }
  m_pending.clear();
  return true;
}

}  // namespace platform::linux_impl
