// Start-up: the bundle name, the profile list from the feature set, the volume observers.

#include "common/FeatureSetKey.h"
#include "common/FunConfigReader.h"
#include "common/FunConfigReaderArchive.h"
#include "common/QXObj.h"
#include "monitor/AppDelegate.h"
#include "monitor/LogFormat.h"
#include "monitor/ProfileList.h"
#include "platform/PathNames.h"

namespace {

const char kBundleNameKey[] = "nDXBundleName";
const char kFeatureSetResource[] = "UI/Default/FeatureSet.dat";
const char kConfigErrorDomain[] = "Open config";
const int64_t kConfigErrorCode = 200;
const char kConfigErrorDescription[] = "XML format error";

// The lines the monitor writes for each profile it reads.
void LogProfile(platform::SystemLog& log, const ProfileData& profile) {
  log.NSLog(FormatLogLine("data.LabelName = %@", {profile.LabelName()}));
  log.NSLog(FormatLogLine("data.CheckUsbLabel = %d", {profile.CheckUsbLabel()}));
}

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
  m_arrAllProfiles.clear();

  m_DongleBundleName = m_platform.mainBundle.objectForInfoDictionaryKey(kBundleNameKey);
  Log("m_DongleBundleName = %@", {m_DongleBundleName});
  if (!m_DongleBundleName || m_DongleBundleName->empty()) {
    // Every workspace and application path is built from this name.
    Log(platform::LogSeverity::kError, "Error: the monitor's Info.plist has no nDXBundleName: no application will be copied "
        "or launched");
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
  }

  CheckFirstActivation();
}

void AppDelegate::applicationWillTerminate() {}

std::optional<std::string> AppDelegate::GetResourcesFilePath(const std::string& relativePath) {
  const platform::PathParts parts = platform::splitPath(relativePath);
  // A bare name lies in the resources folder itself.
  const std::string directory = parts.folder == "." ? "" : parts.folder;
  const std::string& fileName = parts.name;
  const size_t dot = fileName.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string name = hasExtension ? fileName.substr(0, dot) : fileName;
  const std::string type = hasExtension ? fileName.substr(dot + 1) : "";
  return m_platform.mainBundle.pathForResource(name, type, directory);
}

const std::optional<std::string>& AppDelegate::FeatureSetPath() {
  if (!m_featureSetPathKnown) {
    m_featureSetPath = GetResourcesFilePath(kFeatureSetResource);
    m_featureSetPathKnown = true;
  }
  return m_featureSetPath;
}

void AppDelegate::LoadFeatureSet() {
  m_featureSetState = FeatureSetState::NoDocument;
  m_pFeatureSet.reset();

  const std::optional<std::string>& path = FeatureSetPath();
  if (!path) {
    Log(platform::LogSeverity::kError, "Error: the monitor's resources hold no %@: no dongle profiles", {kFeatureSetResource});
    return;
  }

  std::string error;
  const std::optional<FeatureSetKey> key = FeatureSetKey::FromSetting(
      m_platform.mainBundle.objectForInfoDictionaryKey(FeatureSetKey::kInfoPlistKey), error);
  if (!key) {
    Log(platform::LogSeverity::kError, "Error: the monitor's Info.plist key %@ is not usable (%@): no dongle profiles",
        {FeatureSetKey::kInfoPlistKey, error});
    return;
  }

  FeatureSetReadResult result = ReadFeatureSetFile(*path, *key);
  if (!result.reader) {
    Log(platform::LogSeverity::kError, "Error: cannot read the feature set %@ (%@): no dongle profiles", {*path, result.error});
    return;
  }
  if (!result.reader->XMLContent()) {
    Log(platform::LogSeverity::kError, "Error: the feature set %@ holds no document (%@): no dongle profiles",
        {*path, DescribeXMLContentStatus(result.status)});
    return;
  }
  if (!result.reader->ParseConfig()) {
    m_featureSetState = FeatureSetState::ParseFailed;
    m_platform.ui.presentError(kConfigErrorDomain, kConfigErrorCode, kConfigErrorDescription);
    return;
  }
  m_pFeatureSet = std::move(result.reader);
  m_featureSetState = FeatureSetState::Parsed;
}

void AppDelegate::ReadFeatureSet() {
  Log("path %@", {FeatureSetPath()});
  LoadFeatureSet();
  if (m_featureSetState != FeatureSetState::Parsed) return;
  ProfileList profiles = ReadProfileRun(
      *m_pFeatureSet, [this](int32_t number) { return GetProfile(number); });
  for (auto& profile : profiles) m_arrAllProfiles.push_back(std::move(profile));
}

std::shared_ptr<ProfileData> AppDelegate::GetProfile(int32_t number) {
  // Every profile read logs the archive's path first, as a fresh reading would; log readers
  // take each profile's lines to follow its own path line.
  Log("path %@", {FeatureSetPath()});
  if (m_featureSetState == FeatureSetState::NotRead) LoadFeatureSet();
  // No document, or one that does not parse (already presented once): an empty profile.
  if (m_featureSetState != FeatureSetState::Parsed) return std::make_shared<ProfileData>();
  std::shared_ptr<ProfileData> profile = ReadProfile(*m_pFeatureSet, number);
  if (profile) LogProfile(m_platform.log, *profile);
  return profile;
}
