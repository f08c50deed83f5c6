/*
 * Pins the numeric values of the error codes and the text their stream operator writes. The
 * numbers are spelled out as literals, so inserting or reordering an enumerator shows up as a
 * failure. Both Text helpers end in that same operator, on a fresh stream with decimal output.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ErrorID.h"

namespace {
std::string Text(hx::ErrorID code) {
    std::ostringstream os;
    os << code;
    return os.str();
}
// Lets the table below hold plain numbers, including ones with no enumerator. The cast selects the
// other overload, so this does not call itself.
std::string Text(int code) { return Text(static_cast<hx::ErrorID>(code)); }
}  // namespace

TEST(ErrorID, ValuesFollowTheGroupRule) {
    // Apart from the zelto_ code, values are 0x20000 plus an offset whose hundreds tell the group:
    // gl_ starts at 300 (0x2012C), hx_ at 500 (0x201F4), and dl_PathNameToLong is 400 + 3 =
    // 0x20193.
    EXPECT_EQ(hx::sl_GeneralException, 0x20000);
    EXPECT_EQ(hx::sl_InsufficientRights, 0x20005);
    EXPECT_EQ(hx::sl_ProtocollVersionMismatch, 0x20064);
    EXPECT_EQ(hx::sl_LocalChannelIsBusy, 0x2006E);
    EXPECT_EQ(hx::sl_ConnectionClosed, 0x200C8);
    EXPECT_EQ(hx::sl_InvalidServerCertificate, 0x200E6);
    EXPECT_EQ(hx::gl_ConnectFailed, 0x2012C);
    EXPECT_EQ(hx::gl_DeactivateInputGrabbingFailed, 0x20138);
    EXPECT_EQ(hx::dl_PathNameToLong, 0x20193);
    EXPECT_EQ(hx::dl_ServiceNotSupported, 0x2019D);
    EXPECT_EQ(hx::hx_CouldNotCreateFile, 0x201F4);
    EXPECT_EQ(hx::hx_CouldNotInitializeLib, 0x201F8);
    EXPECT_EQ(hx::hx_Quit, 0x2020E);
    EXPECT_EQ(hx::plat_ComponentError, 0x20258);
    EXPECT_EQ(hx::plat_AudioError, 0x2025B);
    EXPECT_EQ(hx::app_AppServerLoginFailed, 0x202BC);
    EXPECT_EQ(hx::faces_PlayerNotFound, 0x20320);
    EXPECT_EQ(hx::faces_OperatingSystemTooOld, 0x20328);
    EXPECT_EQ(hx::zelto_SessionTimeOut, 72);
    // Two names may share one number, and then the text can show just one of them: 0x20196 prints
    // as dl_FileCanceled below.
    EXPECT_EQ(hx::sl_UnknownType, hx::sl_DeleteObjectHome);
    EXPECT_EQ(hx::dl_FileCanceledByHost, hx::dl_FileCanceled);
}

TEST(ErrorID, TextForms) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "NoError"},
        {0x201F4, "hx_CouldNotCreateFile"},
        {0x2006A, "sl_DeleteObjectHome"},
        {0x20196, "dl_FileCanceled"},
        {0x2019C, "dl_AlreadyInProgress"},
        {0x200E5, "sl_ServerCertificateCorrupted"},
        {1, "zelto_InvalidHandle"},
        {0x20005 + 1, "unknown ErrorID id (131078)"},
        {-1, "unknown ErrorID id (-1)"},
        {3, "unknown ErrorID id (3)"},
        {0x20192, "unknown ErrorID id (131474)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.code), c.text) << c.code;
}

TEST(ErrorID, UnknownCodeUsesTheStreamBase) {
    std::ostringstream os;
    // The number goes through the caller's stream with its flags, so the code that prints as
    // 131078 in decimal comes out as 20006 here.
    os << std::hex << static_cast<hx::ErrorID>(0x20006);
    EXPECT_EQ(os.str(), "unknown ErrorID id (20006)");
}
