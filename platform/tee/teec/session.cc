// Contexts, sessions and invocations: each request goes to tee-host as one message. Temporary and
// registered references travel in the message itself (their bytes sent from the caller's buffer
// and the answer received into it), allocated memory as its memfd; references too large for a
// message travel through the context's spill file.

#include "memfd.h"
#include "socket_io.h"
#include "tee_wire.h"

#include <muraven/uuid_bytes.h>
#include <tee_client_api.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using muraven::wire::kMaxParams;

// A context's connection: requests and replies on one socket must not interleave when threads
// share the context. Contexts have locks of their own, so that a client waiting on one
// application never holds up its other contexts. References too large for a message pass
// through the connection's spill file, made once and grown as needed, so that such a call costs
// the copy of its bytes and not a file made, sealed and mapped (tee-host's side keeps its
// mapping of the file too).
struct Connection {
    std::string path;  // for connecting again
    std::mutex mutex;
    int spill_fd = -1;        // guarded by mutex, as the rest below
    uint8_t* spill = nullptr;
    size_t spill_size = 0;

    ~Connection() {
        if (spill != nullptr) munmap(spill, spill_size);
        if (spill_fd >= 0) close(spill_fd);
    }
    // Makes the spill file at least `size` bytes, keeping its first `used` bytes.
    bool grow_spill(size_t size, size_t used) {
        if (size <= spill_size) return true;
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t length = std::max({size, spill_size * 2, size_t{256} * 1024});
        length = (length + page - 1) / page * page;
        int fd = muraven::teec::make_shared_file(length);
        void* p = fd < 0 ? MAP_FAILED : mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            if (fd >= 0) close(fd);
            return false;
        }
        if (used != 0) std::memcpy(p, spill, used);
        if (spill != nullptr) munmap(spill, spill_size);
        if (spill_fd >= 0) close(spill_fd);
        spill_fd = fd;
        spill = static_cast<uint8_t*>(p);
        spill_size = length;
        return true;
    }
};

std::mutex g_connections_mutex;
std::map<int, std::unique_ptr<Connection>> g_connections;  // by socket, guarded by the mutex above

Connection* connection_of(int sock) {
    std::lock_guard<std::mutex> lock(g_connections_mutex);
    auto it = g_connections.find(sock);
    return it == g_connections.end() ? nullptr : it->second.get();
}

// Holds a connection's lock (or, for a descriptor no context of this library made, one shared
// lock) for one request and its reply.
class ConnectionLock {
public:
    explicit ConnectionLock(int sock) : connection_(connection_of(sock)), lock_(connection_ ? connection_->mutex : unknown()) {}
    Connection* connection() const { return connection_; }

private:
    static std::mutex& unknown() {
        static std::mutex mutex;
        return mutex;
    }
    Connection* connection_;
    std::lock_guard<std::mutex> lock_;
};


// One memory reference of an operation on its way to the TEE.
struct Reference {
    int fd = -1;               // the file sent
    bool owns_fd = false;      // a copy made for this invocation
    uint8_t* copy = nullptr;   // the copy's mapping
    uint8_t* user = nullptr;   // the caller's bytes behind a copy or in the message
    size_t size = 0;
    bool copy_back = false;
    bool in_message = false;   // the bytes travel in the message
    bool spilled = false;      // the bytes travel in the connection's spill file, at spill_at
    size_t spill_at = 0;
    uint32_t tee_type = 0;

    ~Reference() {
        if (copy != nullptr) munmap(copy, size);
        if (owns_fd) close(fd);
    }
};

struct Marshalled {
    muraven::wire::Request request{};
    Reference refs[kMaxParams];
    int fds[kMaxParams];
    size_t fd_count = 0;
    size_t inline_bytes = 0;  // spans of the references in the message
    Connection* connection = nullptr;  // locked while the request runs
    size_t spill_used = 0;
};

uint32_t tee_type_for(uint32_t teec_type, uint32_t flags) {
    switch (teec_type) {
        case TEEC_MEMREF_PARTIAL_INPUT: return 5;
        case TEEC_MEMREF_PARTIAL_OUTPUT: return 6;
        case TEEC_MEMREF_PARTIAL_INOUT: return 7;
        case TEEC_MEMREF_WHOLE: {
            uint32_t both = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
            return (flags & both) == both ? 7 : (flags & TEEC_MEM_OUTPUT) ? 6 : 5;
        }
        default: return teec_type;  // values and temporary references keep their number
    }
}

// Gives the reference a range of the connection's spill file, with the caller's bytes copied in.
bool spill(Marshalled* m, Reference& ref, uint8_t* user, size_t size, uint32_t tee_type) {
    Connection& c = *m->connection;
    size_t at = (m->spill_used + 63) / 64 * 64;
    if (at + size < at || !c.grow_spill(at + size, m->spill_used)) return false;
    m->spill_used = at + size;
    ref.spilled = true;
    ref.spill_at = at;
    ref.fd = c.spill_fd;
    ref.user = user;
    ref.size = size;
    if (tee_type != 6 && user != nullptr && size != 0) std::memcpy(c.spill + at, user, size);
    ref.copy_back = tee_type != 5 && user != nullptr;
    return true;
}

// Gives the reference a file of its own with a copy of the caller's bytes (a descriptor that no
// context of this library made has no spill file).
bool attach(Reference& ref, uint8_t* user, size_t size, uint32_t tee_type) {
    ref.size = size;
    ref.fd = muraven::teec::make_shared_file(size);
    ref.owns_fd = ref.fd >= 0;
    if (!ref.owns_fd) return false;
    if (size == 0) return true;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ref.fd, 0);
    if (p == MAP_FAILED) return false;
    ref.copy = static_cast<uint8_t*>(p);
    ref.user = user;
    if (tee_type != 6 && user != nullptr) std::memcpy(ref.copy, user, size);
    ref.copy_back = tee_type != 5 && user != nullptr;
    return true;
}

// Puts the caller's bytes in the message when there is room, else through the spill file.
bool place(Marshalled* m, uint32_t index, uint8_t* user, size_t size, uint32_t tee_type) {
    Reference& ref = m->refs[index];
    size_t span = muraven::wire::inline_span(size);
    if (m->inline_bytes + span > muraven::wire::kMaxInlineBytes)
        return m->connection != nullptr ? spill(m, ref, user, size, tee_type) : attach(ref, user, size, tee_type);
    m->inline_bytes += span;
    ref.in_message = true;
    ref.user = user;
    ref.size = size;
    ref.tee_type = tee_type;
    m->request.inline_refs |= 1u << index;
    return true;
}

TEEC_Result marshal(const TEEC_Operation* op, Marshalled* m) {
    uint32_t types = op == nullptr ? 0 : op->paramTypes;
    if (types >> 16 != 0) return TEEC_ERROR_BAD_PARAMETERS;
    uint32_t tee_types = 0;
    for (uint32_t i = 0; i < kMaxParams; ++i) {
        uint32_t t = (types >> (4 * i)) & 0xF;
        if (t == TEEC_NONE) continue;
        const TEEC_Parameter& p = op->params[i];
        uint32_t tee = t;
        if (t >= TEEC_VALUE_INPUT && t <= TEEC_VALUE_INOUT) {
            m->request.params[i] = {p.value.a, p.value.b};
        } else if (t >= TEEC_MEMREF_TEMP_INPUT && t <= TEEC_MEMREF_TEMP_INOUT) {
            if ((p.tmpref.buffer == nullptr && p.tmpref.size != 0) || p.tmpref.size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE)
                return TEEC_ERROR_BAD_PARAMETERS;
            if (!place(m, i, static_cast<uint8_t*>(p.tmpref.buffer), p.tmpref.size, t)) return TEEC_ERROR_OUT_OF_MEMORY;
            m->request.params[i] = {m->refs[i].spill_at, p.tmpref.size};
        } else if (t >= TEEC_MEMREF_WHOLE && t <= TEEC_MEMREF_PARTIAL_INOUT) {
            const TEEC_SharedMemory* shm = p.memref.parent;
            if (shm == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
            tee = tee_type_for(t, shm->flags);
            size_t offset = t == TEEC_MEMREF_WHOLE ? 0 : p.memref.offset;
            size_t size = t == TEEC_MEMREF_WHOLE ? shm->size : p.memref.size;
            // A partial reference may only use the directions its block was made for.
            bool allowed = ((tee & 1) == 0 || (shm->flags & TEEC_MEM_INPUT)) &&
                           (tee == 5 || (shm->flags & TEEC_MEM_OUTPUT));
            if (!allowed || offset > shm->size || size > shm->size - offset) return TEEC_ERROR_BAD_PARAMETERS;
            if (shm->fd >= 0) {
                m->refs[i].fd = shm->fd;
                m->request.params[i] = {offset, size};
            } else {
                if (!place(m, i, static_cast<uint8_t*>(shm->buffer) + offset, size, tee)) return TEEC_ERROR_OUT_OF_MEMORY;
                m->request.params[i] = {m->refs[i].spill_at, size};
            }
        } else {
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        tee_types |= tee << (4 * i);
    }
    // Descriptors last: the spill file may have grown into a new one while references were placed.
    for (uint32_t i = 0; i < kMaxParams; ++i) {
        Reference& ref = m->refs[i];
        if (ref.spilled) ref.fd = m->connection->spill_fd;
        if (muraven::wire::is_memref((tee_types >> (4 * i)) & 0xF) && !ref.in_message) m->fds[m->fd_count++] = ref.fd;
    }
    m->request.param_types = tee_types;
    return TEEC_SUCCESS;
}

// Hands the TEE's outputs back: values, reference sizes, and the bytes of copied references.
void unmarshal(TEEC_Operation* op, Marshalled& m, const muraven::wire::Reply& reply) {
    if (op == nullptr) return;
    for (uint32_t i = 0; i < kMaxParams; ++i) {
        uint32_t t = (op->paramTypes >> (4 * i)) & 0xF;
        TEEC_Parameter& p = op->params[i];
        const muraven::wire::Param& out = reply.params[i];
        if (t == TEEC_VALUE_OUTPUT || t == TEEC_VALUE_INOUT) {
            p.value = {static_cast<uint32_t>(out.a), static_cast<uint32_t>(out.b)};
            continue;
        }
        Reference& ref = m.refs[i];
        const uint8_t* copy = ref.spilled ? m.connection->spill + ref.spill_at : ref.copy;
        if (ref.copy_back && copy != nullptr && ref.size != 0) std::memcpy(ref.user, copy, out.b < ref.size ? out.b : ref.size);
        if (t == TEEC_MEMREF_TEMP_OUTPUT || t == TEEC_MEMREF_TEMP_INOUT) p.tmpref.size = out.b;
        else if (t == TEEC_MEMREF_WHOLE || t == TEEC_MEMREF_PARTIAL_OUTPUT || t == TEEC_MEMREF_PARTIAL_INOUT)
            p.memref.size = out.b;
    }
}

// Sends the request with the bytes of its inline input references, each padded to its span.
bool send_request(int sock, Marshalled& m) {
    static const uint8_t kPad[muraven::wire::kInlineAlign] = {};
    iovec pieces[1 + 2 * kMaxParams];
    size_t count = 0;
    pieces[count++] = {&m.request, sizeof m.request};
    for (const Reference& ref : m.refs) {
        if (!ref.in_message || !muraven::wire::carries_input(ref.tee_type) || ref.size == 0) continue;
        pieces[count++] = {ref.user, ref.size};
        size_t pad = muraven::wire::inline_span(ref.size) - ref.size;
        if (pad != 0) pieces[count++] = {const_cast<uint8_t*>(kPad), pad};
    }
    return muraven::wire::send_message(sock, pieces, count, m.fds, m.fd_count);
}

// Receives the reply. The bytes of one inline output reference land in the caller's buffer
// directly; those of several come through a scratch buffer and are handed out by their sizes.
bool receive_reply(int sock, Marshalled& m, muraven::wire::Reply* reply) {
    Reference* outputs[kMaxParams];
    size_t count = 0, capacity = 0;
    for (Reference& ref : m.refs)
        if (ref.in_message && muraven::wire::carries_output(ref.tee_type) && ref.size != 0) {
            outputs[count++] = &ref;
            capacity += ref.size;
        }
    std::vector<uint8_t> scratch(count > 1 ? capacity : 0);
    uint8_t extra;  // one byte more shows an oversized reply
    iovec pieces[3] = {{reply, sizeof *reply}};
    size_t piece_count = 1;
    if (count == 1) pieces[piece_count++] = {outputs[0]->user, outputs[0]->size};
    if (count > 1) pieces[piece_count++] = {scratch.data(), scratch.size()};
    pieces[piece_count++] = {&extra, 1};
    std::vector<int> fds;
    ssize_t n = muraven::wire::receive_message(sock, pieces, piece_count, &fds);
    for (int fd : fds) close(fd);
    if (n < static_cast<ssize_t>(sizeof *reply) || reply->magic != muraven::wire::kMagic || !fds.empty()) return false;
    size_t payload = static_cast<size_t>(n) - sizeof *reply, expected = 0;
    for (uint32_t i = 0; i < kMaxParams; ++i) {
        const Reference& ref = m.refs[i];
        if (ref.in_message && muraven::wire::carries_output(ref.tee_type) && ref.size != 0)
            expected += std::min<uint64_t>(reply->params[i].b, ref.size);
    }
    // A reply without the bytes is one the application never ran (tee-host's own refusals).
    if (payload != 0 && payload != expected) return false;
    if (count > 1 && payload != 0) {
        size_t at = 0;
        for (uint32_t i = 0; i < kMaxParams; ++i) {
            const Reference& ref = m.refs[i];
            if (!ref.in_message || !muraven::wire::carries_output(ref.tee_type) || ref.size == 0) continue;
            size_t n_out = static_cast<size_t>(std::min<uint64_t>(reply->params[i].b, ref.size));
            std::memcpy(ref.user, scratch.data() + at, n_out);
            at += n_out;
        }
    }
    return true;
}

// Sends the request and receives its reply; the caller holds the connection's lock.
TEEC_Result transact(int sock, Marshalled& m, muraven::wire::Reply* reply, uint32_t* origin) {
    *origin = TEEC_ORIGIN_COMMS;
    m.request.magic = muraven::wire::kMagic;
    if (!send_request(sock, m) || !receive_reply(sock, m, reply)) return TEEC_ERROR_COMMUNICATION;
    *origin = reply->origin;
    return reply->result;
}

std::string socket_path(const char* name) {
    if (name != nullptr) return name;
    if (const char* env = std::getenv("MURAVEN_TEE_SOCKET"); env != nullptr && *env != '\0') return env;
    return muraven::wire::default_socket();
}

int connect_to(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// tee-host closes a connection that holds no session after a while of silence: a context that
// opens a session after that connects again, under the same descriptor.
void reconnect_if_closed(int sock) {
    Connection* connection = connection_of(sock);
    if (connection == nullptr) return;
    std::lock_guard<std::mutex> lock(connection->mutex);
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return;
    char byte;
    if ((p.revents & POLLHUP) == 0 && recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) return;
    int fresh = connect_to(connection->path);
    if (fresh < 0) return;
    dup3(fresh, sock, O_CLOEXEC);
    close(fresh);
}

TEEC_Result refuse(uint32_t* origin) {
    if (origin != nullptr) *origin = TEEC_ORIGIN_API;
    return TEEC_ERROR_BAD_PARAMETERS;
}

// Marshals the operation into the prepared request, sends it and hands the outputs back.
TEEC_Result run(int sock, Marshalled& m, TEEC_Operation* operation, muraven::wire::Reply* reply,
                uint32_t* returnOrigin) {
    uint32_t ignored = 0;
    uint32_t* origin = returnOrigin ? returnOrigin : &ignored;
    *origin = TEEC_ORIGIN_API;
    if (operation != nullptr) operation->started = 1;
    ConnectionLock lock(sock);
    m.connection = lock.connection();
    TEEC_Result r = marshal(operation, &m);
    if (r != TEEC_SUCCESS) return r;
    r = transact(sock, m, reply, origin);
    if (*origin != TEEC_ORIGIN_COMMS) unmarshal(operation, m, *reply);
    return r;
}

}  // namespace

extern "C" {

TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context) {
    if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    context->fd = -1;
    std::string path = socket_path(name);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return TEEC_ERROR_BAD_PARAMETERS;
    int sock = connect_to(path);
    if (sock < 0) return TEEC_ERROR_COMMUNICATION;
    auto connection = std::make_unique<Connection>();
    connection->path = path;
    std::lock_guard<std::mutex> lock(g_connections_mutex);
    g_connections[sock] = std::move(connection);
    context->fd = sock;
    return TEEC_SUCCESS;
}

void TEEC_FinalizeContext(TEEC_Context* context) {
    if (context == nullptr || context->fd < 0) return;
    {
        std::lock_guard<std::mutex> lock(g_connections_mutex);
        g_connections.erase(context->fd);
    }
    close(context->fd);
    context->fd = -1;
}

TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session, const TEEC_UUID* destination,
                             uint32_t /*connectionMethod*/, const void* /*connectionData*/,
                             TEEC_Operation* operation, uint32_t* returnOrigin) {
    if (context == nullptr || context->fd < 0 || session == nullptr || destination == nullptr)
        return refuse(returnOrigin);
    reconnect_if_closed(context->fd);
    Marshalled m;
    m.request.op = muraven::wire::kOpenSession;
    muraven::uuid_to_text_order(*destination, m.request.uuid);
    muraven::wire::Reply reply{};
    TEEC_Result r = run(context->fd, m, operation, &reply, returnOrigin);
    if (r == TEEC_SUCCESS) {
        session->context = context;
        session->id = reply.session;
    }
    return r;
}

void TEEC_CloseSession(TEEC_Session* session) {
    if (session == nullptr || session->context == nullptr || session->context->fd < 0) return;
    Marshalled m;
    m.request.op = muraven::wire::kCloseSession;
    m.request.session = session->id;
    muraven::wire::Reply reply{};
    uint32_t origin = 0;
    ConnectionLock lock(session->context->fd);
    transact(session->context->fd, m, &reply, &origin);
    session->context = nullptr;
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID, TEEC_Operation* operation,
                               uint32_t* returnOrigin) {
    if (session == nullptr || session->context == nullptr || session->context->fd < 0)
        return refuse(returnOrigin);
    Marshalled m;
    m.request.op = muraven::wire::kInvoke;
    m.request.session = session->id;
    m.request.command = commandID;
    muraven::wire::Reply reply{};
    return run(session->context->fd, m, operation, &reply, returnOrigin);
}

void TEEC_RequestCancellation(TEEC_Operation* /*operation*/) {}

}  // extern "C"
