// The TEE runtime as the host side sees it: which applications exist, sessions of normal-world
// clients, and the in-process harness that calls an application's entry points directly.
#pragma once

#include <tee_internal_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace muraven {

struct EntryPoints {
    TEE_Result (*create)();
    void (*destroy)();
    TEE_Result (*open_session)(uint32_t, TEE_Param*, void**);
    void (*close_session)(void*);
    TEE_Result (*invoke)(void*, uint32_t, uint32_t, TEE_Param*);
};

struct AppImage {
    const TA_PropertyBlock* properties;
    EntryPoints entry;
};

// The application whose sources are linked into this binary (tests of one application).
#define MURAVEN_LINKED_APP()                                                                     \
    ::muraven::AppImage {                                                                        \
        &ta_property_block, {TA_CreateEntryPoint, TA_DestroyEntryPoint, TA_OpenSessionEntryPoint, \
                             TA_CloseSessionEntryPoint, TA_InvokeCommandEntryPoint }             \
    }

// Makes an application known to the device under the UUID of its property block.
void register_app(const AppImage& app);
// Applications not registered are loaded on first use from `<dir>/<uuid>.ta`.
void set_app_directory(std::string dir);
// Destroys every application instance (TA_DestroyEntryPoint) and forgets registrations.
void shutdown();

// UUID text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" <-> TEE_UUID <-> the 16 bytes of its text order.
std::optional<TEE_UUID> parse_uuid(std::string_view text);
std::string uuid_text(const TEE_UUID& uuid);
void uuid_to_bytes(const TEE_UUID& uuid, uint8_t out[16]);
TEE_UUID uuid_from_bytes(const uint8_t bytes[16]);

// How a client's memory references reach the application.
enum class Sharing {
    kShared,   // the references are the client's shared memory (the normal case)
    kPrivate,  // the references are not shared memory: the shared-memory check refuses them
};

// A normal-world client's session with an application, in this process.
class ClientSession {
public:
    ClientSession() = default;
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    TEE_Result open(const TEE_UUID& uuid, uint32_t param_types = 0, TEE_Param* params = nullptr,
                    uint32_t* origin = nullptr);
    TEE_Result invoke(uint32_t command, uint32_t param_types, TEE_Param* params,
                      uint32_t* origin = nullptr, Sharing sharing = Sharing::kShared);
    void close();
    bool is_open() const { return id_ != 0; }
    uint32_t id() const { return id_; }

private:
    uint32_t id_ = 0;
};

// Session calls by number, for hosts that keep their own session tables (tee-host).
TEE_Result open_client_session(const TEE_UUID& uuid, uint32_t param_types, TEE_Param* params,
                               Sharing sharing, uint32_t* session_id, uint32_t* origin);
TEE_Result invoke_client_session(uint32_t session_id, uint32_t command, uint32_t param_types,
                                 TEE_Param* params, Sharing sharing, uint32_t* origin);
void close_client_session(uint32_t session_id);

// While it lives, TEE calls of this thread run as the named application (creator and target of
// secure objects); for tests of the per-application services without an application binary.
class AsApp {
public:
    explicit AsApp(const TEE_UUID& uuid, const char* group = "vorlane_ta");
    ~AsApp();
    AsApp(const AsApp&) = delete;
    AsApp& operator=(const AsApp&) = delete;
};

}  // namespace muraven
