/*
 * Defines the string constants by which the rest of the program names its settings and run-time
 * values. Including the header is needed for linking: a const object at namespace scope has
 * internal linkage unless an earlier declaration made it extern. Within this unit the strings are
 * built from top to bottom, but the language fixes no order against static initialisers in other
 * units, so code that runs that early cannot count on them. The literal alone decides a key's
 * scope and group; the C++ namespace has no influence on it.
 */
#include "GlobalProperties.h"

// Defined in one unit, so that they are built in this order.

namespace al {
namespace GlobalProperties {

namespace template_data_tags {
// The common front of the tag keys below, including the closing colon. It is 27 characters long,
// so what follows position 27 in ExternalUserIdPn is "$(user_id)". The tags spell this text out
// instead of being built from the constant, so a change of prefix has to be made in each of their
// literals too.
const std::string PrefixPn("special:template_data_tags:");
// The part after the second colon is the placeholder itself, dollar sign and parentheses included.
// A key ending in the bare word user_id would be a different name.
const std::string ExternalUserIdPn("special:template_data_tags:$(user_id)");
const std::string ExternalMeetingIdPn("special:template_data_tags:$(meeting_id)");
const std::string UserNamePn("special:template_data_tags:$(user_name)");
const std::string NumberOfUsersPn("special:template_data_tags:$(number_users)");
const std::string SessionPasswordPn("special:template_data_tags:$(session_password)");
const std::string SessionIdPn("special:template_data_tags:$(session_id)");
const std::string ShowingUserNamePn("special:template_data_tags:$(showing_user_name)");
// From here to DesktopDeactivatedSecondaryPn the keys come in pairs, the German text as Primary
// and the English one as Secondary. The displayed wording is the key, so correcting a phrase or
// its punctuation renames the property.
const std::string PleaseWaitPrimaryPn("special:template_data_tags:$(Bitte warten...)");
const std::string PleaseWaitSecondaryPn("special:template_data_tags:$(Please wait...)");
const std::string ContinuingSoonPrimaryPn("special:template_data_tags:$(Es geht gleich weiter!)");
const std::string ContinuingSoonSecondaryPn("special:template_data_tags:$(the session will be continued soon!)");
// The run of spaces before the comma belongs to the key, as does the one after "here" in the
// English partner. Collapsing either to a single space gives a different key.
const std::string ClickHereToShowPrimaryPn("special:template_data_tags:$(Klicken Sie in Ihrem Modul auf        , um Ihren Bildschirm zu zeigen.)");
const std::string ClickHereToShowSecondaryPn("special:template_data_tags:$(Click here   on your module to show your screen.)");
const std::string DesktopDeactivatedPrimaryPn("special:template_data_tags:$(Der Desktop wurde deaktiviert.)");
const std::string DesktopDeactivatedSecondaryPn("special:template_data_tags:$(Desktop is currently disabled.)");
// Constant and placeholder differ here: a text search for this tag has to use INFO_TEXT.
const std::string EmfContactInfoStringPn("special:template_data_tags:$(INFO_TEXT)");
// The number is part of the placeholder, so these are four independent keys. A fifth needs its own
// definition here and its own declaration in the header.
const std::string CustomData1Pn("special:template_data_tags:$(custom_data_1)");
const std::string CustomData2Pn("special:template_data_tags:$(custom_data_2)");
const std::string CustomData3Pn("special:template_data_tags:$(custom_data_3)");
const std::string CustomData4Pn("special:template_data_tags:$(custom_data_4)");
}  // namespace template_data_tags

namespace misc_settings {
// The group in this key is version_data although the constant sits in misc_settings, so a
// selection by the prefix "public:misc_settings:" does not match it.
const std::string AutoUpdateModePn("public:version_data:AutoUpdateMode");
const std::string ApplicationFolderPn("public:misc_settings:ApplicationFolder");
const std::string FirstStartPn("public_wr:misc_settings:FirstStart");
const std::string FastConnectPn("public_wr:misc_settings:FastConnect");
// Shares its identifier with template_data_tags::UserNamePn but names another property. The
// namespace qualifier makes the choice; with using-directives for both namespaces the bare name is
// ambiguous.
const std::string UserNamePn("public_wr:misc_settings:UserName");
const std::string UserColorPn("public_wr:misc_settings:UserColor");
const std::string AskBeforeDownloadPn("public_wr:misc_settings:AskBeforeDownload");
const std::string WarnDangerousFilesPn("public_wr:misc_settings:WarnDangerousFiles");
const std::string RenewEncryptionKeyPn("public_wr:misc_settings:RenewEncryptionKey");
const std::string RemoteControlPreActivatedPn("public_wr:misc_settings:RemoteControlPreActivated");
const std::string ShowAllPreActivatedPn("public_wr:misc_settings:ShowAllPreActivated");
const std::string AdvisorShowsFirstPn("public_wr:misc_settings:AdvisorShowsFirst");
const std::string AutoZoomEnabledPn("public_wr:misc_settings:AutoZoomEnabled");
const std::string RemindNewVersionPn("public_wr:misc_settings:RemindNewVersion");
// These three are separate properties from the Custom names in startup_settings, from which they
// differ in both the group and the last part.
const std::string AskSessionCommentPn("public_wr:misc_settings:AskSessionComment");
const std::string AskSessionCommentSecondUserPn("public_wr:misc_settings:AskSessionCommentSecondUser");
const std::string AskSessionCommentEndPn("public_wr:misc_settings:AskSessionCommentEnd");
// The one constant in this unit without the Pn ending; its key has the same form as its
// neighbours.
const std::string AutoProcessDialogs("public_wr:misc_settings:AutoProcessDialogs");
// A window position takes two lookups, one for X and one for Y.
const std::string InitialWindowXPn("public_wr:misc_settings:InitialWindowX");
const std::string InitialWindowYPn("public_wr:misc_settings:InitialWindowY");
const std::string ShowAllApplicationsPn("public_wr:misc_settings:ShowAllApplications");
const std::string ShowAllNewApplicationsPn("public_wr:misc_settings:ShowAllNewApplications");
const std::string ShowAllMonitorsPn("public_wr:misc_settings:ShowAllMonitors");
// From here to VoiceInputDevicePn the scope is public instead of public_wr, so a caller can read
// these values but setting them takes internal access.
const std::string AutoSessionIdPn("public:misc_settings:AutoSessionId");
const std::string AutoHostNamePn("public:misc_settings:AutoHostName");
const std::string AutoHostPasswordPn("public:misc_settings:AutoHostPassword");
const std::string SessionIdReceiverPn("public:misc_settings:SessionIdReceiver");
const std::string RegistryReadOnlyPn("public:misc_settings:RegistryReadOnly");
const std::string SessionLogLocationPn("public:misc_settings:SessionLogLocation");
const std::string SaveSettingsToRegistryPn("public:misc_settings:SaveSettingsToRegistry");
const std::string PauseScreenNamePn("public:misc_settings:PauseScreenName");
const std::string ClipboardModePn("public:misc_settings:ClipboardMode");
const std::string LifeFeedbackActivatedPn("public:misc_settings:LifeFeedbackActivated");
const std::string ModuleTransparencyPn("public:misc_settings:ModuleTransparency");
const std::string TopMostStatePn("public:misc_settings:TopMostState");
const std::string VoiceMutePn("public:misc_settings:VoiceMute");
const std::string VoiceVolumeLevelPn("public:misc_settings:VoiceVolumeLevel");
const std::string VoiceAutoLevelPn("public:misc_settings:VoiceAutoLevel");
const std::string VoiceInputDevicePn("public:misc_settings:VoiceInputDevice");
// Writable for callers again up to AniWndUsesColorKeyingPn; the last name of the group returns to
// public.
const std::string VerboseTrayMenuPn("public_wr:misc_settings:VerboseTrayMenu");
const std::string AskDisableWallpaperPn("public_wr:misc_settings:AskDisableWallpaper");
const std::string DoDisableWallpaperPn("public_wr:misc_settings:DoDisableWallpaper");
const std::string DisableLifeFeedbackMousePn("public_wr:misc_settings:DisableLifeFeedbackMouse");
// The constant says Uses, the key says Use. The stores see the literal, so the key must not be
// derived from the constant's name.
const std::string AniWndUsesColorKeyingPn("public_wr:misc_settings:AniWndUseColorKeying");
const std::string SessionInactivityTimeOutSecondsPn("public:misc_settings:SessionInactivityTimeOutSeconds");
}  // namespace misc_settings

namespace connection_settings {
// The group in these four keys is detection_settings, not the namespace name. With the scope
// local_wr a caller can, for example, set a proxy address but not read it back.
const std::string UseAutoDetectionPn("local_wr:detection_settings:UseAutoDetection");
// The last part of this key is HasProxy, which the constant's name does not show.
const std::string UseProxyConnectionPn("local_wr:detection_settings:HasProxy");
const std::string ProxyAddressPn("local_wr:detection_settings:ProxyAddress");
const std::string ProxyPortPn("local_wr:detection_settings:ProxyPort");
}  // namespace connection_settings

namespace marketing_settings {
// Three blocks of five keys with the same endings: Url, Time, Position, Width and Height. They are
// written out one by one, so a further attribute for all three splash kinds means three
// definitions and three declarations.
const std::string StartSplashUrlPn("public_wr:marketing_settings:StartSplashUrl");
const std::string StartSplashTimePn("public_wr:marketing_settings:StartSplashTime");
const std::string StartSplashPositionPn("public_wr:marketing_settings:StartSplashPosition");
const std::string StartSplashWidthPn("public_wr:marketing_settings:StartSplashWidth");
const std::string StartSplashHeightPn("public_wr:marketing_settings:StartSplashHeight");
const std::string AdvisorEndSplashUrlPn("public_wr:marketing_settings:AdvisorEndSplashUrl");
const std::string AdvisorEndSplashTimePn("public_wr:marketing_settings:AdvisorEndSplashTime");
const std::string AdvisorEndSplashPositionPn("public_wr:marketing_settings:AdvisorEndSplashPosition");
const std::string AdvisorEndSplashWidthPn("public_wr:marketing_settings:AdvisorEndSplashWidth");
const std::string AdvisorEndSplashHeightPn("public_wr:marketing_settings:AdvisorEndSplashHeight");
const std::string ClientEndSplashUrlPn("public_wr:marketing_settings:ClientEndSplashUrl");
const std::string ClientEndSplashTimePn("public_wr:marketing_settings:ClientEndSplashTime");
const std::string ClientEndSplashPositionPn("public_wr:marketing_settings:ClientEndSplashPosition");
const std::string ClientEndSplashWidthPn("public_wr:marketing_settings:ClientEndSplashWidth");
const std::string ClientEndSplashHeightPn("public_wr:marketing_settings:ClientEndSplashHeight");
}  // namespace marketing_settings

namespace private_settings {
// The scope matters here: local_wr would let a caller overwrite this value, and public would let a
// caller read it.
const std::string EncryptionKeyPn("local:private_settings:EncryptionKey");
}  // namespace private_settings

namespace version_data {
// A version is spread over four properties ending in Aa, Bb, Cc and Dddd, so reading one takes
// four lookups. The parts belong together only within one set: server, known or current.
const std::string NewestApplicationVersionOnServerAaPn("public:version_data:NewestApplicationVersionOnServerAa");
const std::string NewestApplicationVersionOnServerBbPn("public:version_data:NewestApplicationVersionOnServerBb");
const std::string NewestApplicationVersionOnServerCcPn("public:version_data:NewestApplicationVersionOnServerCc");
const std::string NewestApplicationVersionOnServerDdddPn("public:version_data:NewestApplicationVersionOnServerDddd");
const std::string NewestKnownApplicationVersionAaPn("public:version_data:NewestKnownApplicationVersionAa");
const std::string NewestKnownApplicationVersionBbPn("public:version_data:NewestKnownApplicationVersionBb");
const std::string NewestKnownApplicationVersionCcPn("public:version_data:NewestKnownApplicationVersionCc");
const std::string NewestKnownApplicationVersionDdddPn("public:version_data:NewestKnownApplicationVersionDddd");
// Unlike the two Newest sets above, the four Current parts are public_wr, so a caller may write
// them.
const std::string CurrentApplicationVersionAaPn("public_wr:version_data:CurrentApplicationVersionAa");
const std::string CurrentApplicationVersionBbPn("public_wr:version_data:CurrentApplicationVersionBb");
const std::string CurrentApplicationVersionCcPn("public_wr:version_data:CurrentApplicationVersionCc");
const std::string CurrentApplicationVersionDdddPn("public_wr:version_data:CurrentApplicationVersionDddd");
const std::string ApplicationExeNamePn("public:version_data:ApplicationExeName");
const std::string CustomizationIdPn("public:version_data:CustomizationId");
const std::string CurrentZeltoVersionPn("public:version_data:CurrentZeltoVersion");
const std::string CurrentServerVersionPn("public:version_data:CurrentServerVersion");
}  // namespace version_data

namespace startup_settings {
const std::string MachineRegistryPathPn("public:startup_settings:MachineRegistryPath");
const std::string UserRegistryPathPn("public:startup_settings:UserRegistryPath");
// The _wr ending gives callers no write access in this scope, unlike in public_wr and local_wr.
const std::string AutoSessionKeyPn("private_wr:startup_settings:AutoSessionKey");
const std::string DirectStartPn("public:startup_settings:DirectStart");
const std::string ShowLifeApplicationPn("public:startup_settings:ShowLifeApplication");
// The three Default names are read-only for callers, while the three Custom names after them can
// be written as well.
const std::string DefaultSessionCommentStartPn("public:startup_settings:DefaultSessionCommentStart");
const std::string DefaultSessionCommentSecondUserPn("public:startup_settings:DefaultSessionCommentSecondUser");
const std::string DefaultSessionCommentEndPn("public:startup_settings:DefaultSessionCommentEnd");
const std::string AskSessionCommentStartCustomPn("public_wr:startup_settings:AskSessionCommentStartCustom");
const std::string AskSessionCommentSecondUserCustomPn("public_wr:startup_settings:AskSessionCommentSecondUserCustom");
const std::string AskSessionCommentEndCustomPn("public_wr:startup_settings:AskSessionCommentEndCustom");
const std::string SmallSysInfoXsltLocationPn("public_wr:startup_settings:SmallSysInfoXsltLocation");
const std::string CustomSessionCommentPn("public:startup_settings:CustomSessionComment");
}  // namespace startup_settings

namespace startup_settings {
namespace custom_session_comment {
// These carry neither scope nor group, so they are not full keys like CustomSessionCommentPn
// above. Handed to a store in caller access, "CommentTiming" would count as its own scope and be
// refused.
const std::string CommentTimingPn("CommentTiming");
const std::string CommentNamePn("CommentName");
const std::string CommentDescriptionPn("CommentDescription");
const std::string CommentDefaultValuePn("CommentDefaultValue");
const std::string CommentTypePn("CommentType");
const std::string MinimumCommentCharsPn("MinimumCommentChars");
}  // namespace custom_session_comment
}  // namespace startup_settings

namespace server_data {
// Date and time are split over five properties, the finest being the minute, so a reader assembles
// them from five lookups.
const std::string ServerDateDayPn("public:server_data:ServerDateDay");
const std::string ServerDateMonthPn("public:server_data:ServerDateMonth");
const std::string ServerDateYearPn("public:server_data:ServerDateYear");
const std::string ServerDateHourPn("public:server_data:ServerDateHour");
const std::string ServerDateMinutePn("public:server_data:ServerDateMinute");
// In this key and the next the Pn ending is part of the literal, unlike in the other keys of the
// group. Dropping it would name a different property.
const std::string ServerNamePn("public:server_data:ServerNamePn");
const std::string UpdateUrlPn("public:server_data:UpdateUrlPn");
// Not the same as template_data_tags::SessionIdPn, which names the placeholder $(session_id).
const std::string SessionIdPn("public:server_data:SessionId");
const std::string ConnectionCertFilePn("public:server_data:ConnectionCertFile");
}  // namespace server_data

namespace internal_zelto_settings {
// The group in this key is internal_zelto_data, shared with the two bandwidth names below,
// although the constant has a namespace of its own.
const std::string InternalViewerOwnerPn("public:internal_zelto_data:InternalViewerOwner");
}  // namespace internal_zelto_settings

namespace internal_zelto_data {
const std::string SendBandwidthPn("public:internal_zelto_data:SendBandwidth");
const std::string ReceiveBandwidthPn("public:internal_zelto_data:ReceiveBandwidth");
}  // namespace internal_zelto_data

}  // namespace GlobalProperties
}  // namespace al
