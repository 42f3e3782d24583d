#include "monitor/FeatureSetProfiles.h"

#include "common/FeatureSetKey.h"
#include "monitor/FeatureSetLoader.h"
#include "monitor/LogFormat.h"
#include "monitor/MonitorBundle.h"
#include "monitor/MonitorTexts.h"

FeatureSetProfiles::FeatureSetProfiles(platform::Platform& platform) : m_platform(platform) {}

FeatureSetProfiles::~FeatureSetProfiles() = default;

const std::optional<std::string>& FeatureSetProfiles::Path() {
  if (!m_pathKnown) {
    m_path = FeatureSetPath(m_platform.mainBundle);
    m_pathKnown = true;
  }
  return m_path;
}

void FeatureSetProfiles::Load() {
  m_state = State::kNoDocument;
  m_reader.reset();
  const std::optional<std::string>& path = Path();
  LoadedFeatureSet loaded = LoadFeatureSet(m_platform.mainBundle, path);
  const auto error = [this](const std::string& format, std::initializer_list<LogArg> args) {
    m_platform.log.Log(platform::LogSeverity::kError, FormatLogLine(format, args));
  };
  switch (loaded.problem) {
    case FeatureSetProblem::kNone:
      m_reader = std::move(loaded.reader);
      m_state = State::kParsed;
      break;
    case FeatureSetProblem::kNoResource:
      error("Error: the monitor's resources hold no %@: no dongle profiles", {kFeatureSetResource});
      break;
    case FeatureSetProblem::kUnusableKey:
      error("Error: the monitor's Info.plist key %@ is not usable (%@): no dongle profiles",
            {FeatureSetKey::kInfoPlistKey, loaded.detail});
      break;
    case FeatureSetProblem::kUnreadable:
      error("Error: cannot read the feature set %@ (%@): no dongle profiles", {*path, loaded.detail});
      break;
    case FeatureSetProblem::kNoDocument:
      error("Error: the feature set %@ holds no document (%@): no dongle profiles", {*path, loaded.detail});
      break;
    case FeatureSetProblem::kNoParse:
      m_state = State::kParseFailed;
      m_platform.ui.presentError(texts::kConfigErrorDomain, texts::kConfigErrorCode, texts::kConfigErrorDescription);
      break;
  }
}

ProfileList FeatureSetProfiles::ReadProfiles() {
  m_platform.log.NSLog(FormatLogLine(texts::kFeatureSetPathLine, {Path()}));
  Load();
  if (m_state != State::kParsed) return {};
  return ReadProfileRun(*m_reader, [this](int32_t number) { return Profile(number); });
}

std::shared_ptr<ProfileData> FeatureSetProfiles::Profile(int32_t number) {
  // Every profile read logs the archive's path first, as a fresh reading would; log readers
  // take each profile's lines to follow its own path line.
  m_platform.log.NSLog(FormatLogLine(texts::kFeatureSetPathLine, {Path()}));
  if (m_state == State::kNotRead) Load();
  // No document, or one that does not parse (already presented once): an empty profile.
  if (m_state != State::kParsed) return std::make_shared<ProfileData>();
  std::shared_ptr<ProfileData> profile = ReadProfile(*m_reader, number);
  if (profile) {
    m_platform.log.NSLog(FormatLogLine(texts::kProfileLabelLine, {profile->LabelName()}));
    m_platform.log.NSLog(FormatLogLine(texts::kProfileCheckLabelLine, {profile->CheckUsbLabel()}));
  }
  return profile;
}
