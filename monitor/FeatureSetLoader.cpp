#include "monitor/FeatureSetLoader.h"

#include "common/FeatureSetKey.h"
#include "common/FunConfigReaderArchive.h"
#include "monitor/MonitorBundle.h"

std::optional<std::string> FeatureSetPath(platform::MainBundle& bundle) {
  return ResourcePath(bundle, kFeatureSetResource);
}

LoadedFeatureSet LoadFeatureSet(platform::MainBundle& bundle, const std::optional<std::string>& path) {
  LoadedFeatureSet loaded;
  if (!path) {
    loaded.problem = FeatureSetProblem::kNoResource;
    return loaded;
  }
  const std::optional<FeatureSetKey> key = FeatureSetKey::FromSetting(
      bundle.objectForInfoDictionaryKey(FeatureSetKey::kInfoPlistKey), loaded.detail);
  if (!key) {
    loaded.problem = FeatureSetProblem::kUnusableKey;
    return loaded;
  }
  FeatureSetReadResult result = ReadFeatureSetFile(*path, *key);
  if (!result.reader) {
    loaded.problem = FeatureSetProblem::kUnreadable;
    loaded.detail = result.error;
    return loaded;
  }
  if (!result.reader->XMLContent()) {
    loaded.problem = FeatureSetProblem::kNoDocument;
    loaded.detail = DescribeXMLContentStatus(result.status);
    return loaded;
  }
  if (!result.reader->ParseConfig()) {
    loaded.problem = FeatureSetProblem::kNoParse;
    return loaded;
  }
  loaded.reader = std::move(result.reader);
  return loaded;
}
