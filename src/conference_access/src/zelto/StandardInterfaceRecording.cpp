// The facade's recording of the session: the three session-logging
// operations that drive the desktop-transfer provider's recorder.

#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

namespace {

constexpr ServiceTypeId kDesktopTransferType = 1;

}  // namespace

// One provider serves the one desktop transfer there can be, seeing or
// showing: it records the desktop its window manager composes.
al::ServiceProviderForDesktopTransfer* ZeltoFacade::RecordedDesktopProvider() {
    hx::threading::Lock guard(mFacadeLock);
    for (const auto& entry : mTransfers)
        if (entry.second.mServiceType == kDesktopTransferType && entry.second.mProvider)
            return mServiceFactory.DesktopTransferProvider();
    return nullptr;
}

int ZeltoFacade::SessionLogging_CreateLogAndRecording(const std::string& folder, std::string& file) {
    return mSessionRecording.Create(RecordedDesktopProvider(), folder, file);
}

int ZeltoFacade::SessionLogging_StartStopRecording(bool start) { return mSessionRecording.StartStop(start); }

int ZeltoFacade::SessionLogging_CloseLogAndRecording() { return mSessionRecording.Close(); }

}  // namespace zelto
