// securechannel: stand-ins for the first-generation authentication context commands until they are built. Each returns 0
// (or no value) and leaves the record alone; a handler replaces its line here.
#include "protocols/auth_v1.h"

CMD_STUB_RECORD(auth_v1_cmd_create_server)
CMD_STUB_RECORD(auth_v1_cmd_create_client)
CMD_STUB_RECORD(auth_v1_cmd_destroy)
CMD_STUB_RECORD(auth_v1_cmd_server_hello)
CMD_STUB_RECORD(auth_v1_cmd_server_finish)
CMD_STUB_RECORD(auth_v1_cmd_client_respond)
CMD_STUB_RECORD(auth_v1_cmd_client_finish)
CMD_STUB_RECORD(auth_v1_cmd_export)
CMD_STUB_RECORD(auth_v1_cmd_resume_start)
CMD_STUB_RECORD(auth_v1_cmd_resume_respond)
CMD_STUB_RECORD(auth_v1_cmd_resume_confirm)
CMD_STUB_RECORD(auth_v1_cmd_resume_finish)
CMD_STUB_RECORD(auth_v1_cmd_rekey_start)
CMD_STUB_RECORD(auth_v1_cmd_rekey_respond)
CMD_STUB_RECORD(auth_v1_cmd_rekey_confirm)
CMD_STUB_RECORD(auth_v1_cmd_rekey_finish)
