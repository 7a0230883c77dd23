// A probe application for the TEE's own tests, built once per test UUID (PROBE_UUID_LAST is the
// last byte of 00000000-0000-0000-0000-0000000000xx). It exposes the services an application
// uses, one command each, so that tests can drive them through tee-host and libteec.

#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <cstring>

#include <unistd.h>

namespace {

enum Command : uint32_t {
    kWrapFor = 1,        // p0 in: content, p1 in: target UUID (16 bytes), p2 out: object
    kUnwrapFrom = 2,     // p0 in: object, p1 in: creator UUID (16 bytes), p2 out: content
    kCheckShared = 3,    // p0 in/out: buffer; p1 value out: a = check of p0, b = check of a heap buffer
    kReadTavo = 4,       // p0 value in: a = item id; p1 out: item bytes; p2 value out: a = status
    kDerive = 5,         // p0 in: input, p1 out: 32-byte key
    kPanic = 6,          // ends the application, saying so on the console first
    kSay = 7,            // p0 value in: a = number; prints "probe says <a>" on the console
    kHang = 8,           // writes "probe hangs" to stderr and never answers
    kEcho = 9,           // every parameter in/out memory: each byte incremented
};

constexpr uint32_t kIn = TEE_PARAM_TYPE_MEMREF_INPUT;
constexpr uint32_t kOut = TEE_PARAM_TYPE_MEMREF_OUTPUT;

const TEE_UUID kTavo = {0, 0, 0, {0, 0, 0x00, 0x53, 0x54, 0x53, 0x54, 0xab}};

SecureObjectTarget named(const void* uuid) {
    SecureObjectTarget t{};
    t.kind = TEEQ_SO_KIND_NAMED;
    std::memcpy(t.uuid, uuid, 16);
    std::strcpy(t.group, "vorlane_ta");
    return t;
}

TEE_Result wrap_for(TEE_Param* p) {
    if (p[1].memref.size != 16) return TEE_ERROR_BAD_PARAMETERS;
    SecureObjectTarget target = named(p[1].memref.buffer);
    return TEEQ_WrapSecureObject(p[0].memref.buffer, p[0].memref.size, p[2].memref.buffer, &p[2].memref.size,
                                 &target);
}

TEE_Result unwrap_from(TEE_Param* p) {
    if (p[1].memref.size != 16) return TEE_ERROR_BAD_PARAMETERS;
    SecureObjectTarget creator = named(p[1].memref.buffer);
    TEE_Result r = TEEQ_CheckSecureObjectCreator(p[0].memref.buffer, p[0].memref.size, &creator);
    if (r != TEE_SUCCESS) return r;
    return TEEQ_UnwrapSecureObject(p[0].memref.buffer, p[0].memref.size, p[2].memref.buffer, &p[2].memref.size);
}

TEE_Result check_shared(TEE_Param* p) {
    void* own = TEE_Malloc(64, 0);
    p[1].value.a = TEEQ_IsREESharedMemory(TEEQ_MEM_READ | TEEQ_MEM_WRITE, p[0].memref.buffer, p[0].memref.size);
    p[1].value.b = TEEQ_IsREESharedMemory(TEEQ_MEM_READ, own, 64);
    TEE_Free(own);
    return TEE_SUCCESS;
}

TEE_Result read_tavo(TEE_Param* p) {
    static uint8_t request[4128];
    static uint8_t reply[4128];
    std::memset(request, 0, sizeof request);
    std::memset(reply, 0, sizeof reply);
    uint32_t id = p[0].value.a;
    std::memcpy(request + 20, &id, 4);
    TEE_TASessionHandle session = TEE_HANDLE_NULL;
    uint32_t origin = 0;
    TEE_Result r = TEE_OpenTASession(&kTavo, 1500, 0, nullptr, &session, &origin);
    if (r != TEE_SUCCESS) return r;
    TEE_Param q[4] = {};
    q[0].memref = {request, sizeof request};
    q[1].memref = {reply, sizeof reply};
    r = TEE_InvokeTACommand(session, 1500, 9, TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, kOut, 0, 0), q, &origin);
    TEE_CloseTASession(session);
    if (r != TEE_SUCCESS) return r;
    uint32_t n = p[1].memref.size < 4104 ? p[1].memref.size : 4104;
    std::memcpy(p[1].memref.buffer, reply + 24, n);
    std::memcpy(&p[2].value.a, reply + 12, 4);
    return TEE_SUCCESS;
}

TEE_Result derive(TEE_Param* p) {
    if (p[1].memref.size < 32) return TEE_ERROR_SHORT_BUFFER;
    TEE_ObjectHandle key = TEE_HANDLE_NULL;
    TEE_Result r = TEE_AllocateTransientObject(TEE_TYPE_GENERIC_SECRET, 256, &key);
    if (r != TEE_SUCCESS) return r;
    r = TEEQ_DeriveKeyKDF(p[0].memref.buffer, p[0].memref.size, nullptr, 0, 32, key);
    if (r == TEE_SUCCESS) r = TEE_GetObjectBufferAttribute(key, TEE_ATTR_SECRET_VALUE, p[1].memref.buffer, &p[1].memref.size);
    TEE_FreeTransientObject(key);
    return r;
}

}  // namespace

TA_PROPERTY_BLOCK = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, PROBE_UUID_LAST},
    {0, 0, 0, 0}, 0xFFFFFFFF, 0x00020000, "1", "probe", 1, 0, 7, 15, "vorlane_ta",
};

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }
void TA_DestroyEntryPoint(void) {}
TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param*, void**) { return TEE_SUCCESS; }
void TA_CloseSessionEntryPoint(void*) {}

TEE_Result TA_InvokeCommandEntryPoint(void*, uint32_t command, uint32_t types, TEE_Param params[4]) {
    switch (command) {
        case kWrapFor:
            return types == TEE_PARAM_TYPES(kIn, kIn, kOut, 0) ? wrap_for(params) : TEE_ERROR_BAD_PARAMETERS;
        case kUnwrapFrom:
            return types == TEE_PARAM_TYPES(kIn, kIn, kOut, 0) ? unwrap_from(params) : TEE_ERROR_BAD_PARAMETERS;
        case kCheckShared:
            return types == TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, TEE_PARAM_TYPE_VALUE_OUTPUT, 0, 0)
                       ? check_shared(params)
                       : TEE_ERROR_BAD_PARAMETERS;
        case kReadTavo:
            return types == TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, kOut, TEE_PARAM_TYPE_VALUE_OUTPUT, 0)
                       ? read_tavo(params)
                       : TEE_ERROR_BAD_PARAMETERS;
        case kDerive:
            return types == TEE_PARAM_TYPES(kIn, kOut, 0, 0) ? derive(params) : TEE_ERROR_BAD_PARAMETERS;
        case kPanic:
            tee_printf("probe panics\n");
            TEE_Panic(0xDEAD);
        case kSay:
            if (types != TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, 0, 0, 0)) return TEE_ERROR_BAD_PARAMETERS;
            tee_printf("probe says %u\n", params[0].value.a);
            return TEE_SUCCESS;
        case kHang:
            // Straight to stderr: console lines wait for the reply this command never sends.
            if (write(STDERR_FILENO, "probe hangs\n", 12) != 12) return TEE_ERROR_GENERIC;
            for (;;) pause();
        case kEcho:
            for (uint32_t p = 0; p < 4; ++p) {
                uint32_t type = TEE_PARAM_TYPE_GET(types, p);
                if (type == TEE_PARAM_TYPE_NONE) continue;
                if (type != TEE_PARAM_TYPE_MEMREF_INOUT) return TEE_ERROR_BAD_PARAMETERS;
                auto* bytes = static_cast<uint8_t*>(params[p].memref.buffer);
                for (uint32_t i = 0; i < params[p].memref.size; ++i) ++bytes[i];
            }
            return TEE_SUCCESS;
        default:
            return TEE_ERROR_NOT_SUPPORTED;
    }
}
