// The local stream socket address shared by the TCP client and server: the name cut to the
// 108 bytes of sun_path, a leading "@" turned into the zero byte of the abstract namespace,
// and an address length of the family field plus the name without a terminating zero, so
// that the peer sees exactly the same name ("@GNSSND" gives length 9).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#define XPORT_LOCAL_NAME_MAX 108

void xport_local_address(const char* name, sockaddr_un* address, socklen_t* length);
