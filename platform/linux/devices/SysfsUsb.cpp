#include "platform/linux/devices/SysfsUsb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/PathNames.h"
#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {

namespace {

// Attribute files are a line of text; anything longer than this is not one we read.
constexpr size_t kMaxAttribute = 4096;

std::string Trim(std::string text) {
  const auto isSpace = [](char c) { return c == '\n' || c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && isSpace(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  return text.substr(start);
}

// Reads the attribute file `name` of the directory `dirFd` (trimmed). 0 or an errno value.
int ReadAttribute(int dirFd, const char* name, std::string& value) {
  UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return errno;
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxAttribute) return EFBIG;
  }
  value = Trim(std::move(text));
  return 0;
}

int ReadAttribute(const std::string& dir, const char* name, std::string& value) {
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return errno;
  return ReadAttribute(dirFd.get(), name, value);
}

template <typename T>
bool ParseNumber(std::string_view text, int base, T& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// idVendor / idProduct: four hexadecimal digits.
int ParseId(const std::string& text, uint16_t& id) {
  if (text.size() > 4) return EINVAL;
  return ParseNumber(text, 16, id) ? 0 : EINVAL;
}

int RealPath(const std::string& path, std::string& resolved) {
  char* result = ::realpath(path.c_str(), nullptr);
  if (result == nullptr) return errno;
  resolved = result;
  std::free(result);
  return 0;
}

// 0 when `name` exists in `dir`, ENOENT when it does not, another errno when that cannot
// be told.
int Exists(const std::string& dir, const char* name) {
  struct stat st {};
  if (::stat((dir + "/" + name).c_str(), &st) == 0) return 0;
  return errno == ENOTDIR ? ENOENT : errno;
}

// One USB device's directory, held open: its attributes are read through it for as long
// as the reference lives, even when the tree around it changes.
class SysfsUsbDevice : public UsbDeviceInterface {
 public:
  explicit SysfsUsbDevice(UniqueFd dir) : m_dir(std::move(dir)) {}

  int GetLocationID(uint32_t& locationID) override {
    std::string busnum;
    std::string devpath;
    if (int status = ReadAttribute(m_dir.get(), "busnum", busnum)) return status;
    if (int status = ReadAttribute(m_dir.get(), "devpath", devpath)) return status;
    return LocationIDFromSysfs(busnum, devpath, locationID);
  }
  int GetDeviceVendor(uint16_t& vendorID) override { return ReadId("idVendor", vendorID); }
  int GetDeviceProduct(uint16_t& productID) override { return ReadId("idProduct", productID); }

 private:
  int ReadId(const char* name, uint16_t& id) {
    std::string text;
    if (int status = ReadAttribute(m_dir.get(), name, text)) return status;
    return ParseId(text, id);
  }

  UniqueFd m_dir;
};

}  // namespace

int LocationIDFromSysfs(const std::string& busnum, const std::string& devpath,
                        uint32_t& locationID) {
  unsigned bus = 0;
  if (!ParseNumber(busnum, 10, bus)) return EINVAL;
  if (bus > 0xff) return ERANGE;
  uint32_t value = bus << 24;
  // A root hub's devpath is "0": no ports below the bus.
  if (devpath != "0") {
    std::string_view rest = devpath;
    int shift = 20;
    for (;;) {
      const auto dot = rest.find('.');
      unsigned port = 0;
      if (!ParseNumber(rest.substr(0, dot), 10, port) || port == 0) return EINVAL;
      if (port > 0xf || shift < 0) return ERANGE;
      value |= port << shift;
      shift -= 4;
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  locationID = value;
  return 0;
}

SysfsUsb::SysfsUsb(std::string sysfsRoot, StatStep statStep)
    : m_sRoot(std::move(sysfsRoot)),
      m_statStep(statStep ? std::move(statStep) : StatStep(&SysfsUsb::StatDeviceNumber)) {}

int SysfsUsb::StatDeviceNumber(const std::string& path, DeviceNumber& number) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  number.major = ::major(st.st_dev);
  number.minor = ::minor(st.st_dev);
  return 0;
}

int SysfsUsb::deviceNumberOfPath(const std::string& path, DeviceNumber& number) {
  return m_statStep(path, number);
}

int SysfsUsb::blockDevice(const DeviceNumber& number, BlockDevice& device) {
  const std::string table = m_sRoot + "/dev/block";
  struct stat st {};
  if (::stat(table.c_str(), &st) != 0) return errno == ENOENT ? ENODEV : errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  std::string node;
  const std::string link =
      table + "/" + std::to_string(number.major) + ":" + std::to_string(number.minor);
  if (int status = RealPath(link, node)) return status;
  device.node = node;
  device.name = lastName(node);
  return 0;
}

int SysfsUsb::usbDeviceCarrying(const BlockDevice& device, std::optional<UsbDevice>& usb) {
  usb.reset();
  std::string devices;
  if (int status = RealPath(m_sRoot + "/devices", devices)) return status;
  // Only directories strictly inside the device tree are candidates.
  const std::string inside = devices + "/";
  for (std::string dir = device.node; dir.starts_with(inside); dir = parentFolder(dir)) {
    const int vendor = Exists(dir, "idVendor");
    if (vendor != 0 && vendor != ENOENT) return vendor;
    if (vendor != 0) continue;
    const int product = Exists(dir, "idProduct");
    if (product != 0 && product != ENOENT) return product;
    if (product == 0) {
      usb = UsbDevice{dir};
      return 0;
    }
  }
  return 0;
}

std::optional<std::string> SysfsUsb::deviceName(const UsbDevice& device) {
  if (device.node.empty()) return std::nullopt;
  std::string product;
  if (ReadAttribute(device.node, "product", product) == 0 && !product.empty()) return product;
  return lastName(device.node);
}

int SysfsUsb::openDevice(const UsbDevice& device, std::unique_ptr<UsbDeviceInterface>& handle) {
  UniqueFd dir(::open(device.node.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  handle = std::make_unique<SysfsUsbDevice>(std::move(dir));
  return 0;
}

}  // namespace platform::linux_impl
