/*
 * Keeps each error code in one list of name and value pairs, from which both the enumeration here
 * and the text table in ErrorID.cpp are generated, so a code added to the list gets its enumerator
 * and its text together. Printing a code goes through operator<<, which asks ErrorName, which
 * searches the map that ErrorID2String builds from the list on first use. A value without an entry
 * yields a null name and is printed as a number. The list macro takes another macro as its
 * argument and applies it to each pair, so it stays defined after the enumeration for that second
 * use.
 */
#pragma once
// The result code of the whole system. Grouped codes are 0x20000 plus 100
// times the group plus an index; the conference component has small codes
// of its own. The names are both the enumerators and their text form.

#include <cstdint>
#include <iosfwd>

// HX_ERROR_IDS(X) lists every (name, value) pair in the order of the name
// table: where a value occurs twice, the first name is its text.
#define HX_ERROR_GROUP(g, i) (0x20000 + 100 * (g) + (i))
// For example, dl_CompressionError is 131072 + 400 + 8 = 131480. An index must stay below 100, or
// it runs into the next group: (1, 100) would equal (2, 0). Values are explicit, so inserting a
// pair shifts no other code, but order decides the text of a shared value: 131178 prints as
// sl_DeleteObjectHome, not sl_UnknownType, and 0 as NoError, not zelto_Success. Every line except
// the last needs its backslash, and notes inside must use the block form, because lines are joined
// before comments are removed and a line comment would swallow the remaining pairs.
#define HX_ERROR_IDS(X)                                         \
    X(NoError, 0)                                               \
    /* group 0: serialization and transport, general */         \
    X(sl_GeneralException, HX_ERROR_GROUP(0, 0))                \
    X(sl_TimeOut, HX_ERROR_GROUP(0, 1))                         \
    X(sl_DataContentError, HX_ERROR_GROUP(0, 2))                \
    X(sl_WrongState, HX_ERROR_GROUP(0, 3))                      \
    X(sl_InsufficientRessources, HX_ERROR_GROUP(0, 4))          \
    X(sl_InsufficientRights, HX_ERROR_GROUP(0, 5))              \
    /* group 2: connection and session set-up */                \
    X(sl_ConnectionClosed, HX_ERROR_GROUP(2, 0))                \
    X(sl_ConnectionRefused, HX_ERROR_GROUP(2, 1))               \
    X(sl_UserCancelsConnection, HX_ERROR_GROUP(2, 2))           \
    X(sl_ApplicationCancelsPackage, HX_ERROR_GROUP(2, 3))       \
    X(sl_UnknownNetworkProperties, HX_ERROR_GROUP(2, 4))        \
    X(sl_ToManyConcurrentConnections, HX_ERROR_GROUP(2, 8))     \
    X(sl_NotAllowedApplication, HX_ERROR_GROUP(2, 9))           \
    X(sl_WrongID, HX_ERROR_GROUP(2, 10))                        \
    X(sl_UnsupportedProxyAuthType, HX_ERROR_GROUP(2, 11))       \
    X(sl_ArchaicProtocollType, HX_ERROR_GROUP(2, 12))           \
    X(sl_WrongNetworkSettings, HX_ERROR_GROUP(2, 13))           \
    X(sl_NoDirectConnectionPossible, HX_ERROR_GROUP(2, 14))     \
    X(sl_ClientWrongPassword, HX_ERROR_GROUP(2, 15))            \
    X(sl_WrongPassword, HX_ERROR_GROUP(2, 16))                  \
    X(sl_NoServerPubKey, HX_ERROR_GROUP(2, 17))                 \
    X(sl_ServerNotFound, HX_ERROR_GROUP(2, 18))                 \
    X(sl_SessionBusy, HX_ERROR_GROUP(2, 19))                    \
    X(sl_TooManyHoldingConnections, HX_ERROR_GROUP(2, 20))      \
    X(sl_TooManyConcurrentConnectionsClient, HX_ERROR_GROUP(2, 21)) \
    X(sl_FixedSessionIdAlreadyInUse, HX_ERROR_GROUP(2, 22))     \
    X(sl_DisconnectByOtherUsersRequest, HX_ERROR_GROUP(2, 23))  \
    X(sl_DowloadApplicationUpdateFailed, HX_ERROR_GROUP(2, 24)) \
    X(sl_ReplaceWithApplicationUpdateFailed, HX_ERROR_GROUP(2, 25)) \
    X(sl_ServerCertificateCorrupted, HX_ERROR_GROUP(2, 29))     \
    X(sl_InvalidServerCertificate, HX_ERROR_GROUP(2, 30))       \
    /* group 1: serialization, protocol and remote objects */   \
    X(sl_ProtocollVersionMismatch, HX_ERROR_GROUP(1, 0))        \
    X(sl_ApplicationIDMismatch, HX_ERROR_GROUP(1, 1))           \
    X(sl_ProtocollVersionToNew, HX_ERROR_GROUP(1, 2))           \
    X(sl_ProtocollVersionToOld, HX_ERROR_GROUP(1, 3))           \
    X(sl_PortNameIsBusy, HX_ERROR_GROUP(1, 4))                  \
    X(sl_UnknownSharedSection, HX_ERROR_GROUP(1, 5))            \
    X(sl_DeleteObjectHome, HX_ERROR_GROUP(1, 6))                \
    X(sl_UnknownType, HX_ERROR_GROUP(1, 6))                     \
    X(sl_UnknownObject, HX_ERROR_GROUP(1, 7))                   \
    X(sl_UnknownMethod, HX_ERROR_GROUP(1, 8))                   \
    X(sl_UnknownProperty, HX_ERROR_GROUP(1, 9))                 \
    X(sl_LocalChannelIsBusy, HX_ERROR_GROUP(1, 10))             \
    /* group 4: file and block transfer */                      \
    X(dl_PathNameToLong, HX_ERROR_GROUP(4, 3))                  \
    X(dl_FileExists, HX_ERROR_GROUP(4, 4))                      \
    X(dl_FileNotOpen, HX_ERROR_GROUP(4, 5))                     \
    X(dl_FileCanceled, HX_ERROR_GROUP(4, 6))                    \
    X(dl_FileCanceledByHost, HX_ERROR_GROUP(4, 6))              \
    X(dl_FileCanceledByPeer, HX_ERROR_GROUP(4, 7))              \
    X(dl_CompressionError, HX_ERROR_GROUP(4, 8))                \
    X(dl_ContentMismatch, HX_ERROR_GROUP(4, 9))                 \
    X(dl_GeneralGuiError, HX_ERROR_GROUP(4, 10))                \
    X(dl_JPEG_Error, HX_ERROR_GROUP(4, 11))                     \
    X(dl_AlreadyInProgress, HX_ERROR_GROUP(4, 12))              \
    X(dl_ServiceNotSupported, HX_ERROR_GROUP(4, 13))            \
    /* group 5: base library and files */                       \
    X(hx_CouldNotCreateFile, HX_ERROR_GROUP(5, 0))              \
    X(hx_CouldNotOpenFile, HX_ERROR_GROUP(5, 1))                \
    X(hx_CouldNotReadFile, HX_ERROR_GROUP(5, 2))                \
    X(hx_CouldNotWriteFile, HX_ERROR_GROUP(5, 3))               \
    X(hx_CouldNotInitializeLib, HX_ERROR_GROUP(5, 4))           \
    X(hx_CouldNotStartService, HX_ERROR_GROUP(5, 5))            \
    X(hx_CouldNotStartInSession, HX_ERROR_GROUP(5, 6))          \
    X(hx_LibIsNotInitialized, HX_ERROR_GROUP(5, 15))            \
    X(hx_NotSupportedFeature, HX_ERROR_GROUP(5, 16))            \
    X(hx_InvalidOffset, HX_ERROR_GROUP(5, 17))                  \
    X(hx_WrongParameter, HX_ERROR_GROUP(5, 18))                 \
    X(hx_CouldNotOpenDirectory, HX_ERROR_GROUP(5, 19))          \
    X(hx_IsNoFile, HX_ERROR_GROUP(5, 20))                       \
    X(hx_IsNoDirectory, HX_ERROR_GROUP(5, 21))                  \
    X(hx_DoesNotExists, HX_ERROR_GROUP(5, 22))                  \
    X(hx_DirNotEmpty, HX_ERROR_GROUP(5, 23))                    \
    X(hx_UserCanceldAction, HX_ERROR_GROUP(5, 24))              \
    X(hx_FileNotOpen, HX_ERROR_GROUP(5, 25))                    \
    X(hx_Quit, HX_ERROR_GROUP(5, 26))                           \
    /* group 7: application */                                  \
    X(app_AppServerLoginFailed, HX_ERROR_GROUP(7, 0))           \
    /* group 3: viewer and grabbing */                          \
    X(gl_ConnectFailed, HX_ERROR_GROUP(3, 0))                   \
    X(gl_DisconnectFailed, HX_ERROR_GROUP(3, 1))                \
    X(gl_ActivateVisualPlaybackFailed, HX_ERROR_GROUP(3, 2))    \
    X(gl_DeactivateVisualPlaybackFailed, HX_ERROR_GROUP(3, 3))  \
    X(gl_ActivateVisualGrabbingFailed, HX_ERROR_GROUP(3, 4))    \
    X(gl_DeactivateVisualGrabbingFailed, HX_ERROR_GROUP(3, 5))  \
    X(gl_ActivateInputPlaybackFailed, HX_ERROR_GROUP(3, 6))     \
    X(gl_DeactivateInputPlaybackFailed, HX_ERROR_GROUP(3, 7))   \
    X(gl_ActivateInputInjectionFailed, HX_ERROR_GROUP(3, 8))    \
    X(gl_DeactivateInputInjectionFailed, HX_ERROR_GROUP(3, 9))  \
    X(gl_DetectProxySettingsFailed, HX_ERROR_GROUP(3, 10))      \
    X(gl_ActivateInputGrabbingFailed, HX_ERROR_GROUP(3, 11))    \
    X(gl_DeactivateInputGrabbingFailed, HX_ERROR_GROUP(3, 12))  \
    /* group 6: platform */                                     \
    X(plat_ComponentError, HX_ERROR_GROUP(6, 0))                \
    X(plat_SystemError, HX_ERROR_GROUP(6, 1))                   \
    X(plat_MultimediaError, HX_ERROR_GROUP(6, 2))               \
    X(plat_AudioError, HX_ERROR_GROUP(6, 3))                    \
    /* group 8: front end (the movie-player front end) */       \
    X(faces_PlayerNotFound, HX_ERROR_GROUP(8, 0))               \
    X(faces_SwfNotFound, HX_ERROR_GROUP(8, 1))                  \
    X(faces_PreloadNotFound, HX_ERROR_GROUP(8, 2))              \
    X(faces_CouldNotGenerateTempFile, HX_ERROR_GROUP(8, 3))     \
    X(faces_PlayerIsNoPluginDll, HX_ERROR_GROUP(8, 4))          \
    X(faces_PlayerInitError, HX_ERROR_GROUP(8, 5))              \
    X(faces_NoPlayerConnection, HX_ERROR_GROUP(8, 6))           \
    X(faces_SwfStartTimeout, HX_ERROR_GROUP(8, 7))              \
    X(faces_OperatingSystemTooOld, HX_ERROR_GROUP(8, 8))        \
    /* the conference component's own codes */                  \
    X(zelto_Success, 0)                                         \
    X(zelto_InvalidHandle, 1)                                   \
    X(zelto_NotImplemented, 2)                                  \
    X(zelto_EventHandlerCannotBeSetTwice, 4)                    \
    X(zelto_EventTypeNotSupported, 5)                           \
    X(zelto_TooManyRooms, 6)                                    \
    X(zelto_RoomCreationFailed, 7)                              \
    X(zelto_ServiceTypeNotSupported, 8)                         \
    X(zelto_ServiceTypeUnknown, 10)                             \
    X(zelto_TooManyServicepoints, 11)                           \
    X(zelto_ServicepointCreationFailed, 12)                     \
    X(zelto_TransferCreationFailed, 13)                         \
    X(zelto_TooManyTransfersSending, 14)                        \
    X(zelto_TooManyTransfersReceiving, 15)                      \
    X(zelto_TooManyTransfers, 16)                               \
    X(zelto_UnsupportedProxyAuthType, 19)                       \
    X(zelto_ConnectionClosed, 21)                               \
    X(zelto_UnknownError, 22)                                   \
    X(zelto_ObsoleteFeature, 23)                                \
    X(zelto_InvalidInstanceHandle, 24)                          \
    X(zelto_InternalLibInitFailed, 25)                          \
    X(zelto_FileAccessFailed, 26)                               \
    X(zelto_ObsoleteComponent, 30)                              \
    X(zelto_IncompatibleManufacturerId, 31)                     \
    X(zelto_NoMatchingStatemodel, 33)                           \
    X(zelto_TooManyConcurrentConnections, 42)                   \
    X(zelto_WrongSessionPassword, 45)                           \
    X(zelto_WrongEncryptionKey, 46)                             \
    X(zelto_InvalidServerSpecified, 47)                         \
    X(zelto_InsufficientRessources, 48)                         \
    X(zelto_UnknownProperty, 49)                                \
    X(zelto_ObsoleteErrorCode, 50)                              \
    X(zelto_UninitializedProperty, 51)                          \
    X(zelto_ComponentIsConnected, 52)                           \
    X(zelto_ComponentIsNotConnected, 53)                        \
    X(zelto_ServiceAlreadyPaused, 54)                           \
    X(zelto_ServiceAlreadyRunning, 55)                          \
    X(zelto_ServiceIsInactive, 56)                              \
    X(zelto_CanceledByOtherUser, 57)                            \
    X(zelto_WrongServiceType, 59)                               \
    X(zelto_InvalidParameter, 60)                               \
    X(zelto_VmWrapperError, 63)                                 \
    X(zelto_LibWrapperError, 64)                                \
    X(zelto_ManagedWrapperError, 65)                            \
    X(zelto_ComponentWrapperError, 66)                          \
    X(zelto_OperationAlreadyRunning, 68)                        \
    X(zelto_ClipboardAccessFailed, 71)                          \
    X(zelto_SessionTimeOut, 72)

namespace hx {

// Turns one pair into one enumerator. The parentheses keep the value a single expression whatever
// the list holds, and the comma left after the last pair is legal in an enumeration. The helper is
// undefined right after its use, while HX_ERROR_IDS and HX_ERROR_GROUP must both remain: the group
// macro is expanded only where the list is used, so ErrorID.cpp needs it as well.
#define HX_ERROR_ENUMERATOR(name, value) name = (value),
// The fixed 32-bit type lets a variable hold values that have no enumerator, so an unknown code
// can be cast to ErrorID, printed and cast back without loss. Two enumerators may share a value,
// but a switch cannot have a case for both, such as dl_FileCanceled and dl_FileCanceledByHost. The
// enumeration is unscoped: its names land directly in hx and must be unique there, and a code
// converts to an integer by itself, with 0 testing as false. The other direction needs a cast, and
// a foreign code must not be cast blindly: a 1 from another library would print as
// zelto_InvalidHandle.
enum ErrorID : std::int32_t { HX_ERROR_IDS(HX_ERROR_ENUMERATOR) };
#undef HX_ERROR_ENUMERATOR

// The name of code, or null when the code has none.
const char* ErrorName(ErrorID code);

// Writes the code's name, or "unknown ErrorID id (<code>)" in the stream's
// current number base.
std::ostream& operator<<(std::ostream& os, ErrorID code);

}  // namespace hx
