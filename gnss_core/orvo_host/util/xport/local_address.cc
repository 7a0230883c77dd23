/*
 * Fills a Unix socket address from a name, zeroing the record first and deriving the length from
 * the bytes copied.
 */
#include "util/xport/local_address.h"

#include <stddef.h>
#include <string.h>

#include "util/log/lal_log.h"

void xport_local_address(const char* name, sockaddr_un* address, socklen_t* length) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    size_t n = strlen(name);
    if (n > XPORT_LOCAL_NAME_MAX) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "ERROR: abstract UDS name too long! (%d > %d)",
                                        static_cast<int>(n), XPORT_LOCAL_NAME_MAX);
        n = XPORT_LOCAL_NAME_MAX;
    }
    // A 108-byte name fills sun_path with no terminating zero, so only the length marks its end.
    memcpy(address->sun_path, name, n);
    if (n > 0 && address->sun_path[0] == '@') address->sun_path[0] = '\0';
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
}
