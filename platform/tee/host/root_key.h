// The device's hardware root key on the host: given on the command line, or created randomly
// the first time a device folder is used and read from it on every later start, so that a
// device keeps opening what it sealed across restarts and two folders are two devices.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace muraven::host {

using RootKey = std::array<uint8_t, 32>;

// "/data/vendor/muraven_tee" below $VENDOR_ROOT; without it "$XDG_STATE_HOME/muraven_tee", else
// "$HOME/.local/state/muraven_tee". Empty when none of them is set.
std::string default_device_folder();

// Reads the key kept in `folder` ("root_key", 32 bytes, readable by its owner only), creating
// the folder (mode 0700) and a fresh random key first when there is none. False with the step
// and its cause in `why` when the key cannot be read or kept: a device that forgot its key on
// the next start would lose every blob it sealed, so tee-host does not start without it.
bool load_or_create_root_key(const std::string& folder, RootKey* key, std::string* why);

}  // namespace muraven::host
