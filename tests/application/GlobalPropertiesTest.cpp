// The settings keys: every constant with its exact string, and the access
// that a property store gives each scope in caller and internal access.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "GlobalProperties.h"
#include "configuration/PropertyStore.h"

namespace {

namespace GP = al::GlobalProperties;

// One row ties a key constant to the string it must hold, with the expected text spelled out as a
// literal instead of built from parts, so a change to a shared prefix still shows up as a
// mismatch. The table feeds the first test only; the access test names its keys directly. Most
// strings have the form scope, section, name, parted by colons, as in
// "public_wr:misc_settings:UserName". The custom_session_comment rows are bare names with no colon
// at all, and PrefixPn ends in a colon with no name after it.
struct GlobalPropertiesRow {
    // Holds an address and not a copy, because the table is itself a namespace-scope object. An
    // address is valid before the string behind it has been constructed, so the table does not
    // depend on the order in which static objects are initialised. It is first followed inside a
    // running test. Not owned, and never null, since each row takes the address of a named
    // constant.
    const std::string* constant;
    // Used only in the failure message. It is typed by hand beside the address, so renaming a
    // constant means changing both; the compiler checks the address but not this text.
    const char* symbol;
    // The exact expected value, including case, punctuation and runs of blanks inside the template
    // tags. Reflowing or trimming one of these literals changes what the test demands.
    const char* text;
};

// Every key, in the order of the key tables.
const GlobalPropertiesRow kGlobalPropertiesKeys[] = {
    {&GP::template_data_tags::PrefixPn, "template_data_tags::PrefixPn", "special:template_data_tags:"},
    {&GP::template_data_tags::ExternalUserIdPn, "template_data_tags::ExternalUserIdPn",
     "special:template_data_tags:$(user_id)"},
    {&GP::template_data_tags::ExternalMeetingIdPn, "template_data_tags::ExternalMeetingIdPn",
     "special:template_data_tags:$(meeting_id)"},
    {&GP::template_data_tags::UserNamePn, "template_data_tags::UserNamePn", "special:template_data_tags:$(user_name)"},
    {&GP::template_data_tags::NumberOfUsersPn, "template_data_tags::NumberOfUsersPn",
     "special:template_data_tags:$(number_users)"},
    {&GP::template_data_tags::SessionPasswordPn, "template_data_tags::SessionPasswordPn",
     "special:template_data_tags:$(session_password)"},
    {&GP::template_data_tags::SessionIdPn, "template_data_tags::SessionIdPn",
     "special:template_data_tags:$(session_id)"},
    {&GP::template_data_tags::ShowingUserNamePn, "template_data_tags::ShowingUserNamePn",
     "special:template_data_tags:$(showing_user_name)"},
    {&GP::template_data_tags::PleaseWaitPrimaryPn, "template_data_tags::PleaseWaitPrimaryPn",
     "special:template_data_tags:$(Bitte warten...)"},
    {&GP::template_data_tags::PleaseWaitSecondaryPn, "template_data_tags::PleaseWaitSecondaryPn",
     "special:template_data_tags:$(Please wait...)"},
    {&GP::template_data_tags::ContinuingSoonPrimaryPn, "template_data_tags::ContinuingSoonPrimaryPn",
     "special:template_data_tags:$(Es geht gleich weiter!)"},
    {&GP::template_data_tags::ContinuingSoonSecondaryPn, "template_data_tags::ContinuingSoonSecondaryPn",
     "special:template_data_tags:$(the session will be continued soon!)"},
    {&GP::template_data_tags::ClickHereToShowPrimaryPn, "template_data_tags::ClickHereToShowPrimaryPn",
     "special:template_data_tags:$(Klicken Sie in Ihrem Modul auf        , um Ihren Bildschirm zu zeigen.)"},
    {&GP::template_data_tags::ClickHereToShowSecondaryPn, "template_data_tags::ClickHereToShowSecondaryPn",
     "special:template_data_tags:$(Click here   on your module to show your screen.)"},
    {&GP::template_data_tags::DesktopDeactivatedPrimaryPn, "template_data_tags::DesktopDeactivatedPrimaryPn",
     "special:template_data_tags:$(Der Desktop wurde deaktiviert.)"},
    {&GP::template_data_tags::DesktopDeactivatedSecondaryPn, "template_data_tags::DesktopDeactivatedSecondaryPn",
     "special:template_data_tags:$(Desktop is currently disabled.)"},
    {&GP::template_data_tags::EmfContactInfoStringPn, "template_data_tags::EmfContactInfoStringPn",
     "special:template_data_tags:$(INFO_TEXT)"},
    {&GP::template_data_tags::CustomData1Pn, "template_data_tags::CustomData1Pn",
     "special:template_data_tags:$(custom_data_1)"},
    {&GP::template_data_tags::CustomData2Pn, "template_data_tags::CustomData2Pn",
     "special:template_data_tags:$(custom_data_2)"},
    {&GP::template_data_tags::CustomData3Pn, "template_data_tags::CustomData3Pn",
     "special:template_data_tags:$(custom_data_3)"},
    {&GP::template_data_tags::CustomData4Pn, "template_data_tags::CustomData4Pn",
     "special:template_data_tags:$(custom_data_4)"},
    {&GP::misc_settings::AutoUpdateModePn, "misc_settings::AutoUpdateModePn", "public:version_data:AutoUpdateMode"},
    {&GP::misc_settings::ApplicationFolderPn, "misc_settings::ApplicationFolderPn",
     "public:misc_settings:ApplicationFolder"},
    {&GP::misc_settings::FirstStartPn, "misc_settings::FirstStartPn", "public_wr:misc_settings:FirstStart"},
    {&GP::misc_settings::FastConnectPn, "misc_settings::FastConnectPn", "public_wr:misc_settings:FastConnect"},
    {&GP::misc_settings::UserNamePn, "misc_settings::UserNamePn", "public_wr:misc_settings:UserName"},
    {&GP::misc_settings::UserColorPn, "misc_settings::UserColorPn", "public_wr:misc_settings:UserColor"},
    {&GP::misc_settings::AskBeforeDownloadPn, "misc_settings::AskBeforeDownloadPn",
     "public_wr:misc_settings:AskBeforeDownload"},
    {&GP::misc_settings::WarnDangerousFilesPn, "misc_settings::WarnDangerousFilesPn",
     "public_wr:misc_settings:WarnDangerousFiles"},
    {&GP::misc_settings::RenewEncryptionKeyPn, "misc_settings::RenewEncryptionKeyPn",
     "public_wr:misc_settings:RenewEncryptionKey"},
    {&GP::misc_settings::RemoteControlPreActivatedPn, "misc_settings::RemoteControlPreActivatedPn",
     "public_wr:misc_settings:RemoteControlPreActivated"},
    {&GP::misc_settings::ShowAllPreActivatedPn, "misc_settings::ShowAllPreActivatedPn",
     "public_wr:misc_settings:ShowAllPreActivated"},
    {&GP::misc_settings::AdvisorShowsFirstPn, "misc_settings::AdvisorShowsFirstPn",
     "public_wr:misc_settings:AdvisorShowsFirst"},
    {&GP::misc_settings::AutoZoomEnabledPn, "misc_settings::AutoZoomEnabledPn",
     "public_wr:misc_settings:AutoZoomEnabled"},
    {&GP::misc_settings::RemindNewVersionPn, "misc_settings::RemindNewVersionPn",
     "public_wr:misc_settings:RemindNewVersion"},
    {&GP::misc_settings::AskSessionCommentPn, "misc_settings::AskSessionCommentPn",
     "public_wr:misc_settings:AskSessionComment"},
    {&GP::misc_settings::AskSessionCommentSecondUserPn, "misc_settings::AskSessionCommentSecondUserPn",
     "public_wr:misc_settings:AskSessionCommentSecondUser"},
    {&GP::misc_settings::AskSessionCommentEndPn, "misc_settings::AskSessionCommentEndPn",
     "public_wr:misc_settings:AskSessionCommentEnd"},
    {&GP::misc_settings::AutoProcessDialogs, "misc_settings::AutoProcessDialogs",
     "public_wr:misc_settings:AutoProcessDialogs"},
    {&GP::misc_settings::InitialWindowXPn, "misc_settings::InitialWindowXPn", "public_wr:misc_settings:InitialWindowX"},
    {&GP::misc_settings::InitialWindowYPn, "misc_settings::InitialWindowYPn", "public_wr:misc_settings:InitialWindowY"},
    {&GP::misc_settings::ShowAllApplicationsPn, "misc_settings::ShowAllApplicationsPn",
     "public_wr:misc_settings:ShowAllApplications"},
    {&GP::misc_settings::ShowAllNewApplicationsPn, "misc_settings::ShowAllNewApplicationsPn",
     "public_wr:misc_settings:ShowAllNewApplications"},
    {&GP::misc_settings::ShowAllMonitorsPn, "misc_settings::ShowAllMonitorsPn",
     "public_wr:misc_settings:ShowAllMonitors"},
    {&GP::misc_settings::AutoSessionIdPn, "misc_settings::AutoSessionIdPn", "public:misc_settings:AutoSessionId"},
    {&GP::misc_settings::AutoHostNamePn, "misc_settings::AutoHostNamePn", "public:misc_settings:AutoHostName"},
    {&GP::misc_settings::AutoHostPasswordPn, "misc_settings::AutoHostPasswordPn",
     "public:misc_settings:AutoHostPassword"},
    {&GP::misc_settings::SessionIdReceiverPn, "misc_settings::SessionIdReceiverPn",
     "public:misc_settings:SessionIdReceiver"},
    {&GP::misc_settings::RegistryReadOnlyPn, "misc_settings::RegistryReadOnlyPn",
     "public:misc_settings:RegistryReadOnly"},
    {&GP::misc_settings::SessionLogLocationPn, "misc_settings::SessionLogLocationPn",
     "public:misc_settings:SessionLogLocation"},
    {&GP::misc_settings::SaveSettingsToRegistryPn, "misc_settings::SaveSettingsToRegistryPn",
     "public:misc_settings:SaveSettingsToRegistry"},
    {&GP::misc_settings::PauseScreenNamePn, "misc_settings::PauseScreenNamePn", "public:misc_settings:PauseScreenName"},
    {&GP::misc_settings::ClipboardModePn, "misc_settings::ClipboardModePn", "public:misc_settings:ClipboardMode"},
    {&GP::misc_settings::LifeFeedbackActivatedPn, "misc_settings::LifeFeedbackActivatedPn",
     "public:misc_settings:LifeFeedbackActivated"},
    {&GP::misc_settings::ModuleTransparencyPn, "misc_settings::ModuleTransparencyPn",
     "public:misc_settings:ModuleTransparency"},
    {&GP::misc_settings::TopMostStatePn, "misc_settings::TopMostStatePn", "public:misc_settings:TopMostState"},
    {&GP::misc_settings::VoiceMutePn, "misc_settings::VoiceMutePn", "public:misc_settings:VoiceMute"},
    {&GP::misc_settings::VoiceVolumeLevelPn, "misc_settings::VoiceVolumeLevelPn",
     "public:misc_settings:VoiceVolumeLevel"},
    {&GP::misc_settings::VoiceAutoLevelPn, "misc_settings::VoiceAutoLevelPn", "public:misc_settings:VoiceAutoLevel"},
    {&GP::misc_settings::VoiceInputDevicePn, "misc_settings::VoiceInputDevicePn",
     "public:misc_settings:VoiceInputDevice"},
    {&GP::misc_settings::VerboseTrayMenuPn, "misc_settings::VerboseTrayMenuPn",
     "public_wr:misc_settings:VerboseTrayMenu"},
    {&GP::misc_settings::AskDisableWallpaperPn, "misc_settings::AskDisableWallpaperPn",
     "public_wr:misc_settings:AskDisableWallpaper"},
    {&GP::misc_settings::DoDisableWallpaperPn, "misc_settings::DoDisableWallpaperPn",
     "public_wr:misc_settings:DoDisableWallpaper"},
    {&GP::misc_settings::DisableLifeFeedbackMousePn, "misc_settings::DisableLifeFeedbackMousePn",
     "public_wr:misc_settings:DisableLifeFeedbackMouse"},
    {&GP::misc_settings::AniWndUsesColorKeyingPn, "misc_settings::AniWndUsesColorKeyingPn",
     "public_wr:misc_settings:AniWndUseColorKeying"},
    {&GP::misc_settings::SessionInactivityTimeOutSecondsPn, "misc_settings::SessionInactivityTimeOutSecondsPn",
     "public:misc_settings:SessionInactivityTimeOutSeconds"},
    {&GP::connection_settings::UseAutoDetectionPn, "connection_settings::UseAutoDetectionPn",
     "local_wr:detection_settings:UseAutoDetection"},
    {&GP::connection_settings::UseProxyConnectionPn, "connection_settings::UseProxyConnectionPn",
     "local_wr:detection_settings:HasProxy"},
    {&GP::connection_settings::ProxyAddressPn, "connection_settings::ProxyAddressPn",
     "local_wr:detection_settings:ProxyAddress"},
    {&GP::connection_settings::ProxyPortPn, "connection_settings::ProxyPortPn",
     "local_wr:detection_settings:ProxyPort"},
    {&GP::marketing_settings::StartSplashUrlPn, "marketing_settings::StartSplashUrlPn",
     "public_wr:marketing_settings:StartSplashUrl"},
    {&GP::marketing_settings::StartSplashTimePn, "marketing_settings::StartSplashTimePn",
     "public_wr:marketing_settings:StartSplashTime"},
    {&GP::marketing_settings::StartSplashPositionPn, "marketing_settings::StartSplashPositionPn",
     "public_wr:marketing_settings:StartSplashPosition"},
    {&GP::marketing_settings::StartSplashWidthPn, "marketing_settings::StartSplashWidthPn",
     "public_wr:marketing_settings:StartSplashWidth"},
    {&GP::marketing_settings::StartSplashHeightPn, "marketing_settings::StartSplashHeightPn",
     "public_wr:marketing_settings:StartSplashHeight"},
    {&GP::marketing_settings::AdvisorEndSplashUrlPn, "marketing_settings::AdvisorEndSplashUrlPn",
     "public_wr:marketing_settings:AdvisorEndSplashUrl"},
    {&GP::marketing_settings::AdvisorEndSplashTimePn, "marketing_settings::AdvisorEndSplashTimePn",
     "public_wr:marketing_settings:AdvisorEndSplashTime"},
    {&GP::marketing_settings::AdvisorEndSplashPositionPn, "marketing_settings::AdvisorEndSplashPositionPn",
     "public_wr:marketing_settings:AdvisorEndSplashPosition"},
    {&GP::marketing_settings::AdvisorEndSplashWidthPn, "marketing_settings::AdvisorEndSplashWidthPn",
     "public_wr:marketing_settings:AdvisorEndSplashWidth"},
    {&GP::marketing_settings::AdvisorEndSplashHeightPn, "marketing_settings::AdvisorEndSplashHeightPn",
     "public_wr:marketing_settings:AdvisorEndSplashHeight"},
    {&GP::marketing_settings::ClientEndSplashUrlPn, "marketing_settings::ClientEndSplashUrlPn",
     "public_wr:marketing_settings:ClientEndSplashUrl"},
    {&GP::marketing_settings::ClientEndSplashTimePn, "marketing_settings::ClientEndSplashTimePn",
     "public_wr:marketing_settings:ClientEndSplashTime"},
    {&GP::marketing_settings::ClientEndSplashPositionPn, "marketing_settings::ClientEndSplashPositionPn",
     "public_wr:marketing_settings:ClientEndSplashPosition"},
    {&GP::marketing_settings::ClientEndSplashWidthPn, "marketing_settings::ClientEndSplashWidthPn",
     "public_wr:marketing_settings:ClientEndSplashWidth"},
    {&GP::marketing_settings::ClientEndSplashHeightPn, "marketing_settings::ClientEndSplashHeightPn",
     "public_wr:marketing_settings:ClientEndSplashHeight"},
    {&GP::private_settings::EncryptionKeyPn, "private_settings::EncryptionKeyPn",
     "local:private_settings:EncryptionKey"},
    {&GP::version_data::NewestApplicationVersionOnServerAaPn, "version_data::NewestApplicationVersionOnServerAaPn",
     "public:version_data:NewestApplicationVersionOnServerAa"},
    {&GP::version_data::NewestApplicationVersionOnServerBbPn, "version_data::NewestApplicationVersionOnServerBbPn",
     "public:version_data:NewestApplicationVersionOnServerBb"},
    {&GP::version_data::NewestApplicationVersionOnServerCcPn, "version_data::NewestApplicationVersionOnServerCcPn",
     "public:version_data:NewestApplicationVersionOnServerCc"},
    {&GP::version_data::NewestApplicationVersionOnServerDdddPn, "version_data::NewestApplicationVersionOnServerDdddPn",
     "public:version_data:NewestApplicationVersionOnServerDddd"},
    {&GP::version_data::NewestKnownApplicationVersionAaPn, "version_data::NewestKnownApplicationVersionAaPn",
     "public:version_data:NewestKnownApplicationVersionAa"},
    {&GP::version_data::NewestKnownApplicationVersionBbPn, "version_data::NewestKnownApplicationVersionBbPn",
     "public:version_data:NewestKnownApplicationVersionBb"},
    {&GP::version_data::NewestKnownApplicationVersionCcPn, "version_data::NewestKnownApplicationVersionCcPn",
     "public:version_data:NewestKnownApplicationVersionCc"},
    {&GP::version_data::NewestKnownApplicationVersionDdddPn, "version_data::NewestKnownApplicationVersionDdddPn",
     "public:version_data:NewestKnownApplicationVersionDddd"},
    {&GP::version_data::CurrentApplicationVersionAaPn, "version_data::CurrentApplicationVersionAaPn",
     "public_wr:version_data:CurrentApplicationVersionAa"},
    {&GP::version_data::CurrentApplicationVersionBbPn, "version_data::CurrentApplicationVersionBbPn",
     "public_wr:version_data:CurrentApplicationVersionBb"},
    {&GP::version_data::CurrentApplicationVersionCcPn, "version_data::CurrentApplicationVersionCcPn",
     "public_wr:version_data:CurrentApplicationVersionCc"},
    {&GP::version_data::CurrentApplicationVersionDdddPn, "version_data::CurrentApplicationVersionDdddPn",
     "public_wr:version_data:CurrentApplicationVersionDddd"},
    {&GP::version_data::ApplicationExeNamePn, "version_data::ApplicationExeNamePn",
     "public:version_data:ApplicationExeName"},
    {&GP::version_data::CustomizationIdPn, "version_data::CustomizationIdPn", "public:version_data:CustomizationId"},
    {&GP::version_data::CurrentZeltoVersionPn, "version_data::CurrentZeltoVersionPn",
     "public:version_data:CurrentZeltoVersion"},
    {&GP::version_data::CurrentServerVersionPn, "version_data::CurrentServerVersionPn",
     "public:version_data:CurrentServerVersion"},
    {&GP::startup_settings::MachineRegistryPathPn, "startup_settings::MachineRegistryPathPn",
     "public:startup_settings:MachineRegistryPath"},
    {&GP::startup_settings::UserRegistryPathPn, "startup_settings::UserRegistryPathPn",
     "public:startup_settings:UserRegistryPath"},
    {&GP::startup_settings::AutoSessionKeyPn, "startup_settings::AutoSessionKeyPn",
     "private_wr:startup_settings:AutoSessionKey"},
    {&GP::startup_settings::DirectStartPn, "startup_settings::DirectStartPn", "public:startup_settings:DirectStart"},
    {&GP::startup_settings::ShowLifeApplicationPn, "startup_settings::ShowLifeApplicationPn",
     "public:startup_settings:ShowLifeApplication"},
    {&GP::startup_settings::DefaultSessionCommentStartPn, "startup_settings::DefaultSessionCommentStartPn",
     "public:startup_settings:DefaultSessionCommentStart"},
    {&GP::startup_settings::DefaultSessionCommentSecondUserPn, "startup_settings::DefaultSessionCommentSecondUserPn",
     "public:startup_settings:DefaultSessionCommentSecondUser"},
    {&GP::startup_settings::DefaultSessionCommentEndPn, "startup_settings::DefaultSessionCommentEndPn",
     "public:startup_settings:DefaultSessionCommentEnd"},
    {&GP::startup_settings::AskSessionCommentStartCustomPn, "startup_settings::AskSessionCommentStartCustomPn",
     "public_wr:startup_settings:AskSessionCommentStartCustom"},
    {&GP::startup_settings::AskSessionCommentSecondUserCustomPn,
     "startup_settings::AskSessionCommentSecondUserCustomPn",
     "public_wr:startup_settings:AskSessionCommentSecondUserCustom"},
    {&GP::startup_settings::AskSessionCommentEndCustomPn, "startup_settings::AskSessionCommentEndCustomPn",
     "public_wr:startup_settings:AskSessionCommentEndCustom"},
    {&GP::startup_settings::SmallSysInfoXsltLocationPn, "startup_settings::SmallSysInfoXsltLocationPn",
     "public_wr:startup_settings:SmallSysInfoXsltLocation"},
    {&GP::startup_settings::CustomSessionCommentPn, "startup_settings::CustomSessionCommentPn",
     "public:startup_settings:CustomSessionComment"},
    {&GP::startup_settings::custom_session_comment::CommentTimingPn,
     "startup_settings::custom_session_comment::CommentTimingPn", "CommentTiming"},
    {&GP::startup_settings::custom_session_comment::CommentNamePn,
     "startup_settings::custom_session_comment::CommentNamePn", "CommentName"},
    {&GP::startup_settings::custom_session_comment::CommentDescriptionPn,
     "startup_settings::custom_session_comment::CommentDescriptionPn", "CommentDescription"},
    {&GP::startup_settings::custom_session_comment::CommentDefaultValuePn,
     "startup_settings::custom_session_comment::CommentDefaultValuePn", "CommentDefaultValue"},
    {&GP::startup_settings::custom_session_comment::CommentTypePn,
     "startup_settings::custom_session_comment::CommentTypePn", "CommentType"},
    {&GP::startup_settings::custom_session_comment::MinimumCommentCharsPn,
     "startup_settings::custom_session_comment::MinimumCommentCharsPn", "MinimumCommentChars"},
    {&GP::server_data::ServerDateDayPn, "server_data::ServerDateDayPn", "public:server_data:ServerDateDay"},
    {&GP::server_data::ServerDateMonthPn, "server_data::ServerDateMonthPn", "public:server_data:ServerDateMonth"},
    {&GP::server_data::ServerDateYearPn, "server_data::ServerDateYearPn", "public:server_data:ServerDateYear"},
    {&GP::server_data::ServerDateHourPn, "server_data::ServerDateHourPn", "public:server_data:ServerDateHour"},
    {&GP::server_data::ServerDateMinutePn, "server_data::ServerDateMinutePn", "public:server_data:ServerDateMinute"},
    {&GP::server_data::ServerNamePn, "server_data::ServerNamePn", "public:server_data:ServerNamePn"},
    {&GP::server_data::UpdateUrlPn, "server_data::UpdateUrlPn", "public:server_data:UpdateUrlPn"},
    {&GP::server_data::SessionIdPn, "server_data::SessionIdPn", "public:server_data:SessionId"},
    {&GP::server_data::ConnectionCertFilePn, "server_data::ConnectionCertFilePn",
     "public:server_data:ConnectionCertFile"},
    {&GP::internal_zelto_settings::InternalViewerOwnerPn, "internal_zelto_settings::InternalViewerOwnerPn",
     "public:internal_zelto_data:InternalViewerOwner"},
    {&GP::internal_zelto_data::SendBandwidthPn, "internal_zelto_data::SendBandwidthPn",
     "public:internal_zelto_data:SendBandwidth"},
    {&GP::internal_zelto_data::ReceiveBandwidthPn, "internal_zelto_data::ReceiveBandwidthPn",
     "public:internal_zelto_data:ReceiveBandwidth"},
};

}  // namespace

// Walks the table once and checks three things together: each constant against its literal, the
// number of rows, and that the values differ from one another. The single checks after the loop
// repeat some rows on purpose-built points, where a well-meant tidy-up of a string would be
// easiest to make. These strings are what a property store is addressed with, so changing one
// makes it a different key even though calling code still compiles.
TEST(GlobalPropertiesTest, EveryConstantHoldsItsExactString) {
    // A set drops repeated values, so its final size falls below the row count as soon as two
    // constants hold the same string.
    std::set<std::string> distinct;
    // Counted in the loop alongside the set, so that a missing row and a duplicated string give
    // different results: a dropped row lowers both totals, a duplicate lowers only the size of the
    // set.
    int count = 0;
    for (const GlobalPropertiesRow& row : kGlobalPropertiesKeys) {
        // Compares by content, since one side is a std::string and the other a character pointer.
        // EXPECT lets the loop go on after a mismatch, so one run reports each wrong key. The
        // symbol is streamed in because the expression text printed by the test framework is the
        // same for each row and would not tell which constant failed.
        EXPECT_EQ(*row.constant, row.text) << row.symbol;
        // Inserts the value of the constant and not the expected literal, so uniqueness is tested
        // on the strings that the program really uses.
        distinct.insert(*row.constant);
        ++count;
    }
    // Pins the length of the table. A new key needs its own row and both totals raised by one; a
    // removed key needs the reverse. Without this check a row lost in an edit would pass
    // unnoticed, because the loop only looks at the rows that are there.
    EXPECT_EQ(count, 133);
    // With 133 rows and one shared string the set would hold 132 entries and this line would fail
    // while the count above still passed. Two keys with one string would address the same
    // property, so writing one would overwrite the other. The unsigned literal matches the
    // unsigned result of size() and avoids a mixed-sign comparison.
    EXPECT_EQ(distinct.size(), 133u) << "no two constants share a string";

    // The strings that differ from their symbols, and the blanks kept.
    EXPECT_EQ(GP::misc_settings::AutoUpdateModePn, "public:version_data:AutoUpdateMode");
    // Both later parts differ from the symbol: the section is detection_settings and not
    // connection_settings, and the name is HasProxy. The string cannot be derived from the C++
    // name here.
    EXPECT_EQ(GP::connection_settings::UseProxyConnectionPn, "local_wr:detection_settings:HasProxy");
    // One letter apart: the symbol says Uses, the string says Use. Aligning the two would change
    // the key.
    EXPECT_EQ(GP::misc_settings::AniWndUsesColorKeyingPn, "public_wr:misc_settings:AniWndUseColorKeying");
    // The string keeps the Pn ending that other keys carry only in their symbol. SessionIdPn in
    // the same group, for example, ends in plain SessionId.
    EXPECT_EQ(GP::server_data::ServerNamePn, "public:server_data:ServerNamePn");
    EXPECT_EQ(GP::server_data::UpdateUrlPn, "public:server_data:UpdateUrlPn");
    // The constant sits in internal_zelto_settings, but its string names the section
    // internal_zelto_data, the same section that the two bandwidth keys use. The section in a
    // string therefore need not match the namespace of its symbol.
    EXPECT_EQ(GP::internal_zelto_settings::InternalViewerOwnerPn, "public:internal_zelto_data:InternalViewerOwner");
    const std::string& german = GP::template_data_tags::ClickHereToShowPrimaryPn;
    // The blanks are built with a repeat count because eight in a row are hard to count by eye in
    // a literal. The word before and the comma after enclose them, so a match means exactly eight;
    // seven or nine would not be found.
    EXPECT_NE(german.find("auf" + std::string(8, ' ') + ","), std::string::npos);
    // Nine blanks after the word must not occur anywhere in the text. This also rules out a
    // second, wider gap elsewhere, which the search above would not notice once it had found its
    // match.
    EXPECT_EQ(german.find("auf" + std::string(9, ' ')), std::string::npos);
    const std::string& english = GP::template_data_tags::ClickHereToShowSecondaryPn;
    // The gap in the English text is three blanks, not eight, and is closed by a word instead of a
    // comma. Words on both sides again make the width exact.
    EXPECT_NE(english.find("here" + std::string(3, ' ') + "on"), std::string::npos);
    // A bare name without scope or section. The access test uses this same key to show what a
    // store does when no scope can be read from the string.
    EXPECT_EQ(GP::startup_settings::custom_session_comment::CommentTimingPn, "CommentTiming");
}

// Takes one key for each kind of scope prefix and runs the same sequence on it: write as a caller,
// write internally, read as a caller, read internally. The last argument of each store call
// selects the access, false for caller and true for internal. The order matters, because the
// internal write guarantees that a value is present before the caller reads, so a refused read is
// due to the scope and not to an empty store.
TEST(GlobalPropertiesTest, EachScopeGetsItsAccessInAStore) {
    // The rows in order: public may be read only; public_wr and special may be read and written;
    // local_wr may be written but not read; local, private_wr and a key with no scope allow
    // neither. The _wr ending alone does not grant writing: it does so after public and local, but
    // not after private.
    const struct {
        // A reference to the constant itself, which lives as long as the program, so the row needs
        // no copy and cannot drift from the real key.
        const std::string& key;
        // Expected result of both caller getters, and also the switch that decides whether their
        // output variables should have changed.
        bool read;
        // Expected result of both caller setters. It is independent of the read flag: ServerNamePn
        // has read without write, ProxyPortPn has write without read.
        bool write;
    } rows[] = {
        {GP::server_data::ServerNamePn, true, false},
        {GP::misc_settings::FirstStartPn, true, true},
        {GP::template_data_tags::UserNamePn, true, true},
        {GP::connection_settings::ProxyPortPn, false, true},
        {GP::private_settings::EncryptionKeyPn, false, false},
        {GP::startup_settings::AutoSessionKeyPn, false, false},
        {GP::startup_settings::custom_session_comment::CommentTimingPn, false, false},
    };
    // The rows share the same assertions, so the two flags alone carry the difference between
    // scopes. A new scope is covered by adding a row.
    for (const auto& row : rows) {
        // Adds the key to each failure reported until the end of this pass. Without it a failure
        // would give only a source position that is the same for all rows.
        SCOPED_TRACE(row.key);
        // A new store for each key, so nothing written for an earlier row can influence this one.
        hx::configuration::MapPropertyStore store;
        // Caller access: as the scope allows.
        EXPECT_EQ(store.SetPropertyAsString(row.key, "caller", false), row.write);
        // The integer setter has to obey the same scope rule as the string setter, so it is
        // checked against the same flag.
        EXPECT_EQ(store.SetPropertyAsInt(row.key, 7, false), row.write);
        // Start values that no setter call writes. If they are still there after a read, the
        // getter left its output alone; had the variable started out empty, a getter that cleared
        // it on refusal would look the same.
        std::string text = "untouched";
        std::int32_t number = -5;
        // Internal access, so this write is expected to take effect even where the caller was
        // refused. It also replaces "caller" where that write was accepted, which leaves each row
        // with the same stored value before the reads.
        store.SetPropertyAsString(row.key, "stored", true);
        // Same key, other type. The string is still expected to read back as "stored" further
        // down, so the integer write must not displace it: the store has to keep a string and an
        // integer side by side under one key.
        store.SetPropertyAsInt(row.key, 9, true);
        // For ServerNamePn this must succeed although the caller's own write was refused, because
        // the internal write supplied the value. For ProxyPortPn it must fail although the caller
        // was allowed to write.
        EXPECT_EQ(store.GetPropertyAsString(row.key, text, false), row.read);
        EXPECT_EQ(store.GetPropertyAsInt(row.key, number, false), row.read);
        // A refused read must leave the output untouched as well as return false. With read true
        // the text becomes "stored", not "caller", which also shows that the later internal write
        // won.
        EXPECT_EQ(text, row.read ? "stored" : "untouched");
        // The same rule for integers: 9 from the internal write where reading is allowed,
        // otherwise the -5 set above. A 7 would mean that the caller's value had survived.
        EXPECT_EQ(number, row.read ? 9 : -5);
        // Internal access: always.
        EXPECT_TRUE(store.GetPropertyAsString(row.key, text, true));
        // For the rows that refuse the caller, this is the first point at which text changes, from
        // "untouched" to "stored". It proves that the value was there all along and that only the
        // access had been denied.
        EXPECT_EQ(text, "stored");
    }
    // A write in caller access that the scope allows is stored, and read
    // back only where the scope allows reading.
    hx::configuration::MapPropertyStore store;
    // ASSERT ends the test here if the write is refused, since the reads below would then say
    // nothing. In the loop the internal write replaced the caller's value; here there is no
    // internal write, so whatever is read back must come from the caller.
    ASSERT_TRUE(store.SetPropertyAsString(GP::connection_settings::ProxyPortPn, "3128", false));
    std::string port;
    // The caller may not read back even the value it has just written, because local_wr grants
    // writing only.
    EXPECT_FALSE(store.GetPropertyAsString(GP::connection_settings::ProxyPortPn, port, false));
    EXPECT_TRUE(store.GetPropertyAsString(GP::connection_settings::ProxyPortPn, port, true));
    // The internal read returns the caller's text unchanged, so an accepted caller write really
    // reaches the store and the true returned by the setter is not merely a formality.
    EXPECT_EQ(port, "3128");
}
