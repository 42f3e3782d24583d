#pragma once
// The services the monitor is given. Each interface is one operating-system service, as
// small as the monitor's use of it; platform/linux holds the real ones, platform/fake the
// scriptable stand-ins for tests. The monitor receives them bundled in `Platform`.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/BundleTrust.h"
#include "platform/CopyObserver.h"
#include "platform/DesktopSession.h"
#include "platform/LogEvent.h"

namespace platform {

// --- Volumes ---------------------------------------------------------------------------

// What a mount or unmount notification carries: the volume's display name (its label)
// and the file-system path of its mount point, without a trailing "/". A mount's also
// carries the seat the volume's device is attached to (none: a volume of no device, such
// as a network share; an unmount's carries none).
struct VolumeEvent {
  std::optional<std::string> name;
  std::string path;
  std::optional<std::string> seat = std::nullopt;
};

// The workspace notification centre for volume events. Handlers run on the main loop.
class VolumeNotifications {
 public:
  virtual ~VolumeNotifications() = default;
  using Handler = std::function<void(const VolumeEvent&)>;
  // Registers the observer for the mount, then the unmount notification. A later call
  // replaces the earlier handlers.
  virtual void addObserver(Handler onMount, Handler onUnmount) = 0;
};

// One mounted volume with its three resource values; a value that could not be read is
// absent. `seat`: the seat its device is attached to, as in VolumeEvent (read, like the
// name, for removable volumes only).
struct MountedVolume {
  std::string path;
  std::optional<std::string> name;
  std::optional<uint64_t> totalCapacity;
  std::optional<bool> isRemovable;
  std::optional<std::string> seat = std::nullopt;
};

class MountedVolumes {
 public:
  virtual ~MountedVolumes() = default;
  // The mounted volumes in the platform's (mount-table) order. Only a removable volume can
  // be a dongle, so a platform may leave the name and capacity of the others unread.
  virtual std::vector<MountedVolume> mountedVolumes() = 0;
  // Where the name of the volume at `path` in the last mountedVolumes() came from (the
  // file system, the device database, the mount point...), for an operator's report; none
  // when the platform does not say.
  virtual std::optional<std::string> labelSource(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // The user the desktop mounted the volume at `path` for, when that is another user
  // (udisks2's /media/<user>/, a FAT stick with uid=<user>): the volume is that user's,
  // never this user's dongle. None for this user's, root's and everybody's volumes.
  virtual std::optional<std::string> otherUserOf(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
};

// --- Wi-Fi -----------------------------------------------------------------------------

class WifiInfo {
 public:
  virtual ~WifiInfo() = default;
  // Whether the computer has a Wi-Fi interface; asked afresh on every call.
  virtual bool hasInterface() = 0;
};

// --- User defaults and property lists --------------------------------------------------

// A value of the monitor's user defaults or of a property-list dictionary.
using PropertyValue = std::variant<bool, int64_t, double, std::string>;
using PropertyDictionary = std::map<std::string, PropertyValue>;

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<PropertyValue> objectForKey(const std::string& key) = 0;
  // The platform's boolean reading: true for a true boolean, a non-zero number, or a
  // text "YES"/"true" (any case) or one that starts with a non-zero number.
  virtual bool boolForKey(const std::string& key) = 0;
  virtual void setBool(bool value, const std::string& key) = 0;
  virtual void setValue(const std::string& value, const std::string& key) = 0;
  virtual void setInteger(int64_t value, const std::string& key) = 0;
  // Writes the domain to disk, keeping every other key; false when the write failed.
  virtual bool synchronize() = 0;
};

class PropertyListWriter {
 public:
  virtual ~PropertyListWriter() = default;
  // Writes `dict` as an XML property list at `path`, atomically (a temporary file that
  // replaces the target). False on failure; the monitor does not look at the result.
  virtual bool writeToFile(const PropertyDictionary& dict, const std::string& path) = 0;
};

// --- Folders ---------------------------------------------------------------------------

class SearchPaths {
 public:
  virtual ~SearchPaths() = default;
  // The user's Preferences folder (Library/Preferences on macOS).
  virtual std::string userPreferencesDirectory() = 0;
  // The user's Application Support folder.
  virtual std::string applicationSupportDirectory() = 0;
  // The computer's Applications folder.
  virtual std::string applicationsDirectory() = 0;
};

// --- Files -----------------------------------------------------------------------------

// File operations. Those that can fail return false and put the operating system's
// description of the failure in `error`.
class FileManager {
 public:
  // The prefix of the temporary name a replaced tree has before it is removed.
  static constexpr const char* kReplacedPrefix = ".replaced-";

  virtual ~FileManager() = default;
  // True when anything (file, folder, link) exists at the path.
  virtual bool fileExistsAtPath(const std::string& path) = 0;
  // Creates the folder and any missing parents; succeeds when it already exists.
  virtual bool createDirectoryAtPath(const std::string& path, std::string& error) = 0;
  // Removes a whole tree without following symbolic links.
  virtual bool removeItemAtPath(const std::string& path, std::string& error) = 0;
  // Copies an application bundle: `src` must be a real folder (not a symbolic link).
  // Symbolic links are copied as links, hard links inside the tree stay hard links and
  // holes stay holes. Modes carry no set-ID or sticky bits and no group or other write
  // bits and are limited by the umask; regular files directly in Contents/MacOS/ that have
  // no execute bit get one. Refused when the copy would leave too little free space.
  // Fails when the target exists; a failed copy leaves nothing behind.
  virtual bool copyItemAtPath(const std::string& src, const std::string& dst,
                              std::string& error) = 0;
  // The same, telling `observer` about each entry and the data written, and letting it
  // refuse an entry (the copy then fails and leaves nothing behind). A file manager that
  // cannot tell refuses every such copy.
  virtual bool copyItemAtPath(const std::string& src, const std::string& dst, CopyObserver& observer,
                              std::string& error) {
    (void)src, (void)dst, (void)observer;
    error = dst + ": this file manager cannot report on a copy";
    return false;
  }
  // The two above for what a dongle holds: `path` and `src` lie at or below the mount point
  // `volume`, and nothing below the mount point is looked up anywhere but on that volume (a
  // symbolic link on a stick that leads elsewhere is not followed). `observer` may be null.
  virtual bool fileExistsOnVolume(const std::string& volume, const std::string& path) {
    (void)volume;
    return fileExistsAtPath(path);
  }
  virtual bool copyItemFromVolume(const std::string& volume, const std::string& src, const std::string& dst,
                                  CopyObserver* observer, std::string& error) {
    (void)volume;
    return observer ? copyItemAtPath(src, dst, *observer, error) : copyItemAtPath(src, dst, error);
  }
  // Puts the tree at `src` in place of `dst` (which may be absent) in one step, then
  // removes what `dst` held before. Both lie in the same folder.
  virtual bool replaceItemAtPath(const std::string& dst, const std::string& src,
                                 std::string& error) = 0;
  // A path that does not exist yet, in `folder`, whose name starts with `prefix`.
  virtual std::string temporaryPathIn(const std::string& folder, const std::string& prefix) = 0;
  // Removes whatever `temporaryPathIn(folder, prefix)` can have named (left behind by a
  // copy that was killed), and nothing else.
  virtual bool removeTemporaryItemsIn(const std::string& folder, const std::string& prefix,
                                      std::string& error) = 0;
};

// --- Bundles ---------------------------------------------------------------------------

class Bundles {
 public:
  virtual ~Bundles() = default;
  // The CFBundleVersion of the bundle at `path`, or none (no bundle, no version).
  virtual std::optional<std::string> bundleVersion(const std::string& path) = 0;
  // The same for a bundle on the dongle mounted at `volume`, read from that volume alone.
  virtual std::optional<std::string> bundleVersionOnVolume(const std::string& volume, const std::string& path) {
    (void)volume;
    return bundleVersion(path);
  }
  // The CFBundleIdentifier of the bundle at `path`, or none.
  virtual std::optional<std::string> bundleIdentifier(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
};

// The monitor's own bundle.
class MainBundle {
 public:
  virtual ~MainBundle() = default;
  // A string value of the bundle's Info.plist, or none.
  virtual std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) = 0;
  // The full path of the resource `name`.`type` in folder `directory` of the bundle's
  // resources, or none when there is no such file.
  virtual std::optional<std::string> pathForResource(const std::string& name,
                                                     const std::string& type,
                                                     const std::string& directory) = 0;
};

// --- Applications ----------------------------------------------------------------------

// One running application of the user: its executable's path and its process ID.
struct RunningApplication {
  std::string executable;
  int64_t processIdentifier = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // A running application of the user whose program (or, for a "#!" program, its script)
  // lies inside a folder named `bundleName` (see ExecutableInBundle); none when no such
  // application runs. Asked before each launch, so it must stay cheap however many other
  // processes run.
  virtual std::optional<RunningApplication> runningInstance(const std::string& bundleName) = 0;
  // Starts the bundle at `bundlePath` as a new instance with exactly `arguments`. True
  // when the application started.
  virtual bool launchApplication(const std::string& bundlePath,
                                 const std::vector<std::string>& arguments) = 0;
  // The bundles a launch will most likely start, in order of preference (the first whose
  // files are there names it): the platform may get ready for it while nothing waits. A
  // hint only; it changes nothing about what a launch does.
  virtual void prepareLaunch(const std::vector<std::string>& bundlePaths) { (void)bundlePaths; }
};

// --- Talking to the user ---------------------------------------------------------------

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // A modal alert with one message and one button; returns when it is dismissed.
  virtual void runModalAlert(const std::string& message, const std::string& button) = 0;
  // The application's standard modal error presentation.
  virtual void presentError(const std::string& domain, int64_t code,
                            const std::string& description) = 0;
};

// How serious a log line is. The writer of a line says so; the text itself carries no mark
// of it (under systemd it becomes the journal priority).
enum class LogSeverity { kInfo, kWarning, kError };

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // One line of the system log (NSLog); `message` is already formatted. Severity info.
  virtual void NSLog(const std::string& message) = 0;
  // The same with the writer's severity. A log that keeps no severity writes the line as
  // NSLog does.
  virtual void Log(LogSeverity severity, const std::string& message) {
    (void)severity;
    NSLog(message);
  }
  // The same line with the event it tells of, for a log that keeps structured entries; the
  // text is exactly what Log would write. A log that keeps none writes the line as Log does.
  virtual void Event(LogSeverity severity, const std::string& message, const LogEvent& event) {
    (void)event;
    Log(severity, message);
  }
  // Whether this log keeps events: facts that cost a look at the disk (a bundle's version)
  // are gathered only for a log that keeps them.
  virtual bool KeepsEvents() const { return false; }
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Blocks the calling thread for `seconds` seconds.
  virtual void sleep(unsigned seconds) = 0;
  // A steady clock in microseconds, for how long something took; 0 when there is none.
  virtual uint64_t monotonicMicroseconds() { return 0; }
};

class TextCompare {
 public:
  virtual ~TextCompare() = default;
  // Whether two UTF-8 names are the same text ignoring letter case, by the platform's
  // rule for all of Unicode.
  virtual bool caseInsensitiveEqual(const std::string& a, const std::string& b) = 0;
};

// --- The one-monitor-per-user lock -------------------------------------------------------

struct LockState {
  std::string path;
  bool held = false;
  std::optional<int64_t> holderPid;  // when the platform can tell
};

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // Who holds the lock, looked at without taking it (taking it, even for a moment, would
  // make a monitor starting at that moment give up).
  virtual LockState lockState() = 0;
};

// Everything the monitor is given. The referenced services outlive the monitor.
struct Platform {
  VolumeNotifications& notifications;
  MountedVolumes& volumes;
  WifiInfo& wifi;
  UserDefaults& defaults;
  PropertyListWriter& propertyLists;
  SearchPaths& paths;
  FileManager& files;
  Bundles& bundles;
  MainBundle& mainBundle;
  Workspace& workspace;
  UserInterface& ui;
  SystemLog& log;
  Clock& clock;
  TextCompare& text;
  BundleTrust& trust;
  DesktopSession& session;
};

}  // namespace platform
