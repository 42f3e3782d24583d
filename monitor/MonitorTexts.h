#pragma once
// The monitor's fixed texts: the log lines that log readers, peers and tests match word for
// word, and the alerts users see. Their wording is settled, misspellings and odd grammar
// included ("Unmouted arrival", "no necessary to copy file", "Launch application
// failed!!!"): do not correct or reword them, or whatever matches them stops finding them.
// Placeholders follow LogFormat.h: "%@" a text ("(null)" when absent), "%d" a number.
//
// The monitor's own diagnostics (why there are no profiles, why a bundle was refused, ...)
// are not listed here: their wording may change.

#include <cstdint>

namespace texts {

// --- Start-up ---
inline constexpr char kBundleNameLine[] = "m_DongleBundleName = %@";
// The feature set's path: once for the profile list, once before each profile read.
inline constexpr char kFeatureSetPathLine[] = "path %@";
inline constexpr char kProfileLabelLine[] = "data.LabelName = %@";
inline constexpr char kProfileCheckLabelLine[] = "data.CheckUsbLabel = %d";
inline constexpr char kWifiFoundLine[] = "Found WIFI interface";
inline constexpr char kNoWifiLine[] = "No WIFI interface";
inline constexpr char kReadyToLaunchLine[] = "Ready to launch Tavelo";

// --- Volume mounted and unmounted ---
inline constexpr char kArrivalLine[] = "Device arrival- volumeName: %@, volumeURL: %@, DongleVolumeName: %@";
inline constexpr char kStartCheckingLine[] = "Start checking process";
inline constexpr char kCheckedProfileLabelLine[] = "dataProfile.CheckUsbLabel = %d";
inline constexpr char kCheckedProfileNameLine[] = "dataProfile.LabelName = %@";
inline constexpr char kCheckResultLine[] = "Check result- LabelPass: %d, VidPidPass: %d";
inline constexpr char kRemovalLine[] = "Unmouted arrival- volumeName: %@, DongleVolumeName: %@";

// --- Desktop session ---
inline constexpr char kOtherUsersVolumeLine[] = "Volume of another user- volumeName: %@, volumeURL: %@, user: %@";
inline constexpr char kSessionInactiveLine[] =
    "Session inactive- the application is started when this user's session is active again";
inline constexpr char kSessionActiveLine[] = "Session active- handling the dongle still mounted at %@";

// --- Copy and launch ---
inline constexpr char kAlreadyRunningLine[] = "Tavelo already running- path: %@, pid: %d";
inline constexpr char kCopyFileLine[] = "Copy file";
inline constexpr char kMarkerLine[] = "copyFile: %@";
inline constexpr char kDestVersionLine[] = "Dest: %@, version: %@";
inline constexpr char kSourceVersionLine[] = "Source: %@, version: %@";
inline constexpr char kNoCopyLine[] = "no necessary to copy file";
inline constexpr char kApplicationsFolderLine[] = "appSupportDirectory: %@";
// Written with no argument: the placeholder prints "(null)".
inline constexpr char kNoInstalledBundleLine[] = "Error: dest files: %@";
inline constexpr char kDestPathLine[] = "Tavelo destPath: %@";
inline constexpr char kSendMessageLine[] = "Send msg to Tavelo:%@";
inline constexpr char kCopyFailedLine[] = "Error copying files: %@";
inline constexpr char kRemoveFailedLine[] = "Error: remove bundle failed: %@";
inline constexpr char kCreateFolderFailedLine[] = "Error: Create folder failed: %@";
// A refused bundle: its path and the reason.
inline constexpr char kRefusedLine[] = "Refused %@: %@";

// The one argument the application is started with.
inline constexpr char kLaunchArgument[] = "LaunchByMonitor";

// --- Alerts (without a display they go to the log as "ALERT: <message>") ---
inline constexpr char kNoWifiAlert[] = "No WIFI interface here, please check your device!";
inline constexpr char kLaunchFailedAlert[] = "Launch application failed!!! Please check your dongle";
inline constexpr char kNotApprovedAlert[] = "The application on this dongle is not approved by your administrator";
inline constexpr char kAlertButton[] = "Ok";
// The error presented when the feature set's document does not parse.
inline constexpr char kConfigErrorDomain[] = "Open config";
inline constexpr int64_t kConfigErrorCode = 200;
inline constexpr char kConfigErrorDescription[] = "XML format error";

}  // namespace texts
