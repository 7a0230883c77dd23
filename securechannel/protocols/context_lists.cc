// securechannel: the lists of authentication contexts, instance globals that outlive sessions.
#include "protocols/auth_v1.h"
#include "protocols/auth_v2.h"

dlist_head g_ctx_list_auth_v1;
dlist_head g_ctx_list_auth_v2;
