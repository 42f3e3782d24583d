#pragma once
// Scriptable stand-ins for every platform service, for tests. Volumes, Wi-Fi, defaults,
// alerts, launches, log lines and pauses are in memory and recorded; files and bundles
// are real, under a temporary folder that the fake creates and removes, so copy logic is
// tested against a real file system.
//
// Bundles use the macOS layout: the version of bundle X.app is CFBundleVersion in
// X.app/Contents/Info.plist (an XML property list, written by `WriteBundle`).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/fake/FakeSession.h"

namespace platform::fake {

class FakeVolumes : public VolumeNotifications, public MountedVolumes {
 public:
  void addObserver(Handler onMount, Handler onUnmount) override;
  std::vector<MountedVolume> mountedVolumes() override;
  std::optional<std::string> labelSource(const std::string& path) override {
    auto it = labelSources.find(path);
    return it == labelSources.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // Label sources by volume path, as a test sets them.
  std::map<std::string, std::string> labelSources;
  std::optional<std::string> otherUserOf(const std::string& path) override {
    auto it = otherUsers.find(path);
    return it == otherUsers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // The volumes mounted for another user (path -> that user), as a test sets them.
  std::map<std::string, std::string> otherUsers;
  // The seats of the volumes Mount() mounts (path -> seat); none for a path not listed.
  std::map<std::string, std::string> seats;

  // Adds the volume to the mounted list and posts the mount notification.
  void Mount(const std::string& name, const std::string& path, bool removable = true,
             uint64_t capacity = 1u << 30);
  // Removes the volume mounted at `path` and posts the unmount notification with the name
  // it was mounted with.
  void Unmount(const std::string& path);
  // Adds a volume to the mounted list without a notification (volumes present at start);
  // its absent values stand for values that cannot be read.
  void AddMounted(MountedVolume volume);
  bool HasObservers() const { return static_cast<bool>(m_onMount); }

 private:
  Handler m_onMount;
  Handler m_onUnmount;
  std::vector<MountedVolume> m_mounted;
};

class FakeWifi : public WifiInfo {
 public:
  bool hasInterface() override {
    ++calls;
    return present;
  }
  bool present = true;
  int calls = 0;
};

class FakeUserDefaults : public UserDefaults {
 public:
  std::optional<PropertyValue> objectForKey(const std::string& key) override;
  bool boolForKey(const std::string& key) override;
  void setBool(bool value, const std::string& key) override { values[key] = value; }
  void setValue(const std::string& value, const std::string& key) override { values[key] = value; }
  void setInteger(int64_t value, const std::string& key) override { values[key] = value; }
  bool synchronize() override;

  std::map<std::string, PropertyValue> values;
  // The domain as it stood at each synchronize.
  std::vector<std::map<std::string, PropertyValue>> synchronized;
};

class FakePropertyLists : public PropertyListWriter {
 public:
  bool writeToFile(const PropertyDictionary& dict, const std::string& path) override;
  // Every write, in order.
  std::vector<std::pair<std::string, PropertyDictionary>> writes;
  bool succeed = true;
};

class FakeSearchPaths : public SearchPaths {
 public:
  std::string userPreferencesDirectory() override { return preferences; }
  std::string applicationSupportDirectory() override { return applicationSupport; }
  std::string applicationsDirectory() override { return applications; }
  std::string preferences;
  std::string applicationSupport;
  std::string applications;
};

// Real file operations (std::filesystem), with a failure that can be scripted.
class FakeFileManager : public FileManager {
 public:
  bool fileExistsAtPath(const std::string& path) override;
  bool createDirectoryAtPath(const std::string& path, std::string& error) override;
  bool removeItemAtPath(const std::string& path, std::string& error) override;
  bool copyItemAtPath(const std::string& src, const std::string& dst, std::string& error) override;
  // The same, telling `observer` about each entry (its whole data at once) and letting it
  // refuse one.
  bool copyItemAtPath(const std::string& src, const std::string& dst, CopyObserver& observer,
                      std::string& error) override;
  // As the two above, for a path below `volume` (an empty result when it is not).
  bool fileExistsOnVolume(const std::string& volume, const std::string& path) override;
  bool copyItemFromVolume(const std::string& volume, const std::string& src, const std::string& dst,
                          CopyObserver* observer, std::string& error) override;
  bool replaceItemAtPath(const std::string& dst, const std::string& src,
                         std::string& error) override;
  std::string temporaryPathIn(const std::string& folder, const std::string& prefix) override;
  bool removeTemporaryItemsIn(const std::string& folder, const std::string& prefix,
                              std::string& error) override;

  // When set, a copy fails with "Input/output error" after copying this many files, the
  // way a dongle pulled out mid-copy does; the half-made copy is left behind.
  std::optional<int> copyFailsAfterFiles;
  int copies = 0;
  int observedCopies = 0;  // of those, the copies with an observer
  int removes = 0;
  // The paths looked at or copied from without naming their volume (fileExistsAtPath,
  // copyItemAtPath), so a test can tell that nothing of a dongle is read that way.
  std::vector<std::string> unconfined;

 private:
  bool Copy(const std::string& src, const std::string& dst, CopyObserver* observer, std::string& error);
};

class FakeBundles : public Bundles {
 public:
  std::optional<std::string> bundleVersion(const std::string& path) override;
  std::optional<std::string> bundleVersionOnVolume(const std::string& volume, const std::string& path) override;
  std::optional<std::string> bundleIdentifier(const std::string& path) override;
  std::vector<std::string> unconfined;  // paths read by bundleVersion and bundleIdentifier
};

class FakeMainBundle : public MainBundle {
 public:
  std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) override;
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                             const std::string& directory) override;
  std::map<std::string, std::string> infoDictionary;
  // The bundle's resources folder (a real folder).
  std::string resourcesDirectory;
};

class FakeWorkspace : public Workspace {
 public:
  struct Launch {
    std::string bundlePath;
    std::vector<std::string> arguments;
  };
  // The first of `running` that lies in the bundle.
  std::optional<RunningApplication> runningInstance(const std::string& bundleName) override;
  // Succeeds when the bundle folder exists (and `failLaunches` is false).
  bool launchApplication(const std::string& bundlePath,
                         const std::vector<std::string>& arguments) override;

  std::vector<RunningApplication> running;
  std::vector<Launch> launches;
  bool failLaunches = false;
};

class FakeUserInterface : public UserInterface {
 public:
  struct Alert {
    std::string message;
    std::string button;
  };
  struct Error {
    std::string domain;
    int64_t code;
    std::string description;
  };
  void runModalAlert(const std::string& message, const std::string& button) override {
    alerts.push_back({message, button});
  }
  void presentError(const std::string& domain, int64_t code,
                    const std::string& description) override {
    errors.push_back({domain, code, description});
  }
  std::vector<Alert> alerts;
  std::vector<Error> errors;
};

class FakeSystemLog : public SystemLog {
 public:
  void NSLog(const std::string& message) override { Log(LogSeverity::kInfo, message); }
  void Log(LogSeverity severity, const std::string& message) override {
    lines.push_back(message);
    severities.push_back(severity);
  }
  void Event(LogSeverity severity, const std::string& message, const LogEvent& event) override {
    Log(severity, message);
    events.push_back({lines.size() - 1, event});
  }
  bool KeepsEvents() const override { return keepsEvents; }
  std::vector<std::string> lines;
  // The severity of each line of `lines`.
  std::vector<LogSeverity> severities;
  // Each event with the position of its line in `lines`.
  struct RecordedEvent {
    size_t line;
    LogEvent event;
  };
  std::vector<RecordedEvent> events;
  // Whether the log asks for the facts that cost a look at the disk, as the journal does.
  bool keepsEvents = true;
};

class FakeClock : public Clock {
 public:
  void sleep(unsigned seconds) override { sleeps.push_back(seconds); }
  // Each reading is `step` later than the one before.
  uint64_t monotonicMicroseconds() override { return now += step; }
  std::vector<unsigned> sleeps;
  uint64_t now = 0;
  uint64_t step = 0;
};

class FakeInstanceLock : public InstanceLock {
 public:
  LockState lockState() override {
    ++looks;
    return state;
  }
  LockState state;
  int looks = 0;
};

// Signed bundles: no keys pinned unless a test sets `settingsValue`; verdicts by bundle path
// (refused "not signed" when none is set); a copy check that refuses the entries named in
// `copyProblems`; the records of workspace copies in memory.
class FakeBundleTrust : public BundleTrust {
 public:
  TrustSettings settings() override {
    ++settingsReads;
    return settingsValue;
  }
  SignatureCheck checkSignature(const std::string& bundlePath, const TrustSettings& settings) override;
  SignatureCheck checkSignatureOnVolume(const std::string& volume, const std::string& bundlePath,
                                        const TrustSettings& settings) override;
  std::unique_ptr<CopyCheck> copyCheck(const SignatureCheck& accepted, const std::string& copyPath) override;
  std::optional<std::string> recordedDigest(const std::string& bundlePath) override {
    auto found = records.find(bundlePath);
    return found == records.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  bool recordDigest(const std::string& bundlePath, const std::optional<std::string>& digest,
                    std::string& error) override;

  // Pins one key (the settings are then enforced).
  void PinKey();
  // An accepted verdict for `bundlePath` with the list digest `digest`.
  void Accept(const std::string& bundlePath, const std::string& digest);

  TrustSettings settingsValue;
  int settingsReads = 0;
  std::map<std::string, SignatureCheck> verdicts;
  std::vector<std::string> checked;  // bundle paths, in order
  std::vector<std::string> unconfined;  // of those, the ones checked without their volume
  // Entry path -> the problem the copy check reports for it.
  std::map<std::string, std::string> copyProblems;
  std::map<std::string, std::string> records;

 private:
  SignatureCheck Check(const std::string& bundlePath, const TrustSettings& settings);
};

// Case folding for ASCII, Latin-1, Greek and Cyrillic: enough for test
// labels such as "ÜBER" / "über".
class FakeTextCompare : public TextCompare {
 public:
  bool caseInsensitiveEqual(const std::string& a, const std::string& b) override;
};

// Every fake, under one temporary folder holding Preferences/, Application Support/,
// Applications/ and Volumes/ (the search paths point there).
class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The temporary folder; removed with everything in it when the fake is destroyed.
  const std::string& root() const { return m_root; }

  FakeVolumes volumes;
  FakeWifi wifi;
  FakeUserDefaults defaults;
  FakePropertyLists propertyLists;
  FakeSearchPaths paths;
  FakeFileManager files;
  FakeBundles bundles;
  FakeMainBundle mainBundle;
  FakeWorkspace workspace;
  FakeUserInterface ui;
  FakeSystemLog log;
  FakeClock clock;
  FakeTextCompare text;
  FakeBundleTrust trust;
  FakeDesktopSession session;

 private:
  std::string m_root;

 public:
  // The bundle handed to the code under test (declared last: it refers to the fakes).
  Platform platform;
};

// Writes a bundle at `bundlePath` (a folder X.app with Contents/Info.plist carrying the
// version when given, and a program Contents/MacOS/<name>) for tests.
void WriteBundle(const std::string& bundlePath, const std::optional<std::string>& version,
                 const std::string& executable = "Tavelo");

// Writes a small text file, creating missing parent folders.
void WriteFile(const std::string& path, const std::string& content);
// The content of a file, or none when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

}  // namespace platform::fake
