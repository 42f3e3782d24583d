// dongle-monitor: waits for a presentation dongle to be plugged in and starts the
// application it carries. One monitor runs per user.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "log/logging.h"
#include "monitor/AppDelegate.h"
#include "monitor/MonitorBundle.h"
#include "monitor/MonitorCheck.h"
#include "monitor/MonitorCheckJson.h"
#include "platform/PathNames.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/daemon/InstanceLock.h"
#include "platform/linux/settings/SearchPaths.h"
#include "platform/linux/trust/TrustSettings.h"

#ifndef DM_VERSION
#define DM_VERSION "1.0.0"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: dongle-monitor [--bundle DIR]\n"
    "       dongle-monitor --check [--json] [--bundle DIR]\n"
    "Waits for a presentation dongle to be mounted and starts the application it carries.\n"
    "\n"
    "  --check       report what the monitor sees and exit: the bundle, the profiles, every\n"
    "                mounted volume with its label and the profile it matches, Wi-Fi, the\n"
    "                folders and the lock. Launches and writes nothing. Exit status 0 when\n"
    "                a dongle would launch now, 1 otherwise\n"
    "  --json        with --check: the same report as one JSON document (schema\n"
    "                dongle-monitor-check/1, see dongle-monitor(1))\n"
    "  --bundle DIR  the monitor's bundle: a folder X.app (with Contents/Info.plist) or a\n"
    "                folder holding Info.plist and Resources/UI/Default/FeatureSet.dat.\n"
    "                Default: the X.app the program sits in, else <prefix>/share/dongle-monitor\n"
    "  --help        show this help\n"
    "  --version     show the version\n"
    "\n"
    "Runs in the foreground until SIGINT or SIGTERM (exit status 0). Exit status 1: another\n"
    "monitor already runs for this user, its lock cannot be taken, an XDG folder is unset and\n"
    "there is no home folder (HOME unset, no account entry), or no bundle was found;\n"
    "2: wrong usage.\n";

bool isFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using platform::parentFolder;

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder holding the monitor's Info.plist and Resources/.
std::optional<std::string> contentsOf(const std::string& bundle) {
  if (isFile(bundle + "/Contents/Info.plist")) return bundle + "/Contents";
  if (isFile(bundle + "/Info.plist")) return bundle;
  return std::nullopt;
}

std::optional<std::string> findOwnBundle() {
  char exe[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::nullopt;
  const std::string programDir = parentFolder(std::string(exe, static_cast<size_t>(n)));
  // Inside X.app/Contents/MacOS: that bundle.
  if (endsWith(programDir, "/Contents/MacOS") && endsWith(parentFolder(parentFolder(programDir)), ".app")) {
    return contentsOf(parentFolder(parentFolder(programDir)));
  }
  // Installed as <prefix>/bin/dongle-monitor.
  return contentsOf(parentFolder(programDir) + "/share/dongle-monitor");
}

// The journal's error priority (sd-daemon(3)) when standard error is the journal.
const char* errorPrefix() { return platform::linux_impl::stderrIsJournal() ? "<3>" : ""; }

// Without --bundle, the administrator's FeatureSet.dat (in the settings folder) takes the
// place of the bundle's when it passes the ownership rule; one that fails it gives no
// profiles at all rather than the bundle's. The line for the log, or none.
std::optional<std::string> useAdministratorFeatureSet(platform::linux_impl::LinuxMainBundle& bundle) {
  namespace linux_impl = platform::linux_impl;
  std::optional<std::string> unsafe;
  if (auto path = linux_impl::AdministratorFeatureSet(linux_impl::AdministratorSettingsFolder(), unsafe)) {
    bundle.overrideResource(kFeatureSetResource, *path);
    return "Feature set: " + *path + " (the administrator's, in place of the bundle's)";
  }
  if (!unsafe) return std::nullopt;
  bundle.overrideResource(kFeatureSetResource, std::nullopt);
  return "Error: " + *unsafe + ": the administrator's settings are unsafe: no dongle profiles";
}

// What the administrator's settings require of the bundles on dongles, for the log.
void logSignatureSettings(platform::Platform& platform) {
  const platform::TrustSettings settings = platform.trust.settings();
  if (settings.unsafe) {
    platform.log.Log(platform::LogSeverity::kError,
                     "Error: " + *settings.unsafe +
                         ": the administrator's settings are unsafe: nothing is launched from a dongle");
  } else if (!settings.keys.trusted.empty()) {
    platform.log.NSLog("Signed bundles: " + std::to_string(settings.keys.trusted.size()) +
                       " pinned key(s) in " + settings.folder + "/trusted-keys.d");
  } else if (settings.Enforced()) {
    platform.log.NSLog("Signed bundles: no pinned key in " + settings.folder +
                       "/trusted-keys.d, only withdrawn ones: nothing is launched from a dongle");
  }
}

struct Options {
  std::optional<std::string> bundle;
  bool check = false;
  bool json = false;
};

// Reads the command line into `options`; an exit status when the program is done already
// (help, version, wrong usage).
std::optional<int> parseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      fputs("dongle-monitor " DM_VERSION "\n", stdout);
      return 0;
    }
    if (arg == "--check") {
      options.check = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--bundle" && i + 1 < argc) {
      options.bundle = argv[++i];
    } else if (arg.rfind("--bundle=", 0) == 0) {
      options.bundle = arg.substr(9);
    } else {
      fprintf(stderr, "dongle-monitor: unexpected argument '%s'\nTry 'dongle-monitor --help'.\n", arg.c_str());
      return 2;
    }
  }
  if (options.json && !options.check) {
    fputs("dongle-monitor: --json goes with --check\nTry 'dongle-monitor --help'.\n", stderr);
    return 2;
  }
  return std::nullopt;
}

// --check: read-only, no lock taken, no defaults read or written, nothing launched.
int runCheck(platform::linux_impl::LinuxPlatform& os, const std::string& lockPath,
             const std::string& contents, const std::optional<std::string>& featureSetNote, bool json) {
  platform::linux_impl::LinuxInstanceLock lockView(lockPath);
  bool wouldLaunch = false;
  if (json) {
    wouldLaunch = CheckMonitorJson(os.services(), lockView, contents, featureSetNote, std::cout);
  } else {
    if (featureSetNote) std::cout << *featureSetNote << "\n";
    wouldLaunch = CheckMonitor(os.services(), lockView, contents, std::cout);
  }
  std::cout.flush();
  if (!std::cout) {
    // A report that did not reach its reader answers nothing.
    const int error = errno;
    fprintf(stderr, "%sdongle-monitor: cannot write the report to standard output: %s\n", errorPrefix(),
            strerror(error));
    return 1;
  }
  return wouldLaunch ? 0 : 1;
}

// The monitor itself: takes this user's lock, then runs until SIGINT or SIGTERM.
int runMonitor(platform::linux_impl::LinuxPlatform& os, const std::string& lockPath,
               const std::string& contents, const std::optional<std::string>& featureSetNote) {
  using platform::linux_impl::UserLock;
  const UserLock lock = platform::linux_impl::takeUserLock(lockPath);
  if (lock.result == UserLock::Result::kHeldByAnother) {
    fprintf(stderr,
            "%sdongle-monitor: another dongle-monitor is already running for this user (lock %s is "
            "held); not starting a second one\n",
            errorPrefix(), lockPath.c_str());
    return 1;
  }
  if (lock.result != UserLock::Result::kTaken) {
    // Unlocked, a second monitor could start too, and every dongle would launch twice.
    fprintf(stderr, "%sdongle-monitor: cannot take the lock %s: %s; not starting without it\n", errorPrefix(),
            lockPath.c_str(), strerror(lock.error));
    return 1;
  }

  // The log's console copy follows the "logToStdErr" preference of our own domain, read
  // once here so that the reader is safe on any thread.
  const bool logToStdErr = os.defaults().boolForKey("logToStdErr");
  talk_base::SetPreferenceReader([logToStdErr](const std::string& key) {
    return talk_base::AppBoolPreference{true, key == "logToStdErr" && logToStdErr};
  });

  os.log().NSLog("dongle-monitor " DM_VERSION " started with bundle " + contents);
  if (featureSetNote) {
    os.log().Log(featureSetNote->starts_with("Error") ? platform::LogSeverity::kError : platform::LogSeverity::kInfo,
                 *featureSetNote);
  }
  logSignatureSettings(os.services());
  AppDelegate delegate(os.services());
  delegate.applicationDidFinishLaunching();
  // Start-up is over: profiles read, observers registered, start-up check done.
  os.log().NSLog("Ready: watching for dongles with " + std::to_string(delegate.m_listAllProfiles().size()) +
                 " profile(s)");
  return os.run([&] { delegate.applicationWillTerminate(); });
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> done = parseArguments(argc, argv, options)) return *done;

  std::optional<std::string> contents = options.bundle ? contentsOf(*options.bundle) : findOwnBundle();
  if (!contents) {
    fprintf(stderr, "%sdongle-monitor: no monitor bundle (Info.plist) found%s\n", errorPrefix(),
            (options.bundle ? " in " + *options.bundle : std::string(" beside the program; use --bundle DIR"))
                .c_str());
    return 1;
  }

  if (auto problem = platform::linux_impl::userFoldersProblem()) {
    fprintf(stderr, "%sdongle-monitor: %s; not starting\n", errorPrefix(), problem->c_str());
    return 1;
  }

  try {
    platform::linux_impl::LinuxPlatform os(*contents);
    const std::string lockPath =
        platform::linux_impl::monitorLockPath(os.searchPaths().userPreferencesDirectory());
    const std::optional<std::string> featureSetNote =
        options.bundle ? std::nullopt : useAdministratorFeatureSet(os.mainBundle());
    return options.check ? runCheck(os, lockPath, *contents, featureSetNote, options.json)
                         : runMonitor(os, lockPath, *contents, featureSetNote);
  } catch (const std::exception& e) {
    fprintf(stderr, "%sdongle-monitor: %s\n", errorPrefix(), e.what());
    return 1;
  }
}
