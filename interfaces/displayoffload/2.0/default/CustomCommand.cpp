// Custom commands: one byte each, read in order; state changes take effect at once, then
// the service flushes, restarts or reactivates the controller.
#include "DisplayOffload.h"
#include "Flush.h"
#include "LpdControl.h"
#include "ServiceLog.h"
#include "ServiceState.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

// These values are the bytes clients send, so renumbering an entry changes what existing callers
// ask for. Bytes from 9 up reach the default case.
enum CustomCommand : uint8_t {
    SCREEN_ROTATE_0 = 0,
    SCREEN_ROTATE_180 = 1,
    LPD_ENABLE = 2,
    LPD_DISABLE = 3,
    LPD_SET_DATA = 4,
    LPD_RESTART = 5,
    DREAM_START = 6,
    DREAM_STOP = 7,
    DREAM_UPDATE = 8,
};

}  // namespace

// The loop applies state bytes directly and only records flush and restart requests, which are
// settled once all bytes are read. A flush wins over a restart: {1, 4, 5} sets the 180 rotation,
// then returns the result of lpd_flush without looking at the restart flag.
Return<V2_0::Status> DisplayOffload::sendCustomCommand(const hidl_vec<uint8_t>& command) {
    DO_LOGI("sendCustomCommand, size : %d", static_cast<int>(command.size()));
    bool isFlushRequired = false;
    bool isRestartRequired = false;
    size_t unused = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        switch (command[i]) {
            case SCREEN_ROTATE_0:
                DO_LOGD(" + CustomCommand::SCREEN_ROTATE_0");
                // With several rotation bytes in one command the last one wins. The clock layout
                // copies this member into each entry it fills.
                mRotationType = LPD_ROT_0;
                break;
            case SCREEN_ROTATE_180:
                DO_LOGD(" + CustomCommand::SCREEN_ROTATE_180");
                mRotationType = LPD_ROT_180;
                break;
            case LPD_ENABLE:
                DO_LOGD(" + CustomCommand::LPD_ENABLE");
                mDisplayOffloadEnabled = true;
                break;
            case LPD_DISABLE:
                DO_LOGD(" + CustomCommand::LPD_DISABLE");
                // Only the enabled flag changes; mDisplayOffloadControlling stays as it was. Later
                // calls to beginDisplayControl and beginRendering are refused until the flag is
                // set again.
                mDisplayOffloadEnabled = false;
                break;
            case LPD_SET_DATA:
                DO_LOGD(" + CustomCommand::LPD_SET_DATA");
                isFlushRequired = true;
                break;
            case LPD_RESTART:
                DO_LOGD(" + CustomCommand::LPD_RESTART");
                isRestartRequired = true;
                break;
            case DREAM_START:
                DO_LOGD(" + CustomCommand::DREAM_START (unused:%d)", static_cast<int>(++unused));
                break;
            case DREAM_STOP:
                DO_LOGD(" + CustomCommand::DREAM_STOP (unused:%d)", static_cast<int>(++unused));
                break;
            case DREAM_UPDATE:
                DO_LOGD(" + CustomCommand::DREAM_UPDATE (unused:%d)", static_cast<int>(++unused));
                break;
            default:
                DO_LOGD(" + invalid CustomCommand type (unused:%d)", static_cast<int>(++unused));
                break;
        }
    }
    DO_LOGI("mRotationType: %d, mDisplayOffloadEnabled: %d, isFlushRequired: %d, isRestartRequired: %d",
            mRotationType, mDisplayOffloadEnabled, isFlushRequired, isRestartRequired);
    // True when no byte asked for anything the service acts on, and also for an empty command,
    // where 0 equals 0. {6, 200} stops here with 2 of 2 unused, while {6, 0} goes on with 1 of 2.
    if (unused == command.size()) {
        DO_LOGW("only not supported custom command are contained, just return OK");
        return kStatusOk;
    }
    if (isFlushRequired) return lpd_flush();
    // Both flags are tested as the loop left them, so {3, 5} fails because byte 3 has just
    // disabled offload. State set by earlier bytes is not rolled back on this failure.
    if (isRestartRequired && !(mDisplayOffloadControlling && mDisplayOffloadEnabled)) {
        DO_LOGW("only restart when controlling & enabled");
        return kStatusFailed;
    }
    // Reached by plain rotation, enable and disable commands as well as by a permitted restart.
    setActivation();
    return kStatusOk;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
