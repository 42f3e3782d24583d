/*
 * Implements the platform interfaces over memory and a temporary folder, so that a test can set up
 * state and read back what was asked of it. FakePlatform creates the folder, wires its fakes into
 * `platform` and removes the folder at the end. File, bundle and resource calls work on the real
 * disk, while volumes, defaults, running applications and signature verdicts come from what the
 * test has stored. Existence, copy, bundle and signature calls that name no volume log the path in
 * `unconfined`; their counterparts for a volume refuse paths outside it. Copies go through
 * CopyTree, which reports to a CopyObserver when one is given.
 */
#include "platform/fake/FakePlatform.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/RunningApplications.h"
#include "platform/archive/PropertyList.h"

namespace fs = std::filesystem;

namespace platform::fake {

// --- Volumes ---------------------------------------------------------------------------

void FakeVolumes::addObserver(Handler onMount, Handler onUnmount) {
  // Holds a single pair of handlers, so a second call replaces the first. Mount and Unmount call
  // them directly, before they return.
  m_onMount = std::move(onMount);
  m_onUnmount = std::move(onUnmount);
}

std::vector<MountedVolume> FakeVolumes::mountedVolumes() { return m_mounted; }

void FakeVolumes::Mount(const std::string& name, const std::string& path, bool removable,
                        uint64_t capacity) {
  // The seat is looked up at this moment, so a test fills `seats` before it mounts the path.
  auto seat = seats.find(path);
  const std::optional<std::string> seatOf = seat == seats.end() ? std::nullopt : std::optional(seat->second);
  m_mounted.push_back({path, name, capacity, removable, seatOf});
  // Runs after the volume is listed, so a handler that asks for mountedVolumes() finds it there.
  if (m_onMount) m_onMount(VolumeEvent{name, path, seatOf});
}

void FakeVolumes::Unmount(const std::string& path) {
  auto it = std::find_if(m_mounted.begin(), m_mounted.end(),
                         [&](const MountedVolume& v) { return v.path == path; });
  // Unmounting a path that is not mounted is a mistake in the test, hence the exception rather
  // than a silent return.
  if (it == m_mounted.end()) throw std::logic_error("no volume mounted at " + path);
  // Built before the erase, which leaves `it` invalid. The handler then runs against a list that
  // no longer holds the volume.
  VolumeEvent event{it->name, it->path};
  m_mounted.erase(it);
  if (m_onUnmount) m_onUnmount(event);
}

// Lists a volume without calling the mount handler, as for one that was there before anyone
// observed.
void FakeVolumes::AddMounted(MountedVolume volume) { m_mounted.push_back(std::move(volume)); }

// --- Defaults and property lists -------------------------------------------------------

std::optional<PropertyValue> FakeUserDefaults::objectForKey(const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// Converts whatever type is stored, and a missing key is false. For text, "Yes" is true by its
// word, "12abc" is true because atoll reads 12, and "no" is false because atoll reads 0.
bool FakeUserDefaults::boolForKey(const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return false;
  const PropertyValue& value = it->second;
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* i = std::get_if<int64_t>(&value)) return *i != 0;
  if (const auto* d = std::get_if<double>(&value)) return *d != 0.0;
  // Reached when the value is none of the three types above; std::get throws if it is not a string
  // either.
  std::string text = std::get<std::string>(value);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (text == "yes" || text == "true") return true;
  return std::atoll(text.c_str()) != 0;
}

bool FakeUserDefaults::synchronize() {
  // Stores a snapshot of the values per call, so a test can tell what had been set at each
  // synchronisation.
  synchronized.push_back(values);
  return true;
}

bool FakePropertyLists::writeToFile(const PropertyDictionary& dict, const std::string& path) {
  // Logged even when `succeed` is false, and nothing is written to disk.
  writes.emplace_back(path, dict);
  return succeed;
}

// --- Files -----------------------------------------------------------------------------

namespace {

// Looks at the entry itself without following links, so a dangling link counts as existing. A path
// whose status cannot be read counts as absent.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Tells `observer` (when given) about the entry `relative` before it is made and, for a
// file, its bytes and its end after.
bool Told(CopyObserver* observer, const std::string& relative, CopiedType type, std::string& error) {
  // An empty `relative` stands for the root of the copy, which is not announced as an entry.
  if (observer == nullptr || relative.empty()) return true;
  std::string reason;
  if (observer->OnEntry(CopiedEntry{relative, type, 0, {}, {}}, reason)) return true;
  error = relative + ": " + reason;
  return false;
}

bool ToldFile(CopyObserver* observer, const std::string& relative, const fs::path& copy, std::string& error) {
  if (observer == nullptr) return true;
  // Reads the finished copy, not the source, so the observer gets the bytes that landed on disk.
  // They arrive in one OnBytes call at offset 0; an empty file gets just OnFileEnd.
  const std::string bytes = ReadFile(copy.string()).value_or(std::string());
  std::string reason;
  const bool ok = (bytes.empty() || observer->OnBytes(0, bytes.data(), bytes.size(), reason)) &&
                  observer->OnFileEnd(CopiedEntry{relative, CopiedType::File, bytes.size(), {}, {}}, reason);
  if (!ok) error = relative + ": " + reason;
  return ok;
}

// Copies parents before children and stops at the first failure, leaving what was already copied
// for the caller to deal with. `budget` is shared by reference through the recursion, so it counts
// files across the whole tree. `relative` grows on the way down, from "Contents" to
// "Contents/MacOS", and is the path the observer sees.
bool CopyTree(const fs::path& src, const fs::path& dst, std::optional<int>& budget,
              std::string& error, CopyObserver* observer = nullptr, const std::string& relative = "") {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(src, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  // A link is recreated as a link and its target is not visited.
  if (fs::is_symlink(status)) {
    if (!Told(observer, relative, CopiedType::Link, error)) return false;
    fs::copy_symlink(src, dst, ec);
  } else if (fs::is_directory(status)) {
    if (!Told(observer, relative, CopiedType::Folder, error)) return false;
    fs::create_directory(dst, ec);
    if (!ec) fs::permissions(dst, status.permissions(), ec);
    if (ec) {
      error = ec.message();
      return false;
    }
    std::vector<fs::path> children;
    for (const auto& entry : fs::directory_iterator(src, ec)) children.push_back(entry.path());
    // Directory order is unspecified, so sorting makes the observer's sequence, and the file at
    // which the budget runs out, the same on each run.
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
      const std::string name = child.filename().string();
      if (!CopyTree(child, dst / child.filename(), budget, error, observer,
                    relative.empty() ? name : relative + "/" + name))
        return false;
    }
  } else {
    if (!Told(observer, relative, CopiedType::File, error)) return false;
    // No value means no limit. With a budget of 2, two files are copied and the third fails with
    // an I/O error; folders and links use up nothing. The observer has by then been told of the
    // failing file.
    if (budget && (*budget)-- <= 0) {
      error = std::make_error_code(std::errc::io_error).message();
      return false;
    }
    fs::copy_file(src, dst, ec);
    // The observer can still refuse here, after the file has been written to the destination.
    if (!ec && !ToldFile(observer, relative, dst, error)) return false;
  }
  // Collects the errors of copy_symlink and copy_file; the folder branch handles its own creation
  // errors above.
  if (ec) {
    error = ec.message();
    return false;
  }
  return true;
}

}  // namespace

bool FakeFileManager::fileExistsAtPath(const std::string& path) {
  unconfined.push_back(path);
  return Exists(path);
}

namespace {
// Compares text and needs a slash at the boundary: "/Volumes/A" covers itself and "/Volumes/A/x"
// but not "/Volumes/AB". Pass `volume` without a trailing slash, or paths below it will not match.
// An empty volume covers nothing.
bool IsBelow(const std::string& volume, const std::string& path) {
  return !volume.empty() && path.compare(0, volume.size(), volume) == 0 &&
         (path.size() == volume.size() || path[volume.size()] == '/');
}
}  // namespace

bool FakeFileManager::fileExistsOnVolume(const std::string& volume, const std::string& path) {
  return IsBelow(volume, path) && Exists(path);
}

bool FakeFileManager::copyItemFromVolume(const std::string& volume, const std::string& src, const std::string& dst,
                                         CopyObserver* observer, std::string& error) {
  // Refused before Copy runs, so `copies` does not count it.
  if (!IsBelow(volume, src)) {
    error = src + ": not on " + volume;
    return false;
  }
  return Copy(src, dst, observer, error);
}

bool FakeFileManager::createDirectoryAtPath(const std::string& path, std::string& error) {
  std::error_code ec;
  // Makes missing parents too, and a folder that already exists is a success.
  fs::create_directories(path, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  return true;
}

bool FakeFileManager::removeItemAtPath(const std::string& path, std::string& error) {
  // Counts attempts, including those that fail below.
  ++removes;
  // remove_all reports no error for a missing path, so absence is tested here to make it a
  // failure.
  if (!Exists(path)) {
    error = std::make_error_code(std::errc::no_such_file_or_directory).message();
    return false;
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  return true;
}

bool FakeFileManager::copyItemAtPath(const std::string& src, const std::string& dst,
                                     std::string& error) {
  unconfined.push_back(src);
  return Copy(src, dst, nullptr, error);
}

bool FakeFileManager::copyItemAtPath(const std::string& src, const std::string& dst, CopyObserver& observer,
                                     std::string& error) {
  unconfined.push_back(src);
  return Copy(src, dst, &observer, error);
}

// Shared by the three public copy calls. Both counters go up before the destination is checked, so
// they count attempts, and an existing destination is refused rather than merged into.
bool FakeFileManager::Copy(const std::string& src, const std::string& dst, CopyObserver* observer,
                           std::string& error) {
  ++copies;
  if (observer) ++observedCopies;
  if (Exists(dst)) {
    error = std::make_error_code(std::errc::file_exists).message();
    return false;
  }
  if (observer) {
    // As the platform does once the bundle is listed: the file data to be written.
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // is_regular_file follows links, so links are ruled out separately; otherwise the size of a
      // target that is not copied would be added.
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
    }
    observer->OnStart(total);
  }
  // Works on a copy, so the next call starts again with the full number of files.
  std::optional<int> budget = copyFailsAfterFiles;
  return CopyTree(src, dst, budget, error, observer);
}

// Moves the old item aside, puts the new one in its place, and deletes the old one last, so a
// failed second rename can be undone. The old item gets a temporary name in the same folder, which
// keeps both renames of it on one file system.
bool FakeFileManager::replaceItemAtPath(const std::string& dst, const std::string& src,
                                        std::string& error) {
  std::error_code ec;
  if (!Exists(src)) {
    error = std::make_error_code(std::errc::no_such_file_or_directory).message();
    return false;
  }
  std::string old;
  if (Exists(dst)) {
    old = temporaryPathIn(fs::path(dst).parent_path().string(), kReplacedPrefix);
    fs::rename(dst, old, ec);
    if (ec) {
      error = ec.message();
      return false;
    }
  }
  fs::rename(src, dst, ec);
  if (ec) {
    error = ec.message();
    std::error_code ignored;
    // Restores the old item as best it can; the error reported stays that of the failed
    // replacement.
    if (!old.empty()) fs::rename(old, dst, ignored);
    return false;
  }
  // The new item is already in place, so a failure to delete the old one does not fail the call.
  if (!old.empty()) fs::remove_all(old, ec);
  return true;
}

// Returns the lowest free number after the prefix without creating anything. Two calls in a row
// give the same path unless the caller makes the item in between.
std::string FakeFileManager::temporaryPathIn(const std::string& folder, const std::string& prefix) {
  for (unsigned n = 0;; ++n) {
    std::string candidate = folder + "/" + prefix + std::to_string(n);
    if (!Exists(candidate)) return candidate;
  }
}

bool FakeFileManager::removeTemporaryItemsIn(const std::string& folder, const std::string& prefix,
                                             std::string& error) {
  std::error_code ec;
  std::vector<fs::path> found;
  // Paths are gathered first and removed afterwards, so the folder does not change while it is
  // being read. A folder that cannot be opened yields no paths and counts as success.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Matches the names temporaryPathIn makes: the prefix followed by digits alone. With prefix
    // "old-", "old-12" goes, while "old-" and "old-12a" stay.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      found.push_back(entry.path());
    }
  }
  for (const fs::path& path : found) {
    fs::remove_all(path, ec);
    if (ec) {
      error = ec.message();
      return false;
    }
  }
  return true;
}

// --- Bundles ---------------------------------------------------------------------------

namespace {

// Gives nullopt alike for an unreadable file, a failed parse, a root that is not a dictionary, a
// missing key and a value that is not a string.
std::optional<std::string> StringFromPlistFile(const std::string& path, const std::string& key) {
  std::optional<std::string> content = ReadFile(path);
  if (!content) return std::nullopt;
  plist_t root = nullptr;
  platform::archive::PlistFromMemory(content->data(), static_cast<uint32_t>(content->size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> result;
  if (plist_get_node_type(root) == PLIST_DICT) {
    // Borrowed from `root`, so it is not freed separately, while the text fetched below is a copy
    // that must be.
    plist_t node = plist_dict_get_item(root, key.c_str());
    if (node && plist_get_node_type(node) == PLIST_STRING) {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      if (text) result = text;
      free(text);
    }
  }
  plist_free(root);
  return result;
}

}  // namespace

std::optional<std::string> FakeBundles::bundleVersion(const std::string& path) {
  unconfined.push_back(path);
  return StringFromPlistFile(path + "/Contents/Info.plist", "CFBundleVersion");
}

std::optional<std::string> FakeBundles::bundleIdentifier(const std::string& path) {
  unconfined.push_back(path);
  return StringFromPlistFile(path + "/Contents/Info.plist", "CFBundleIdentifier");
}

std::optional<std::string> FakeBundles::bundleVersionOnVolume(const std::string& volume, const std::string& path) {
  // A path outside the volume looks the same to the caller as a bundle without a version.
  if (!IsBelow(volume, path)) return std::nullopt;
  return StringFromPlistFile(path + "/Contents/Info.plist", "CFBundleVersion");
}

std::optional<std::string> FakeMainBundle::objectForInfoDictionaryKey(const std::string& key) {
  auto it = infoDictionary.find(key);
  if (it == infoDictionary.end()) return std::nullopt;
  return it->second;
}

// Empty parts drop out along with their separator. Name "icon", type "png" and directory "images"
// give images/icon.png below the resources folder; a folder of that name does not count as a
// resource.
std::optional<std::string> FakeMainBundle::pathForResource(const std::string& name,
                                                           const std::string& type,
                                                           const std::string& directory) {
  std::string path = resourcesDirectory;
  if (!directory.empty()) path += "/" + directory;
  path += "/" + name;
  if (!type.empty()) path += "." + type;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::optional<RunningApplication> FakeWorkspace::runningInstance(const std::string& bundleName) {
  // The first match wins, so the order of `running` matters when several instances fit.
  for (const RunningApplication& application : running) {
    if (ExecutableInBundle(application.executable, bundleName)) return application;
  }
  return std::nullopt;
}

bool FakeWorkspace::launchApplication(const std::string& bundlePath,
                                      const std::vector<std::string>& arguments) {
  // Logged before the outcome is decided, so failed launches show up as well. No process is
  // started; success means that the bundle folder exists and failLaunches is off.
  launches.push_back({bundlePath, arguments});
  std::error_code ec;
  return !failLaunches && fs::is_directory(bundlePath, ec);
}

// --- Text ------------------------------------------------------------------------------

namespace {

// Decodes UTF-8 into code points; false when the text is not valid UTF-8.
bool Decode(const std::string& text, std::u32string& out) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one. C3 A9 has
    // length 2: the mask 0x1F leaves 3, and adding the six bits 0x29 makes 0xE9. When decoding
    // fails, `out` keeps what came before.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(cp);
    i += length;
  }
  return true;
}

// Maps one code point to one, for the ranges listed. 0xD7 is the multiplication sign amid the
// Latin-1 capitals and 0x3A2 is unassigned, so neither has a lower case 32 above. Cyrillic 0x400
// to 0x40F lie 80 below theirs.
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;                // Latin-1
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;              // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                            // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

bool FakeTextCompare::caseInsensitiveEqual(const std::string& a, const std::string& b) {
  std::u32string da;
  std::u32string db;
  // If either text does not decode, the bytes are compared exactly.
  if (!Decode(a, da) || !Decode(b, db)) return a == b;
  // Counts code points, not bytes. Since Fold does not change the count, texts of different length
  // cannot match, so "ß" differs from "ss".
  if (da.size() != db.size()) return false;
  for (size_t i = 0; i < da.size(); ++i) {
    if (Fold(da[i]) != Fold(db[i])) return false;
  }
  return true;
}

// --- The whole platform ----------------------------------------------------------------

namespace {

std::string MakeTemporaryRoot() {
  std::string pattern = (fs::temp_directory_path() / "dm-fake-XXXXXX").string();
  // mkdtemp creates the folder and writes its name over the X characters, so the pattern has to be
  // a writable string.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

}  // namespace

// Makes the folders up front, so tests can place files without preparing them. `volumes` is passed
// twice because it fills the first two places of `platform`.
FakePlatform::FakePlatform()
    : m_root(MakeTemporaryRoot()),
      platform{volumes, volumes, wifi,      defaults, propertyLists, paths, files,
               bundles, mainBundle, workspace, ui,    log,           clock, text, trust, session} {
  paths.preferences = m_root + "/Preferences";
  paths.applicationSupport = m_root + "/Application Support";
  paths.applications = m_root + "/Applications";
  mainBundle.resourcesDirectory = m_root + "/Monitor.app/Contents/Resources";
  for (const std::string& folder : {paths.preferences, paths.applicationSupport,
                                    paths.applications, m_root + "/Volumes",
                                    mainBundle.resourcesDirectory}) {
    fs::create_directories(folder);
  }
}

FakePlatform::~FakePlatform() {
  // The error is dropped because a destructor must not throw while a test is unwinding.
  std::error_code ec;
  fs::remove_all(m_root, ec);
}

// --- Signed bundles --------------------------------------------------------------------

namespace {

// Refuses an entry whose path, relative to the copied root, is a key in the map, such as
// "Contents/Info.plist". CopyTree announces an entry before making it, so the refusal stops the
// copy ahead of that entry. The problem is then kept for Finish and Problem to report.
class FakeCopyCheck : public CopyCheck {
 public:
  explicit FakeCopyCheck(const std::map<std::string, std::string>& problems) : m_problems(problems) {}
  bool OnEntry(const CopiedEntry& entry, std::string& reason) override {
    auto found = m_problems.find(std::string(entry.path));
    if (found == m_problems.end()) return true;
    m_problem = reason = found->second;
    return false;
  }
  std::optional<std::string> Finish() override { return m_problem; }
  std::optional<std::string> Problem() override { return m_problem; }

 private:
  // A copy, so later changes to copyProblems do not reach a check already handed out.
  std::map<std::string, std::string> m_problems;
  std::optional<std::string> m_problem;
};

}  // namespace

SignatureCheck FakeBundleTrust::checkSignature(const std::string& bundlePath, const TrustSettings& settings) {
  unconfined.push_back(bundlePath);
  return Check(bundlePath, settings);
}

SignatureCheck FakeBundleTrust::checkSignatureOnVolume(const std::string& volume, const std::string& bundlePath,
                                                       const TrustSettings& settings) {
  if (!IsBelow(volume, bundlePath)) {
    // Logged here because Check, which does the logging otherwise, is not reached.
    checked.push_back(bundlePath);
    SignatureCheck refused;
    refused.reason = bundlePath + ": not on " + volume;
    return refused;
  }
  return Check(bundlePath, settings);
}

SignatureCheck FakeBundleTrust::Check(const std::string& bundlePath, const TrustSettings& settings) {
  checked.push_back(bundlePath);
  // Comes before the lookup, so unsafe settings refuse even a bundle the test has accepted.
  if (settings.unsafe) {
    SignatureCheck refused;
    refused.reason = "the administrator's settings are unsafe: " + *settings.unsafe;
    return refused;
  }
  auto found = verdicts.find(bundlePath);
  if (found != verdicts.end()) return found->second;
  SignatureCheck refused;
  refused.reason = "not signed";
  return refused;
}

// Ignores the signature and the path; the outcome depends on copyProblems alone.
std::unique_ptr<CopyCheck> FakeBundleTrust::copyCheck(const SignatureCheck&, const std::string&) {
  return std::make_unique<FakeCopyCheck>(copyProblems);
}

bool FakeBundleTrust::recordDigest(const std::string& bundlePath, const std::optional<std::string>& digest,
                                   std::string&) {
  // No digest means forget the bundle, and erasing an unknown path does nothing.
  if (digest) {
    records[bundlePath] = *digest;
  } else {
    records.erase(bundlePath);
  }
  return true;
}

// Call it before Accept, which takes the first trusted key as it stands at that moment. Keys
// trusted earlier are replaced.
void FakeBundleTrust::PinKey() {
  trust::KeyEntry key;
  key.file = "/etc/dongle-monitor/trusted-keys.d/admin.pub";
  key.key.number = {1, 2, 3, 4, 5, 6, 7, 8};
  settingsValue.folder = "/etc/dongle-monitor";
  settingsValue.keys.trusted = {key};
}

// Stores a verdict under the exact path string that Check looks up, replacing an earlier one. The
// manifest is empty, and the key is left unset when no key is trusted.
void FakeBundleTrust::Accept(const std::string& bundlePath, const std::string& digest) {
  SignatureCheck accepted;
  accepted.accepted = true;
  accepted.manifestDigest = digest;
  accepted.manifest = std::make_shared<trust::Manifest>();
  if (!settingsValue.keys.trusted.empty()) accepted.key = settingsValue.keys.trusted.front();
  accepted.signatureFile = "Tavelo.app.manifest.sig";
  verdicts[bundlePath] = accepted;
}

// --- Test helpers ----------------------------------------------------------------------

void WriteFile(const std::string& path, const std::string& content) {
  // Makes the parent folders, so a test can name a deep path directly.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  // For an empty file this sets just a fail flag on `content`, and the result is an empty string
  // rather than nullopt.
  content << in.rdbuf();
  return content.str();
}

// Builds a minimal bundle that FakeBundles can read: an Info.plist and a script that exits with 0.
// Without a version the key is left out, so bundleVersion gives nullopt. The strings go into the
// XML unescaped, so they must not contain characters such as & or <.
void WriteBundle(const std::string& bundlePath, const std::optional<std::string>& version,
                 const std::string& executable) {
  std::string info =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n";
  if (version) info += "\t<key>CFBundleVersion</key>\n\t<string>" + *version + "</string>\n";
  info += "</dict>\n</plist>\n";
  WriteFile(bundlePath + "/Contents/Info.plist", info);
  const std::string program = bundlePath + "/Contents/MacOS/" + executable;
  WriteFile(program, "#!/bin/sh\nexit 0\n");
  // Mode 744, which lets the owner run the script.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace platform::fake
