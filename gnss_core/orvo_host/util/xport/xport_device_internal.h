// The record shared by the chip transports and their error line.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "util/log/lal_log.h"
#include "util/posix/posix_sel_abortable.h"
#include "util/xport/xport_device.h"

#define XPORT_DEVICE_PATH_SIZE 256

struct xport_device_conn_t {
    xport_connection_t base;  // first: the record is handed around as its base
    lal_port_union_t settings;  // a copy of the port descriptor's settings
    char path[XPORT_DEVICE_PATH_SIZE];
    int fd;
    select_abortable_t* sel;
};

// "ERR: <who> [errno: n:text]" for the errno of the failed call; errno is kept.
inline void xport_device_error(const char* who) {
    const int error = errno;
    log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", who, error, strerror(error));
    errno = error;
}

inline xport_device_conn_t* xport_device(xport_connection_t* conn) {
    return reinterpret_cast<xport_device_conn_t*>(conn);
}

inline void xport_device_set_path(xport_device_conn_t* c, const char* path) {
    snprintf(c->path, sizeof c->path, "%s", path ? path : "");
}
