// The error descriptions: for each error the client may show, the
// identifiers of its caption, message and details in the translated string
// list (null: no text), and a flags word that nothing reads. Ended by the
// row whose id is -1. Rows of one stem name the same texts.

#include "unix/StringResources.h"

// Adjacent string literals are joined at compile time, so one stem fills three fields of a row:
// HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_TIMEOUT") gives "IDS_ERROR_CONNECTION_TIMEOUT_CAPTION",
// "IDS_ERROR_CONNECTION_TIMEOUT_MESSAGE" and "IDS_ERROR_CONNECTION_TIMEOUT_DETAILS", in that
// order. STEM has to be a literal; a variable does not compile here. The full identifiers are not
// spelled out in the table, so a search for one has to look for its stem. A misspelt stem still
// compiles, as the result is just another string.
#define HX_ERROR_TEXTS(STEM) STEM "_CAPTION", STEM "_MESSAGE", STEM "_DETAILS"
// For stems used with a caption and a message but without details. The null in third place keeps
// the row at five values; without it the flags word would be matched with the details field.
#define HX_ERROR_TEXTS_NO_DETAILS(STEM) STEM "_CAPTION", STEM "_MESSAGE", nullptr

// No row count is given, so the -1 row has to stay last: a reader that stops there does not reach
// a row added after it. The first two rows give their errors an entry without text, which is not
// the same as an id that has no row. Ids sharing a stem change together: new texts for
// IDS_ERROR_CONNECTION_WRONG_PASSWORD show for both zelto_WrongSessionPassword and
// zelto_WrongEncryptionKey. A const array at namespace scope is local to its file unless declared
// extern before, so other files can use this one only with such a declaration.
const StringResources::ErrorDescEntry ErrorDescTable[] = {
    {hx::sl_UserCancelsConnection, nullptr, nullptr, nullptr, 0x10},
    {hx::NoError, nullptr, nullptr, nullptr, 0x10},
    {hx::zelto_InvalidInstanceHandle, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_INVALID_HANDLE"), 0x3},
    {hx::zelto_EventHandlerCannotBeSetTwice, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_INVALID_HANDLE"), 0x3},
    {hx::zelto_InvalidHandle, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_INVALID_HANDLE"), 0x3},
    {hx::zelto_ServiceTypeUnknown, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_NOT_IMPLEMENTED"), 0x3},
    {hx::zelto_EventTypeNotSupported, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_NOT_IMPLEMENTED"), 0x3},
    {hx::zelto_ServiceTypeNotSupported, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_NOT_IMPLEMENTED"), 0x3},
    {hx::zelto_NotImplemented, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_NOT_IMPLEMENTED"), 0x3},
    {hx::zelto_TooManyRooms, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_TOO_MANY_ROOMS"), 0x3},
    {hx::zelto_TooManyTransfers, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_OPERATION_FAILED"), 0x3},
    {hx::zelto_TooManyTransfersReceiving, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_OPERATION_FAILED"), 0x3},
    {hx::zelto_TooManyTransfersSending, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_OPERATION_FAILED"), 0x3},
    {hx::zelto_TransferCreationFailed, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_OPERATION_FAILED"), 0x3},
    {hx::zelto_ServicepointCreationFailed, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_OPERATION_FAILED"), 0x3},
    {hx::zelto_RoomCreationFailed, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_OPERATION_FAILED"), 0x3},
    {hx::zelto_TooManyServicepoints, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_TOO_MANY_SERVICEPOINTS"), 0x3},
    {hx::zelto_ObsoleteFeature, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_OBSOLETE_FEATURE"), 0x3},
    {hx::zelto_ObsoleteComponent, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_OBSOLETE_COMPONENT"), 0x3},
    {hx::zelto_NoMatchingStatemodel, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_INCOMPATIBLE_APPLICATION"), 0x3},
    {hx::zelto_IncompatibleManufacturerId, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_INCOMPATIBLE_APPLICATION"), 0x3},
    {hx::sl_SessionBusy, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_TOO_MANY_USERS_IN_SESSION"), 0x3},
    {hx::zelto_InsufficientRessources, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_ZELTO_INSUFFICIENT_RESSOURCES"), 0x3},
    {hx::zelto_ConnectionClosed, HX_ERROR_TEXTS("IDS_ERROR_ZELTO_CONNECTION_CLOSED"), 0x3},
    {hx::sl_NoDirectConnectionPossible, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_NO_DIRECT_CONNECTION_POSSIBLE"), 0},
    {hx::sl_WrongNetworkSettings, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_WRONG_NETWORK_SETTINGS"), 0},
    {hx::zelto_UnsupportedProxyAuthType, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_UNSUPPORTED_PROXY"), 0x3},
    {hx::sl_UnknownNetworkProperties, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_UNKNOWN_NETWORK_PROPERTIES"), 0x3},
    {hx::zelto_CanceledByOtherUser, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_CLOSED"), 0},
    {hx::zelto_InternalLibInitFailed, HX_ERROR_TEXTS("IDS_ERROR_INTERNAL_INITIALIZE_LIB"), 0},
    {hx::sl_ProtocollVersionToNew, HX_ERROR_TEXTS("IDS_ERROR_VERSION_TO_NEW"), 0x20},
    {hx::sl_ProtocollVersionToOld, HX_ERROR_TEXTS("IDS_ERROR_VERSION_TO_OLD"), 0x20},
    {hx::sl_ProtocollVersionMismatch, HX_ERROR_TEXTS("IDS_ERROR_VERSION_PROTOCOL_MISMATCH"), 0x20},
    {hx::sl_ArchaicProtocollType, HX_ERROR_TEXTS("IDS_ERROR_VERSION_PROTOCOL_MISMATCH"), 0x20},
    {hx::sl_WrongID, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_WRONG_ID"), 0},
    {hx::zelto_WrongSessionPassword, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_WRONG_PASSWORD"), 0},
    {hx::zelto_WrongEncryptionKey, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_WRONG_PASSWORD"), 0},
    {hx::sl_DataContentError, HX_ERROR_TEXTS("IDS_ERROR_DATACONTENT"), 0x3},
    {hx::zelto_InvalidServerSpecified, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_SERVERNOTFOUND"), 0},
    {hx::zelto_FileAccessFailed, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_FILETRANSFER_CANCELED"), 0},
    {hx::zelto_SessionTimeOut, HX_ERROR_TEXTS_NO_DETAILS("IDS_ERROR_SESSION_TIMEOUT"), 0},
    {hx::sl_TimeOut, HX_ERROR_TEXTS("IDS_ERROR_CONNECTION_TIMEOUT"), 0},
    {-1, nullptr, nullptr, nullptr, 0}};

#undef HX_ERROR_TEXTS
#undef HX_ERROR_TEXTS_NO_DETAILS
