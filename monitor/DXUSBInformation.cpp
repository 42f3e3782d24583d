#include "monitor/DXUSBInformation.h"

DXUSBInformation::~DXUSBInformation() {
  // The device reference goes before any object it may have been registered with.
  m_DongleVolumeName.reset();
  m_DongleBundlePath.reset();
  deviceName.reset();
  deviceInterface.reset();
  notification.reset();
}
