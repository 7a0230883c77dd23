/*
 * Supplies the MAC keys, byte helpers and Python runner with which tests recompute and read
 * provisioning output outside the code under test. Inputs reach the script as files, and its
 * result comes back through run_command.
 */
#include "tests/support/rkp_fixture.h"

#include <openssl/hmac.h>
#include <platform/temp_folder.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "der/km_asn1_util.h"
#include "tee/tz_keys.h"

namespace kmtest {

Bytes test_mac_key() { return hex(KM_RKP_TEST_MAC_KEY); }

// Asks the TEE key service with no salt; an empty result means the call failed.
Bytes device_mac_key() {
    Bytes key(32);
    if (tz_get_key_ex(key.data(), TZ_KEY_RKP_MAC, nullptr, 0) != 0) return {};
    return key;
}

Bytes hmac_sha256(const Bytes& key, const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes slice(const Bytes& bytes, size_t at, size_t len) {
    if (at > bytes.size()) return {};
    // Clamped to the end: from 10 bytes, offset 8 and length 5 give the last 2.
    return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(std::min(bytes.size(), at + len)));
}

Asn1Parse python(const std::string& script, const std::vector<Bytes>& args) {
    platform::TempFolder dir("km-rkp-py");
    if (!dir.ok()) return {-1, ""};
    std::string command = "/usr/bin/python3 " + (dir / "check.py");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 starts.
    std::ofstream(dir / "check.py") << script;
    for (size_t i = 0; i < args.size(); i++) {
        std::string path = dir / ("arg" + std::to_string(i));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(args[i].data()),
                                                    static_cast<std::streamsize>(args[i].size()));
        // Paths are appended in order, so args[0] is sys.argv[1] in the script.
        command += " " + path;
    }
    return run_command(command + " 2>&1");
}

}  // namespace kmtest
