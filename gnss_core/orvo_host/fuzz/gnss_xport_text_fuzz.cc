// Outside text the transports read: lines of the kernel's TCP table (the peer check), the
// allowed-uid setting and the log key file. The first byte picks the parser.

#include <stdint.h>
#include <string.h>

#include <string>

#include "util/log/lal_log_key.h"
#include "util/xport/peer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);  // zero-terminated copy
    switch (data[0] % 3) {
        case 0: {
            uint32_t la, ra, uid;
            uint16_t lp, rp;
            xport_parse_proc_net_tcp_line(text.c_str(), &la, &lp, &ra, &rp, &uid);
            break;
        }
        case 1: {
            uint32_t uids[XPORT_MAX_ALLOWED_UIDS];
            const int n = xport_parse_uid_list(text.c_str(), uids, XPORT_MAX_ALLOWED_UIDS);
            if (n > XPORT_MAX_ALLOWED_UIDS) __builtin_trap();
            break;
        }
        default: {
            uint8_t key[LAL_LOG_KEY_SIZE];
            lal_log_key_parse(text.data(), text.size(), key);
            break;
        }
    }
    return 0;
}
