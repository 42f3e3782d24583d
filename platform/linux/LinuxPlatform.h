#pragma once
// Every Linux service, built together and handed to the monitor as one `Platform`.

#include <string>

#include "platform/Platform.h"
#include "platform/linux/apps/Bundles.h"
#include "platform/linux/apps/Launcher.h"
#include "platform/linux/daemon/Clock.h"
#include "platform/linux/daemon/EventLoop.h"
#include "platform/linux/daemon/SystemLog.h"
#include "platform/linux/daemon/TextCompare.h"
#include "platform/linux/devices/WifiInterfaces.h"
#include "platform/linux/files/FileManager.h"
#include "platform/linux/mounts/Volumes.h"
#include "platform/linux/session/DesktopNotifications.h"
#include "platform/linux/session/LogindSession.h"
#include "platform/linux/session/SystemdScopes.h"
#include "platform/linux/session/UserBus.h"
#include "platform/linux/session/UserInterface.h"
#include "platform/linux/settings/PropertyLists.h"
#include "platform/linux/settings/SearchPaths.h"
#include "platform/linux/settings/UserDefaults.h"
#include "platform/linux/trust/LinuxBundleTrust.h"

namespace platform::linux_impl {

// The user-defaults domain of a bundle: its CFBundleIdentifier, or "dongle-monitor" when
// the Info.plist has none (or one that is not a plain file name).
std::string defaultsDomain(MainBundle& bundle);

class LinuxPlatform {
 public:
  // `bundleContents` holds the monitor's Info.plist and Resources/. Creates the event loop
  // first, so signals are handled from the start.
  explicit LinuxPlatform(const std::string& bundleContents);

  Platform& services() { return m_platform; }
  LinuxMainBundle& mainBundle() { return m_mainBundle; }
  LinuxUserDefaults& defaults() { return m_defaults; }
  LinuxSearchPaths& searchPaths() { return m_paths; }
  LinuxSystemLog& log() { return m_log; }
  // The desktop-session services (the launch's scopes are the launcher's own business).
  LogindSession& session() { return m_session; }
  DesktopNotifications& copyProgress() { return m_notifications; }

  // Runs the loop: volume notifications as the mount table changes, until SIGINT or
  // SIGTERM, which call `onTerminate`; returns the exit status (0).
  int run(const std::function<void()>& onTerminate);

 private:
  EventLoop m_loop;
  LinuxSystemLog m_log;
  UserBus m_bus;  // one connection for the scopes and the notifications
  SystemdScopes m_scopes;
  LogindSession m_session;
  DesktopNotifications m_notifications;
  LinuxMainBundle m_mainBundle;
  LinuxSearchPaths m_paths;
  LinuxVolumes m_volumes;
  LinuxWifiInfo m_wifi;
  LinuxUserDefaults m_defaults;
  LinuxPropertyListWriter m_plists;
  LinuxFileManager m_files;
  LinuxBundles m_bundles;
  LinuxLauncher m_launcher;
  LinuxUserInterface m_ui;
  LinuxClock m_clock;
  LinuxTextCompare m_text;
  LinuxBundleTrust m_trust;
  Platform m_platform;
};

}  // namespace platform::linux_impl
