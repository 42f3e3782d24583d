// Bytes as a property list, through both readers: the monitor's user-defaults file
// (<identifier>.plist, with its corrupt-file handling) and the bounded parser that the
// keyed-archive reader uses. A file is either read as a dictionary and left in place, or
// moved aside unchanged with one log line; nothing else may happen to it.

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "platform/archive/PropertyList.h"
#include "platform/linux/settings/PropertyLists.h"
#include "platform/linux/settings/UserDefaults.h"

namespace {

struct CountingLog : platform::SystemLog {
  int lines = 0;
  void NSLog(const std::string&) override { ++lines; }
};

// A private folder on tmpfs (one file write and rename per input), removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    m_path = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/fuzz-plist-XXXXXX");
    if (!mkdtemp(m_path.data())) std::abort();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

const std::string& Folder() {
  static const ScratchFolder folder;
  return folder.path();
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ReadUserDefaults(const std::string& bytes) {
  const std::string file = Folder() + "/com.example.monitor.plist";
  const std::string aside = file + ".corrupt";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  unlink(aside.c_str());

  CountingLog log;
  platform::linux_impl::LinuxUserDefaults defaults(file, log);
  (void)defaults.boolForKey("logToStdErr");
  (void)defaults.objectForKey("ActivationDrive");

  if (Exists(aside)) {
    if (Exists(file) || log.lines != 1 || ReadAll(aside) != bytes) std::abort();
  } else {
    if (log.lines != 0 || ReadAll(file) != bytes) std::abort();
    // Every value the file holds reads as a property value or as absent. (Keys are not
    // fetched: the readers only look values up by key.)
    auto root = platform::linux_impl::readDictionaryFile(file);
    if (!root) std::abort();
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root.get(), &it);
    for (int i = 0; i < 64; ++i) {
      plist_t value = nullptr;
      plist_dict_next_item(root.get(), it, nullptr, &value);
      if (!value) break;
      if (auto property = platform::linux_impl::toPropertyValue(value)) {
        (void)platform::linux_impl::propertyAsBool(*property);
      }
    }
    free(it);
  }
}

void ReadBounded(std::span<const uint8_t> bytes) {
  std::string error;
  auto root = platform::archive::ParsePropertyList(bytes, error);
  if (!root) {
    if (error.empty()) std::abort();  // a refusal must say why
    return;
  }
  // What was accepted writes out and reads back within the same bounds.
  const std::vector<uint8_t> binary = platform::archive::ToBinaryPropertyList(root.get());
  std::string again;
  (void)platform::archive::ParsePropertyList(binary, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadUserDefaults(std::string(reinterpret_cast<const char*>(data), size));
  ReadBounded(std::span<const uint8_t>(data, size));
  return 0;
}
