// Start-up: the bundle name, the profile list from the feature set, the volume observers.

#include "monitor/AppDelegate.h"

#include "monitor/FeatureSetLoader.h"
#include "monitor/LaunchPlan.h"
#include "monitor/MonitorBundle.h"
#include "monitor/MonitorTexts.h"

void AppDelegate::applicationDidFinishLaunching() {
  m_arrAllProfiles.clear();

  m_DongleBundleName = m_platform.mainBundle.objectForInfoDictionaryKey(kBundleNameKey);
  Log(texts::kBundleNameLine, {m_DongleBundleName});
  if (!m_DongleBundleName || m_DongleBundleName->empty()) {
    // Every workspace and application path is built from this name.
    m_platform.log.Log(platform::LogSeverity::kError,
                       FormatLogLine("Error: the monitor's Info.plist has no %@: no application will be copied "
                                     "or launched",
                                     {kBundleNameKey}));
  }

  ReadFeatureSet();

  // Registered only now, so the handlers never see a half-built profile list.
  m_platform.notifications.addObserver(
      [this](const platform::VolumeEvent& event) { OnDongleMounted(event); },
      [this](const platform::VolumeEvent& event) { OnDongleUnmounted(event); });
  m_platform.session.ObserveChanges([this] { OnSessionChanged(); });

  // One look at the processes now, off the path from plug-in to launch: the platform may
  // remember those that cannot be the application and pass over them at each launch.
  if (m_DongleBundleName && !m_DongleBundleName->empty()) {
    m_platform.workspace.runningInstance(*m_DongleBundleName);
    // And a launcher made ready for the bundle, so that a plug-in finds it waiting.
    m_platform.workspace.prepareLaunch(LikelyLaunchPaths(*m_DongleBundleName, m_arrAllProfiles, m_platform));
  }

  CheckFirstActivation();
}

void AppDelegate::applicationWillTerminate() {}

std::optional<std::string> AppDelegate::GetResourcesFilePath(const std::string& relativePath) {
  return ResourcePath(m_platform.mainBundle, relativePath);
}

void AppDelegate::ReadFeatureSet() {
  for (auto& profile : m_featureSet.ReadProfiles()) m_arrAllProfiles.push_back(std::move(profile));
}

std::shared_ptr<ProfileData> AppDelegate::GetProfile(int32_t number) { return m_featureSet.Profile(number); }
