// securechannel: a list of operation records (op_record), found by handle. The pairing families
// keep their operations in such lists; a record is owned by its list from add to destroy.
#pragma once

#include <cstdint>

#include "core/base/dlist.h"
#include "core/base/op_record.h"

// The list node of the record with this handle, or null (not logged).
dlist_node* op_list_node(dlist_head* list, int32_t handle);
// The record with this handle, or null (not logged).
op_record* op_list_find(dlist_head* list, int32_t handle);
// Draws a positive handle no record of the list has (0 becomes 1). 1, or 0 when the random
// source fails or keeps repeating taken values.
int op_list_new_handle(dlist_head* list, int32_t* handle);
// Appends a record made with TEE_Malloc (re-initialising a list whose count is 0). 1, or -1
// when the list is full (DLIST_INSTANCE_CAP) or no node can be had (the record stays the caller's).
int op_list_add(dlist_head* list, op_record* op);
// Releases a record that is on no list: its stream contexts, then the wiped memory.
void op_list_release(op_record* op);
// Unlinks, releases and frees the record with this handle. 1, or 0 when there is none.
int op_list_destroy(dlist_head* list, int32_t handle);
// Destroys every record (tests and fuzz targets).
void op_list_clear(dlist_head* list);
