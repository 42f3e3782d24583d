#include <dirent.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/DXUSBInformation.h"
#include "monitor/UsbProbe.h"
#include "platform/linux/devices/SysfsUsb.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/SysfsFixture.h"

using platform::linux_impl::LocationIDFromSysfs;
using platform::linux_impl::SysfsUsb;

namespace {

const std::string kPci = "pci0000:00/0000:00:14.0";
const std::string kDongle = kPci + "/usb1/1-1/1-1.4";
const std::string kBroken = kPci + "/usb1/1-2";

// Two buses of USB devices (a hub between the root and the dongle), a SATA disk and a loop
// device; the mount table below puts a volume on each.
void BuildTree(SysfsFixture& sys) {
  const std::string scsi = "/host6/target6:0:0/6:0:0:0";
  sys.AddUsbDevice(kPci + "/usb1", "1", "0", "1d6b", "0002", "xHCI Host Controller");
  sys.AddUsbDevice(kPci + "/usb1/1-1", "1", "1", "05e3", "0608", "USB2.0 Hub");
  sys.AddUsbDevice(kDongle, "1", "1.4", "0781", "5581", "Tavelo Dongle");
  sys.AddDirectory(kDongle + "/1-1.4:1.0" + scsi);
  sys.AddBlock(kDongle + "/1-1.4:1.0" + scsi + "/block/sdb", 8, 16);
  sys.AddBlock(kDongle + "/1-1.4:1.0" + scsi + "/block/sdb/sdb1", 8, 17);

  // A disk whose name begins with the dongle's disk name; no product string.
  sys.AddUsbDevice(kPci + "/usb2", "2", "0", "1d6b", "0003", "xHCI Host Controller");
  sys.AddUsbDevice(kPci + "/usb2/2-3", "2", "3", "090c", "1000", std::nullopt);
  sys.AddBlock(kPci + "/usb2/2-3/2-3:1.0/host7/target7:0:0/7:0:0:0/block/sdba", 67, 0);
  sys.AddBlock(kPci + "/usb2/2-3/2-3:1.0/host7/target7:0:0/7:0:0:0/block/sdba/sdba1", 67, 1);

  // A file system on the whole disk, no partition table.
  sys.AddUsbDevice(kPci + "/usb2/2-1", "2", "1", "0951", "1666", "DataTraveler");
  sys.AddBlock(kPci + "/usb2/2-1/2-1:1.0/host8/target8:0:0/8:0:0:0/block/sdc", 8, 32);

  sys.AddUsbDevice(kBroken, "1", "2", "abcd", "1234", "Broken");
  sys.MakeUnreadable(kBroken, "idVendor");
  sys.AddBlock(kBroken + "/1-2:1.0/host9/target9:0:0/9:0:0:0/block/sdd", 8, 48);

  sys.AddBlock("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", 8, 0);
  sys.AddBlock("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1", 8, 1);
  sys.AddBlock("virtual/block/loop0", 7, 0);
}

FakeMounts Mounts() {
  FakeMounts mounts;
  mounts.paths["/media/dongle"] = {0, {8, 17}};
  mounts.paths["/media/other"] = {0, {67, 1}};
  mounts.paths["/media/whole"] = {0, {8, 32}};
  mounts.paths["/media/broken"] = {0, {8, 48}};
  mounts.paths["/"] = {0, {8, 1}};
  mounts.paths["/mnt/loop"] = {0, {7, 0}};
  mounts.paths["/tmp"] = {0, {0, 45}};
  mounts.paths["/media/ioerror"] = {EIO, {}};
  return mounts;
}

struct Identity {
  std::string name;
  uint32_t location;
  uint16_t vendor;
  uint16_t product;
};

struct VolumeCase {
  const char* label;
  const char* path;
  bool found;
  std::optional<Identity> identity;
  std::vector<std::string> log;
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
  *os << c.label << " (" << c.path << (c.found ? ", found)" : ", not found)");
}

class VolumeProbe : public testing::TestWithParam<VolumeCase> {
 protected:
  void SetUp() override { BuildTree(m_sys); }
  SysfsFixture m_sys;
};

TEST_P(VolumeProbe, FindsTheDeviceThatCarriesTheVolume) {
  const VolumeCase& c = GetParam();
  SysfsUsb usb(m_sys.root(), Mounts());
  RecordingLog log;
  std::unique_ptr<DXUSBInformation> info;

  EXPECT_EQ(usbprobe::getUSBInfoWithMountedVolume(usb, log, c.path, &info), c.found);
  EXPECT_EQ(log.lines, c.log);
  ASSERT_EQ(info != nullptr, c.identity.has_value());
  if (c.identity) {
    EXPECT_EQ(info->deviceName, c.identity->name);
    EXPECT_EQ(info->locationID, c.identity->location);
    EXPECT_EQ(info->VendorID, c.identity->vendor);
    EXPECT_EQ(info->ProductID, c.identity->product);
    EXPECT_NE(info->deviceInterface, nullptr);
    EXPECT_EQ(info->notification, nullptr);
    EXPECT_FALSE(info->m_DongleVolumeName.has_value());
    EXPECT_FALSE(info->m_DongleBundlePath.has_value());
  }
}

std::vector<std::string> IdentityLog(const std::string& name, const char* location,
                                     const char* vendor, const char* product) {
  return {"Device name:" + name, std::string("Location ID: ") + location + "\n\n",
          std::string("Vendor ID: ") + vendor + "\n\n",
          std::string("Product ID: ") + product + "\n\n"};
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeProbe,
    testing::Values(
        // The nearest USB device, not the hub or root hub above it.
        VolumeCase{"Partition", "/media/dongle", true,
                   Identity{"Tavelo Dongle", 0x01140000, 0x0781, 0x5581},
                   IdentityLog("Tavelo Dongle", "0x1140000", "0x781", "0x5581")},
        // sdba1 shares its start with sdb: it still belongs to its own device.
        VolumeCase{"NamePrefixOfAnotherDisk", "/media/other", true,
                   Identity{"2-3", 0x02300000, 0x090c, 0x1000},
                   IdentityLog("2-3", "0x2300000", "0x90c", "0x1000")},
        VolumeCase{"WholeDisk", "/media/whole", true,
                   Identity{"DataTraveler", 0x02100000, 0x0951, 0x1666},
                   IdentityLog("DataTraveler", "0x2100000", "0x951", "0x1666")},
        // Found, but its identity cannot be read: true with no record.
        VolumeCase{"VendorUnreadable", "/media/broken", true, std::nullopt,
                   {"Device name:Broken", "Location ID: 0x1200000\n\n",
                    "GetDeviceVendor returned 0x00000015.\n"}},
        VolumeCase{"SataDisk", "/", false, std::nullopt, {}},
        VolumeCase{"LoopDevice", "/mnt/loop", false, std::nullopt, {}},
        VolumeCase{"NoBlockDevice", "/tmp", false, std::nullopt, {}},
        VolumeCase{"PathMissing", "/media/gone", false, std::nullopt,
                   {"Find path - /media/gone failed"}},
        VolumeCase{"PathUnreadable", "/media/ioerror", false, std::nullopt,
                   {"FSGetCatalogInfo failed. Path - /media/ioerror"}}),
    [](const testing::TestParamInfo<VolumeCase>& info) { return info.param.label; });

TEST(VolumeProbeWithoutOutLocation, AnswersAndStoresNothing) {
  SysfsFixture sys;
  BuildTree(sys);
  SysfsUsb usb(sys.root(), Mounts());
  RecordingLog log;
  EXPECT_TRUE(usbprobe::getUSBInfoWithMountedVolume(usb, log, "/media/dongle", nullptr));
  EXPECT_TRUE(usbprobe::getUSBInfoWithMountedVolume(usb, log, "/media/broken", nullptr));
  EXPECT_FALSE(usbprobe::getUSBInfoWithMountedVolume(usb, log, "/", nullptr));
}

TEST(VolumeProbeRegistryFailures, AreLoggedAndFalse) {
  // A root without the block-device table: the volume's device cannot be looked up.
  SysfsFixture sys;
  BuildTree(sys);
  {
    SysfsUsb usb(sys.root() + "/missing", Mounts());
    RecordingLog log;
    EXPECT_FALSE(usbprobe::getUSBInfoWithMountedVolume(usb, log, "/media/dongle", nullptr));
    EXPECT_EQ(log.lines, std::vector<std::string>{"FSGetVolumeParms failed. Path - /media/dongle"});
  }
  // The device tree cannot be walked.
  {
    class UnreadableTree : public SysfsUsb {
     public:
      using SysfsUsb::SysfsUsb;
      int usbDeviceCarrying(const platform::BlockDevice&,
                            std::optional<platform::UsbDevice>&) override {
        return EACCES;
      }
    };
    UnreadableTree usb(sys.root(), Mounts());
    RecordingLog log;
    EXPECT_FALSE(usbprobe::getUSBInfoWithMountedVolume(usb, log, "/media/dongle", nullptr));
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             "BusProber: error in -refresh at IOServiceGetMatchingServices()"});
  }
}

// Each identity read failing on its own gives its own line and no record.
TEST(DeviceIdentity, EachFailedReadEndsTheQuery) {
  SysfsFixture sys;
  sys.AddUsbDevice("usb1/1-5", "1", "5", "1234", "5678", std::nullopt);
  sys.MakeUnreadable("usb1/1-5", "busnum");
  sys.AddUsbDevice("usb1/1-6", "1", "6", "1234", "5678", "Gadget");
  sys.MakeUnreadable("usb1/1-6", "idProduct");
  sys.AddUsbDevice("usb1/1-7", "1", "7", "12345", "5678", "Odd");
  SysfsUsb usb(sys.root());

  struct Case {
    std::string device;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"usb1/1-5", {"Device name:1-5", "GetLocationID returned 0x00000015.\n"}},
      {"usb1/1-6",
       {"Device name:Gadget", "Location ID: 0x1600000\n\n", "Vendor ID: 0x1234\n\n",
        "GetDeviceProduct returned 0x00000015.\n"}},
      // A vendor identifier that does not fit 16 bits is malformed.
      {"usb1/1-7",
       {"Device name:Odd", "Location ID: 0x1700000\n\n", "GetDeviceVendor returned 0x00000016.\n"}},
      // Gone between the walk and the query.
      {"usb1/1-9", {"Device name:1-9", "IOCreatePlugInInterfaceForService returned 0x00000002.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    RecordingLog log;
    EXPECT_EQ(usbprobe::GetUSBInfo(usb, log, platform::UsbDevice{sys.DevicePath(c.device)}),
              nullptr);
    EXPECT_EQ(log.lines, c.log);
  }
}

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// The record holds the device open for its life and lets go of it with itself; a query
// that fails half way keeps nothing open.
TEST(DeviceIdentity, RecordOwnsTheDeviceReference) {
  SysfsFixture sys;
  BuildTree(sys);
  SysfsUsb usb(sys.root(), Mounts());
  RecordingLog log;
  const size_t before = OpenDescriptors();
  {
    std::unique_ptr<DXUSBInformation> info;
    ASSERT_TRUE(usbprobe::getUSBInfoWithMountedVolume(usb, log, "/media/dongle", &info));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  std::unique_ptr<DXUSBInformation> none;
  ASSERT_TRUE(usbprobe::getUSBInfoWithMountedVolume(usb, log, "/media/broken", &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(LocationID, BusInTopByteThenOneDigitPerPort) {
  struct Case {
    const char* busnum;
    const char* devpath;
    int status;
    uint32_t location;
  };
  const Case cases[] = {
      {"1", "1.4", 0, 0x01140000},
      {"1", "0", 0, 0x01000000},  // root hub
      {"3", "2", 0, 0x03200000},
      {"255", "1.2.3.4.5.15", 0, 0xff12345f},
      {"256", "1", ERANGE, 0},
      {"1", "16", ERANGE, 0},
      {"1", "1.2.3.4.5.6.7", ERANGE, 0},
      {"x", "1", EINVAL, 0},
      {"1", "1..2", EINVAL, 0},
      {"1", "", EINVAL, 0},
      {"1", "1.0", EINVAL, 0},
      {"-1", "1", EINVAL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.busnum) + " " + c.devpath);
    uint32_t location = 0xdeadbeef;
    EXPECT_EQ(LocationIDFromSysfs(c.busnum, c.devpath, location), c.status);
    if (c.status == 0) {
      EXPECT_EQ(location, c.location);
    } else {
      EXPECT_EQ(location, 0xdeadbeefu);
    }
  }
}

// What `featureset probe` prints for an administrator.
TEST(ProbeReport, PrintsIdentityOrWhyNot) {
  SysfsFixture sys;
  BuildTree(sys);
  sys.AddUsbDevice("usb3/3-1", "3", "1", "1a2b", "0c0d", "Evil\x1b[2JName");
  sys.AddBlock("usb3/3-1/3-1:1.0/host5/target5:0:0/5:0:0:0/block/sde", 8, 64);
  // A device chooses its own product string: C1 CSI as UTF-8, a stray C1 byte and a
  // right-to-left override, on the normal path and on the error path of a device whose
  // location cannot be computed (its name then reaches the error lines).
  const std::string hostile = "C1\xc2\x9b" "2J stray\x9b" "2J \xe2\x80\xaeRLO";
  const std::string hostileShown = "C1\\xc2\\x9b2J stray\\x9b2J \\xe2\\x80\\xaeRLO";
  sys.AddUsbDevice("usb4/4-1", "4", "1", "1a2b", "0c0e", hostile);
  sys.AddBlock("usb4/4-1/4-1:1.0/host7/target7:0:0/7:0:0:0/block/sdf", 8, 80);
  sys.AddUsbDevice("usb4/4-2", "4", "not-a-port", "1a2b", "0c0f", "Bell\x07" "Esc\x1b[0m" + hostile);
  sys.AddBlock("usb4/4-2/4-2:1.0/host8/target8:0:0/8:0:0:0/block/sdg", 8, 96);
  FakeMounts mounts = Mounts();
  mounts.paths["/media/evil"] = {0, {8, 64}};
  mounts.paths["/media/c1"] = {0, {8, 80}};
  mounts.paths["/media/noloc\x1b]0;x\x07"] = {0, {8, 96}};
  SysfsUsb usb(sys.root(), mounts);

  struct Case {
    const char* path;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"/media/dongle", 0,
       "Device name: Tavelo Dongle\nLocation ID: 0x01140000\nUsbVid: 0x0781\nUsbPid: 0x5581\n", ""},
      {"/media/evil", 0,
       "Device name: Evil\\x1b[2JName\nLocation ID: 0x03100000\nUsbVid: 0x1a2b\nUsbPid: 0x0c0d\n",
       ""},
      {"/media/c1", 0,
       "Device name: " + hostileShown + "\nLocation ID: 0x04100000\nUsbVid: 0x1a2b\nUsbPid: 0x0c0e\n", ""},
      {"/media/noloc\x1b]0;x\x07", 1, "",
       "Device name:Bell\\x07Esc\\x1b[0m" + hostileShown + "\nGetLocationID returned 0x00000016.\n"
       "The USB device carrying /media/noloc\\x1b]0;x\\x07 could not be read\n"},
      {"/", 1, "", "No USB device carries /\n"},
      {"/media/gone", 1, "", "Find path - /media/gone failed\nNo USB device carries /media/gone\n"},
      {"/media/broken", 1, "",
       "Device name:Broken\nLocation ID: 0x1200000\nGetDeviceVendor returned 0x00000015.\n"
       "The USB device carrying /media/broken could not be read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(usbprobe::PrintUSBDeviceOfVolume(usb, c.path, out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

// The real stat step reports the file system's device number and the path's own errors.
TEST(SysfsUsb, RealStatStep) {
  platform::DeviceNumber number{99, 99};
  EXPECT_EQ(SysfsUsb::StatDeviceNumber("/proc/self", number), 0);
  EXPECT_EQ(number.major, 0u);  // proc has no block device
  EXPECT_EQ(SysfsUsb::StatDeviceNumber("/nonexistent/path", number), ENOENT);
}

}  // namespace
