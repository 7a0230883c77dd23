// Application instances and sessions: the runtime finds an application by UUID (registered in
// process, loaded from the application folder, or built into the device), creates its one
// instance on first use, and calls its entry points with the caller recorded, so the services
// know which application is running and which memory its client shared.

#include "builtin_apps.h"
#include "caller.h"

#include <teeq_ext.h>

#include <android/log.h>

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace muraven {
namespace {

constexpr char kTag[] = "muraven";

using UuidKey = std::array<uint8_t, 16>;

struct App {
    AppImage image;
    UuidKey uuid{};
    char group[16]{};
    bool created = false;
};

}  // namespace
}  // namespace muraven

// A session of one application instance, from a client or from another application.
struct __TEE_TASessionHandle {
    muraven::App* app;
    void* context;
};

namespace muraven {
namespace {

struct Runtime {
    std::map<UuidKey, std::unique_ptr<App>> apps;
    std::string app_dir;
    std::map<uint32_t, std::unique_ptr<__TEE_TASessionHandle>> client_sessions;
    uint32_t next_session = 1;
};

std::recursive_mutex g_mutex;

Runtime& runtime() {
    static Runtime* r = new Runtime;  // outlives static teardown
    return *r;
}

UuidKey key_of(const TEE_UUID& uuid) {
    UuidKey k;
    uuid_to_bytes(uuid, k.data());
    return k;
}

App* add_app(const AppImage& image) {
    auto app = std::make_unique<App>();
    app->image = image;
    std::memcpy(app->uuid.data(), image.properties->uuid, 16);
    std::memcpy(app->group, image.properties->group, sizeof app->group - 1);
    App* raw = app.get();
    runtime().apps[app->uuid] = std::move(app);
    return raw;
}

// Loads `<dir>/<uuid>.ta`; its property block must carry the UUID it is named by.
App* load_app(const TEE_UUID& uuid) {
    const std::string& dir = runtime().app_dir;
    if (dir.empty()) return nullptr;
    std::string path = dir + "/" + uuid_text(uuid) + ".ta";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // The UUID and the folder searched: the session's answer alone (item not found) does
        // not say which application was missing where.
        if (access(path.c_str(), F_OK) != 0)
            __android_log_print(ANDROID_LOG_ERROR, kTag, "no application %s in %s", uuid_text(uuid).c_str(), dir.c_str());
        else
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot load %s: %s", path.c_str(), dlerror());
        return nullptr;
    }
    AppImage image{};
    image.properties = static_cast<const TA_PropertyBlock*>(dlsym(lib, "ta_property_block"));
    image.entry.create = reinterpret_cast<TEE_Result (*)()>(dlsym(lib, "TA_CreateEntryPoint"));
    image.entry.destroy = reinterpret_cast<void (*)()>(dlsym(lib, "TA_DestroyEntryPoint"));
    image.entry.open_session = reinterpret_cast<TEE_Result (*)(uint32_t, TEE_Param*, void**)>(
        dlsym(lib, "TA_OpenSessionEntryPoint"));
    image.entry.close_session =
        reinterpret_cast<void (*)(void*)>(dlsym(lib, "TA_CloseSessionEntryPoint"));
    image.entry.invoke = reinterpret_cast<TEE_Result (*)(void*, uint32_t, uint32_t, TEE_Param*)>(
        dlsym(lib, "TA_InvokeCommandEntryPoint"));
    UuidKey want = key_of(uuid);
    bool complete = image.properties && image.entry.create && image.entry.destroy &&
                    image.entry.open_session && image.entry.close_session && image.entry.invoke;
    if (!complete || std::memcmp(image.properties->uuid, want.data(), 16) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "refusing %s: %s", path.c_str(),
                            complete ? "property block names another UUID"
                                     : "entry points or property block missing");
        dlclose(lib);
        return nullptr;
    }
    return add_app(image);  // the library stays loaded for the life of the process
}

App* find_app(const TEE_UUID& uuid) {
    UuidKey key = key_of(uuid);
    auto it = runtime().apps.find(key);
    if (it != runtime().apps.end()) return it->second.get();
    if (App* app = load_app(uuid)) return app;
    const AppImage& tavo = internal::tavo_app();
    if (std::memcmp(tavo.properties->uuid, key.data(), 16) == 0) return add_app(tavo);
    return nullptr;
}

// An application cannot be entered again while it runs further up this thread's call chain.
bool app_running(const App& app) { return internal::caller_on_stack(app.uuid.data()); }

std::vector<internal::SharedRange> client_ranges(uint32_t types, const TEE_Param* params,
                                                 Sharing sharing) {
    std::vector<internal::SharedRange> ranges;
    if (sharing != Sharing::kShared || params == nullptr) return ranges;
    for (int i = 0; i < TEE_NUM_PARAMS; ++i) {
        uint32_t t = TEE_PARAM_TYPE_GET(types, i);
        uint32_t access = t == TEE_PARAM_TYPE_MEMREF_INPUT    ? TEEQ_MEM_READ
                          : t == TEE_PARAM_TYPE_MEMREF_OUTPUT ? TEEQ_MEM_WRITE
                          : t == TEE_PARAM_TYPE_MEMREF_INOUT  ? TEEQ_MEM_READ | TEEQ_MEM_WRITE
                                                              : 0;
        if (access == 0 || params[i].memref.buffer == nullptr) continue;
        auto begin = reinterpret_cast<uintptr_t>(params[i].memref.buffer);
        ranges.push_back({begin, begin + params[i].memref.size, access});
    }
    return ranges;
}

bool valid_types(uint32_t types) {
    if (types >> 16 != 0) return false;
    for (int i = 0; i < TEE_NUM_PARAMS; ++i) {
        uint32_t t = TEE_PARAM_TYPE_GET(types, i);
        if (t == 4 || t > TEE_PARAM_TYPE_MEMREF_INOUT) return false;
    }
    return true;
}

// The callee works on a copy of the parameters; outputs (values and memory reference sizes)
// come back to the caller's array afterwards.
struct ParamCopy {
    TEE_Param local[TEE_NUM_PARAMS]{};
    ParamCopy(uint32_t types, const TEE_Param* params) {
        if (params == nullptr) return;
        for (int i = 0; i < TEE_NUM_PARAMS; ++i)
            if (TEE_PARAM_TYPE_GET(types, i) != TEE_PARAM_TYPE_NONE) local[i] = params[i];
    }
    void give_back(uint32_t types, TEE_Param* params) const {
        if (params == nullptr) return;
        for (int i = 0; i < TEE_NUM_PARAMS; ++i) {
            uint32_t t = TEE_PARAM_TYPE_GET(types, i);
            if (t == TEE_PARAM_TYPE_VALUE_OUTPUT || t == TEE_PARAM_TYPE_VALUE_INOUT)
                params[i].value = local[i].value;
            else if (t == TEE_PARAM_TYPE_MEMREF_OUTPUT || t == TEE_PARAM_TYPE_MEMREF_INOUT)
                params[i].memref.size = local[i].memref.size;
        }
    }
};

class CallerScope {
public:
    CallerScope(const App& app, std::vector<internal::SharedRange> shared) {
        internal::Caller c{};
        std::memcpy(c.uuid, app.uuid.data(), 16);
        std::memcpy(c.group, app.group, sizeof c.group);
        c.shared = std::move(shared);
        internal::push_caller(std::move(c));
    }
    ~CallerScope() { internal::pop_caller(); }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;
};

TEE_Result open_session(const TEE_UUID& uuid, uint32_t types, TEE_Param* params,
                        std::vector<internal::SharedRange> shared,
                        std::unique_ptr<__TEE_TASessionHandle>* out, uint32_t* origin) {
    *origin = TEE_ORIGIN_API;
    if (!valid_types(types)) return TEE_ERROR_BAD_PARAMETERS;
    *origin = TEE_ORIGIN_TEE;
    App* app = find_app(uuid);
    if (app == nullptr) return TEE_ERROR_ITEM_NOT_FOUND;
    if (app_running(*app)) return TEE_ERROR_BUSY;
    CallerScope scope(*app, std::move(shared));
    *origin = TEE_ORIGIN_TRUSTED_APP;
    if (!app->created) {
        TEE_Result r = app->image.entry.create();
        if (r != TEE_SUCCESS) return r;
        app->created = true;
    }
    auto session = std::make_unique<__TEE_TASessionHandle>(__TEE_TASessionHandle{app, nullptr});
    ParamCopy copy(types, params);
    TEE_Result r = app->image.entry.open_session(types, copy.local, &session->context);
    copy.give_back(types, params);
    if (r == TEE_SUCCESS) *out = std::move(session);
    return r;
}

TEE_Result invoke(__TEE_TASessionHandle& session, uint32_t command, uint32_t types,
                  TEE_Param* params, std::vector<internal::SharedRange> shared, uint32_t* origin) {
    *origin = TEE_ORIGIN_API;
    if (!valid_types(types)) return TEE_ERROR_BAD_PARAMETERS;
    *origin = TEE_ORIGIN_TEE;
    if (app_running(*session.app)) return TEE_ERROR_BUSY;
    CallerScope scope(*session.app, std::move(shared));
    ParamCopy copy(types, params);
    *origin = TEE_ORIGIN_TRUSTED_APP;
    TEE_Result r = session.app->image.entry.invoke(session.context, command, types, copy.local);
    copy.give_back(types, params);
    return r;
}

void close(__TEE_TASessionHandle& session) {
    CallerScope scope(*session.app, {});
    session.app->image.entry.close_session(session.context);
}

}  // namespace

void register_app(const AppImage& app) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    add_app(app);
}

void set_app_directory(std::string dir) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    runtime().app_dir = std::move(dir);
}

void shutdown() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Runtime& rt = runtime();
    for (auto& [id, session] : rt.client_sessions) close(*session);
    rt.client_sessions.clear();
    for (auto& [key, app] : rt.apps) {
        if (!app->created) continue;
        CallerScope scope(*app, {});
        app->image.entry.destroy();
    }
    rt.apps.clear();
}

TEE_Result open_client_session(const TEE_UUID& uuid, uint32_t param_types, TEE_Param* params,
                               Sharing sharing, uint32_t* session_id, uint32_t* origin) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    uint32_t ignored = 0;
    uint32_t* o = origin ? origin : &ignored;
    std::unique_ptr<__TEE_TASessionHandle> session;
    TEE_Result r = open_session(uuid, param_types, params,
                                client_ranges(param_types, params, sharing), &session, o);
    if (r != TEE_SUCCESS) return r;
    Runtime& rt = runtime();
    uint32_t id = rt.next_session++;
    if (rt.next_session == 0) rt.next_session = 1;
    rt.client_sessions[id] = std::move(session);
    if (session_id) *session_id = id;
    return TEE_SUCCESS;
}

TEE_Result invoke_client_session(uint32_t session_id, uint32_t command, uint32_t param_types,
                                 TEE_Param* params, Sharing sharing, uint32_t* origin) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    uint32_t ignored = 0;
    uint32_t* o = origin ? origin : &ignored;
    auto it = runtime().client_sessions.find(session_id);
    if (it == runtime().client_sessions.end()) {
        *o = TEE_ORIGIN_TEE;
        return TEE_ERROR_BAD_PARAMETERS;
    }
    return invoke(*it->second, command, param_types, params,
                  client_ranges(param_types, params, sharing), o);
}

void close_client_session(uint32_t session_id) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto it = runtime().client_sessions.find(session_id);
    if (it == runtime().client_sessions.end()) return;
    close(*it->second);
    runtime().client_sessions.erase(it);
}

ClientSession::~ClientSession() { close(); }

TEE_Result ClientSession::open(const TEE_UUID& uuid, uint32_t param_types, TEE_Param* params,
                               uint32_t* origin) {
    close();
    return open_client_session(uuid, param_types, params, Sharing::kShared, &id_, origin);
}

TEE_Result ClientSession::invoke(uint32_t command, uint32_t param_types, TEE_Param* params,
                                 uint32_t* origin, Sharing sharing) {
    return invoke_client_session(id_, command, param_types, params, sharing, origin);
}

void ClientSession::close() {
    if (id_ == 0) return;
    close_client_session(id_);
    id_ = 0;
}

}  // namespace muraven

extern "C" {

TEE_Result TEE_OpenTASession(const TEE_UUID* destination, uint32_t /*cancellationRequestTimeout*/,
                             uint32_t paramTypes, TEE_Param params[TEE_NUM_PARAMS],
                             TEE_TASessionHandle* session, uint32_t* returnOrigin) {
    std::lock_guard<std::recursive_mutex> lock(muraven::g_mutex);
    uint32_t ignored = 0;
    uint32_t* origin = returnOrigin ? returnOrigin : &ignored;
    if (destination == nullptr || session == nullptr) {
        *origin = TEE_ORIGIN_API;
        return TEE_ERROR_BAD_PARAMETERS;
    }
    *session = TEE_HANDLE_NULL;
    std::unique_ptr<__TEE_TASessionHandle> s;
    // Memory an application passes to another is its own, never the normal world's.
    TEE_Result r = muraven::open_session(*destination, paramTypes, params, {}, &s, origin);
    if (r == TEE_SUCCESS) *session = s.release();
    return r;
}

void TEE_CloseTASession(TEE_TASessionHandle session) {
    if (session == TEE_HANDLE_NULL) return;
    std::lock_guard<std::recursive_mutex> lock(muraven::g_mutex);
    muraven::close(*session);
    delete session;
}

TEE_Result TEE_InvokeTACommand(TEE_TASessionHandle session, uint32_t /*cancellationRequestTimeout*/,
                               uint32_t commandID, uint32_t paramTypes,
                               TEE_Param params[TEE_NUM_PARAMS], uint32_t* returnOrigin) {
    std::lock_guard<std::recursive_mutex> lock(muraven::g_mutex);
    uint32_t ignored = 0;
    uint32_t* origin = returnOrigin ? returnOrigin : &ignored;
    if (session == TEE_HANDLE_NULL) {
        *origin = TEE_ORIGIN_API;
        return TEE_ERROR_BAD_PARAMETERS;
    }
    return muraven::invoke(*session, commandID, paramTypes, params, {}, origin);
}

}  // extern "C"
