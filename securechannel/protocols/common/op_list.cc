// securechannel: operation lists.
#include "protocols/common/op_list.h"

#include <tee_internal_api.h>

#include "core/base/size_round.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "protocols/common/id_draw.h"

namespace {

// Keeps op_record entries on a dlist and finds them by handle. A handle is drawn against the list
// first, then the record carrying it is added. Adding allocates only the node; destroying frees
// both node and record.
int handle_equals(const void* payload, const void* handle) {
    return static_cast<const op_record*>(payload)->handle == *static_cast<const int32_t*>(handle) ? 1 : 0;
}

}  // namespace

dlist_node* op_list_node(dlist_head* list, int32_t handle) {
    return dlist_find(list, handle_equals, &handle);
}

op_record* op_list_find(dlist_head* list, int32_t handle) {
    dlist_node* node = op_list_node(list, handle);
    return node == nullptr ? nullptr : static_cast<op_record*>(node->payload);
}

int op_list_new_handle(dlist_head* list, int32_t* handle) {
    // The lambda captures nothing, so it converts to the plain function pointer the draw expects;
    // the list reaches it through the user argument.
    auto taken = [](int32_t value, const void* user) {
        return op_list_node(static_cast<dlist_head*>(const_cast<void*>(user)), value) != nullptr ? 1 : 0;
    };
    return sc_id_draw_free(handle, taken, list);
}

int op_list_add(dlist_head* list, op_record* op) {
    if (dlist_is_full(list)) return ST_NO_MEMORY;
    if (list->count == 0) dlist_reset(list);
    auto* node = static_cast<dlist_node*>(TEE_Malloc(size_round8(sizeof(dlist_node)), 0));
    if (node == nullptr) return ST_NO_MEMORY;
    node->payload = op;
    dlist_append(list, node);
    return 1;
}

void op_list_release(op_record* op) {
    if (op == nullptr) return;
    // Streams go first, while the record's fields are still intact; the wipe erases them.
    op_stream_release(op);
    secure_wipe(op, sizeof *op);
    TEE_Free(op);
}

int op_list_destroy(dlist_head* list, int32_t handle) {
    dlist_node* node = op_list_node(list, handle);
    if (node == nullptr) return 0;
    // The record pointer must be read before the node is wiped.
    auto* op = static_cast<op_record*>(node->payload);
    dlist_unlink(list, node);
    secure_wipe(node, sizeof *node);
    TEE_Free(node);
    op_list_release(op);
    return 1;
}

void op_list_clear(dlist_head* list) {
    while (list->count != 0) op_list_destroy(list, static_cast<op_record*>(list->next->payload)->handle);
}
