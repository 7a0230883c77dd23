// The process of one trusted application: tee-host forks one per application, so that no two
// applications share an address space, and forwards it the requests for that application.
#pragma once

namespace muraven::host {

// Serves requests (tee-host's wire format, memfds attached) from `sock` until tee-host closes it,
// then closes the application's sessions, destroys its instance and closes the socket.
void serve_app_process(int sock);

}  // namespace muraven::host
