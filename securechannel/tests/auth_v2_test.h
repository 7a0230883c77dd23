// securechannel tests: driving second-generation contexts through the dispatcher, as the
// normal-world clients of two devices do.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/cmd_record.h"
#include "core/entry/dispatch.h"

namespace tvktest {

using Bytes = std::vector<uint8_t>;

// One command record.
struct Cmd {
    Bytes rec = Bytes(CMD_RECORD_SIZE, 0);
    explicit Cmd(uint32_t code, int32_t id = 0) {
        rec_put_u32(rec.data(), REC_CODE, code);
        rec_put_i32(rec.data(), REC_ID, id);
    }
    Cmd& put(uint32_t off, const Bytes& b) {
        if (!b.empty()) std::memcpy(rec.data() + off, b.data(), b.size());
        return *this;
    }
    Cmd& put(uint32_t off, const std::string& s) {
        if (!s.empty()) std::memcpy(rec.data() + off, s.data(), s.size());
        return *this;
    }
    Cmd& word(uint32_t off, uint32_t v) {
        rec_put_u32(rec.data(), off, v);
        return *this;
    }
    Cmd& byte(uint32_t off, uint8_t v) {
        rec[off] = v;
        return *this;
    }
    Cmd& run() {
        ta_dispatch_command(rec.data());
        return *this;
    }
    int32_t i32(uint32_t off) const { return rec_get_i32(rec.data(), off); }
    Bytes get(uint32_t off, uint32_t n) const { return Bytes(rec.begin() + off, rec.begin() + off + n); }
};

// 0x607/0x608: server identity first, client identity second.
inline Cmd create_cmd(bool server, const std::string& ids, const std::string& idc, uint32_t ids_len,
                      uint32_t idc_len) {
    Cmd c(server ? 0x607 : 0x608);
    c.put(8, ids).word(136, ids_len).put(140, idc).word(268, idc_len);
    return c;
}

// The handshake between a server and a client context; each step's result, -999 for a step not run.
struct HandshakeResults {
    int32_t commit = -999, hello = -999, respond = -999, server_finish = -999, client_finish = -999;
};

inline HandshakeResults handshake(int32_t server, int32_t client, uint8_t server_flag = 0, uint8_t client_flag = 0) {
    HandshakeResults r;
    Cmd commit = Cmd(0x60A, client).run();
    r.commit = commit.i32(76);
    Cmd hello = Cmd(0x60D, server).put(8, commit.get(11, 64)).run();
    r.hello = hello.i32(208);
    Cmd respond = Cmd(0x60B, client).put(8, hello.get(72, 133)).byte(338, client_flag).run();
    r.respond = respond.i32(340);
    Cmd finish = Cmd(0x60E, server).put(8, respond.get(141, 133)).put(141, respond.get(274, 64)).byte(269, server_flag).run();
    r.server_finish = finish.i32(272);
    r.client_finish = Cmd(0x60C, client).put(8, finish.get(205, 64)).run().i32(72);
    return r;
}

// Two contexts through the handshake and a channel registered on the server side; `run` carries
// one command to the application (in process or through a client session) and returns it
// answered. The channel's handle.
template <typename Run>
int32_t make_channel(Run run, const std::string& server, const std::string& client) {
    const int32_t s = run(create_cmd(true, server, client, 12, 12)).i32(4);
    const int32_t c = run(create_cmd(false, server, client, 12, 12)).i32(4);
    Cmd commit = run(Cmd(0x60A, c));
    Cmd hello = run(Cmd(0x60D, s).put(8, commit.get(11, 64)));
    Cmd respond = run(Cmd(0x60B, c).put(8, hello.get(72, 133)));
    Cmd finish = run(Cmd(0x60E, s).put(8, respond.get(141, 133)).put(141, respond.get(274, 64)));
    run(Cmd(0x60C, c).put(8, finish.get(205, 64)));
    Cmd reg(0x711, s);
    reg.word(12, 1).word(528, 1);
    return run(reg).i32(8);
}

}  // namespace tvktest
