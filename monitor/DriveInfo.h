#pragma once
// The drive behind the launch under way: the profile the volume matched (shared with the
// delegate's profile list, never owned by the record alone) and the volume's mount point.

#include <memory>

#include "monitor/FileURL.h"
#include "monitor/ProfileData.h"

class DriveInfo {
 public:
  DriveInfo() = default;

  std::shared_ptr<ProfileData> pdData;
  FileURL driveUrl;
  bool activation = false;
};
