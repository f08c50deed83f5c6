#pragma once
// al::GlobalProperties: the names of every setting and run-time value that
// the property stores hold, one constant per key, grouped by namespace. A
// key is "scope:group:name"; its scope is its access class as the stores
// read it (hx::configuration::PropertyStoreInterface::AccessAllowed):
//
//   scope        read in caller access   write in caller access
//   public       granted                 refused
//   public_wr    granted                 granted
//   special      granted                 granted   (the template tags)
//   local_wr     refused                 granted   (route detection, proxy)
//   local        refused                 refused   (the encryption key)
//   private_wr   refused                 refused   (the automatic session key)
//
// Internal access is granted whatever the scope; a name without a colon is
// a scope of its own and refused in caller access. The six names of
// startup_settings::custom_session_comment are bare field names of one
// custom session comment entry.
//
// Users refer to the constants, never to a copy of a literal. All are
// built by the static initialisation of GlobalProperties.cpp, before the
// program's entry, in the order of this file.

#include <string>

namespace al {
namespace GlobalProperties {

namespace template_data_tags {
extern const std::string PrefixPn;
extern const std::string ExternalUserIdPn;
extern const std::string ExternalMeetingIdPn;
extern const std::string UserNamePn;
extern const std::string NumberOfUsersPn;
extern const std::string SessionPasswordPn;
extern const std::string SessionIdPn;
extern const std::string ShowingUserNamePn;
extern const std::string PleaseWaitPrimaryPn;
extern const std::string PleaseWaitSecondaryPn;
extern const std::string ContinuingSoonPrimaryPn;
extern const std::string ContinuingSoonSecondaryPn;
extern const std::string ClickHereToShowPrimaryPn;
extern const std::string ClickHereToShowSecondaryPn;
extern const std::string DesktopDeactivatedPrimaryPn;
extern const std::string DesktopDeactivatedSecondaryPn;
extern const std::string EmfContactInfoStringPn;
extern const std::string CustomData1Pn;
extern const std::string CustomData2Pn;
extern const std::string CustomData3Pn;
extern const std::string CustomData4Pn;
}  // namespace template_data_tags

namespace misc_settings {
extern const std::string AutoUpdateModePn;
extern const std::string ApplicationFolderPn;
extern const std::string FirstStartPn;
extern const std::string FastConnectPn;
extern const std::string UserNamePn;
extern const std::string UserColorPn;
extern const std::string AskBeforeDownloadPn;
extern const std::string WarnDangerousFilesPn;
extern const std::string RenewEncryptionKeyPn;
extern const std::string RemoteControlPreActivatedPn;
extern const std::string ShowAllPreActivatedPn;
extern const std::string AdvisorShowsFirstPn;
extern const std::string AutoZoomEnabledPn;
extern const std::string RemindNewVersionPn;
extern const std::string AskSessionCommentPn;
extern const std::string AskSessionCommentSecondUserPn;
extern const std::string AskSessionCommentEndPn;
extern const std::string AutoProcessDialogs;
extern const std::string InitialWindowXPn;
extern const std::string InitialWindowYPn;
extern const std::string ShowAllApplicationsPn;
extern const std::string ShowAllNewApplicationsPn;
extern const std::string ShowAllMonitorsPn;
extern const std::string AutoSessionIdPn;
extern const std::string AutoHostNamePn;
extern const std::string AutoHostPasswordPn;
extern const std::string SessionIdReceiverPn;
extern const std::string RegistryReadOnlyPn;
extern const std::string SessionLogLocationPn;
extern const std::string SaveSettingsToRegistryPn;
extern const std::string PauseScreenNamePn;
extern const std::string ClipboardModePn;
extern const std::string LifeFeedbackActivatedPn;
extern const std::string ModuleTransparencyPn;
extern const std::string TopMostStatePn;
extern const std::string VoiceMutePn;
extern const std::string VoiceVolumeLevelPn;
extern const std::string VoiceAutoLevelPn;
extern const std::string VoiceInputDevicePn;
extern const std::string VerboseTrayMenuPn;
extern const std::string AskDisableWallpaperPn;
extern const std::string DoDisableWallpaperPn;
extern const std::string DisableLifeFeedbackMousePn;
extern const std::string AniWndUsesColorKeyingPn;
extern const std::string SessionInactivityTimeOutSecondsPn;
}  // namespace misc_settings

namespace connection_settings {
extern const std::string UseAutoDetectionPn;
extern const std::string UseProxyConnectionPn;
extern const std::string ProxyAddressPn;
extern const std::string ProxyPortPn;
}  // namespace connection_settings

namespace marketing_settings {
extern const std::string StartSplashUrlPn;
extern const std::string StartSplashTimePn;
extern const std::string StartSplashPositionPn;
extern const std::string StartSplashWidthPn;
extern const std::string StartSplashHeightPn;
extern const std::string AdvisorEndSplashUrlPn;
extern const std::string AdvisorEndSplashTimePn;
extern const std::string AdvisorEndSplashPositionPn;
extern const std::string AdvisorEndSplashWidthPn;
extern const std::string AdvisorEndSplashHeightPn;
extern const std::string ClientEndSplashUrlPn;
extern const std::string ClientEndSplashTimePn;
extern const std::string ClientEndSplashPositionPn;
extern const std::string ClientEndSplashWidthPn;
extern const std::string ClientEndSplashHeightPn;
}  // namespace marketing_settings

namespace private_settings {
extern const std::string EncryptionKeyPn;
}  // namespace private_settings

namespace version_data {
extern const std::string NewestApplicationVersionOnServerAaPn;
extern const std::string NewestApplicationVersionOnServerBbPn;
extern const std::string NewestApplicationVersionOnServerCcPn;
extern const std::string NewestApplicationVersionOnServerDdddPn;
extern const std::string NewestKnownApplicationVersionAaPn;
extern const std::string NewestKnownApplicationVersionBbPn;
extern const std::string NewestKnownApplicationVersionCcPn;
extern const std::string NewestKnownApplicationVersionDdddPn;
extern const std::string CurrentApplicationVersionAaPn;
extern const std::string CurrentApplicationVersionBbPn;
extern const std::string CurrentApplicationVersionCcPn;
extern const std::string CurrentApplicationVersionDdddPn;
extern const std::string ApplicationExeNamePn;
extern const std::string CustomizationIdPn;
extern const std::string CurrentZeltoVersionPn;
extern const std::string CurrentServerVersionPn;
}  // namespace version_data

namespace startup_settings {
extern const std::string MachineRegistryPathPn;
extern const std::string UserRegistryPathPn;
extern const std::string AutoSessionKeyPn;
extern const std::string DirectStartPn;
extern const std::string ShowLifeApplicationPn;
extern const std::string DefaultSessionCommentStartPn;
extern const std::string DefaultSessionCommentSecondUserPn;
extern const std::string DefaultSessionCommentEndPn;
extern const std::string AskSessionCommentStartCustomPn;
extern const std::string AskSessionCommentSecondUserCustomPn;
extern const std::string AskSessionCommentEndCustomPn;
extern const std::string SmallSysInfoXsltLocationPn;
extern const std::string CustomSessionCommentPn;
}  // namespace startup_settings

namespace startup_settings {
namespace custom_session_comment {
extern const std::string CommentTimingPn;
extern const std::string CommentNamePn;
extern const std::string CommentDescriptionPn;
extern const std::string CommentDefaultValuePn;
extern const std::string CommentTypePn;
extern const std::string MinimumCommentCharsPn;
}  // namespace custom_session_comment
}  // namespace startup_settings

namespace server_data {
extern const std::string ServerDateDayPn;
extern const std::string ServerDateMonthPn;
extern const std::string ServerDateYearPn;
extern const std::string ServerDateHourPn;
extern const std::string ServerDateMinutePn;
extern const std::string ServerNamePn;
extern const std::string UpdateUrlPn;
extern const std::string SessionIdPn;
extern const std::string ConnectionCertFilePn;
}  // namespace server_data

namespace internal_zelto_settings {
extern const std::string InternalViewerOwnerPn;
}  // namespace internal_zelto_settings

namespace internal_zelto_data {
extern const std::string SendBandwidthPn;
extern const std::string ReceiveBandwidthPn;
}  // namespace internal_zelto_data

}  // namespace GlobalProperties
}  // namespace al
