// securechannel: first-generation authentication context commands: each reads and writes its own fields of the record.
#pragma once

#include <cstdint>

#include "core/base/dlist.h"
#include "core/base/handler_shapes.h"

// The contexts of this generation; a zero-filled head is an empty list.
extern dlist_head g_ctx_list_auth_v1;

cmd_record_fn auth_v1_cmd_create_server;
cmd_record_fn auth_v1_cmd_create_client;
cmd_record_fn auth_v1_cmd_destroy;
cmd_record_fn auth_v1_cmd_server_hello;
cmd_record_fn auth_v1_cmd_server_finish;
cmd_record_fn auth_v1_cmd_client_respond;
cmd_record_fn auth_v1_cmd_client_finish;
cmd_record_fn auth_v1_cmd_export;
cmd_record_fn auth_v1_cmd_resume_start;
cmd_record_fn auth_v1_cmd_resume_respond;
cmd_record_fn auth_v1_cmd_resume_confirm;
cmd_record_fn auth_v1_cmd_resume_finish;
cmd_record_fn auth_v1_cmd_rekey_start;
cmd_record_fn auth_v1_cmd_rekey_respond;
cmd_record_fn auth_v1_cmd_rekey_confirm;
cmd_record_fn auth_v1_cmd_rekey_finish;
