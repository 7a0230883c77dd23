// securechannel: every list of an instance is bounded. For each list a client can grow (contexts
// of both generations, opened contexts, pairings of both generations, their operations,
// channels), the creation past the cap is refused as a failed allocation (-1) with no id handed
// out; destroying one element makes room for exactly one more.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/dlist.h"
#include "core/store/opstore.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v1/pair_v1_pairing.h"
#include "protocols/pair_v2/pair_v2_list.h"
#include "protocols/pair_v2/pair_v2_ops.h"
#include "tests/auth_v1_test.h"
#include "tests/pair_v1_test.h"
#include "tests/pair_v2_test.h"

namespace {

using namespace tvktest;

const std::string kServer = "watch-server";
const std::string kClient = "phone-client";

// A creation's outcome: the new id, or 0 with the result.
struct Made {
    int32_t id;
    int32_t result;
};

Made from(const Cmd& c, uint32_t id_at, uint32_t result_at, int32_t success) {
    return {c.i32(id_at), c.i32(result_at) == success ? 1 : c.i32(result_at)};
}

// Creations that return the id itself, or a result of at most 0, in one field.
Made from_id(const Cmd& c, uint32_t at) {
    const int32_t v = c.i32(at);
    return v > 0 ? Made{v, 1} : Made{0, v};
}

Cmd op_create(uint32_t code, int32_t pairing) {
    Cmd c(code, pairing);
    c.word(8, 7).word(524, 3).word(12, 1).word(16, 2).word(20, 3);
    return c.run();
}

Cmd channel_register(int32_t ctx) {
    Cmd c(0x711, ctx);
    c.word(12, 0x51).word(528, 2).word(16, 7).word(20, 9);
    return c.run();
}

// An established second-generation context (for channels).
int32_t v2_context() {
    const int32_t s = create_cmd(true, kServer, kClient, 12, 12).run().i32(4);
    const int32_t c = create_cmd(false, kServer, kClient, 12, 12).run().i32(4);
    EXPECT_EQ(handshake(s, c).client_finish, 1);
    return s;
}

// An established (exported) first-generation pairing.
int32_t v1_pairing() {
    const int32_t s = pair1_create_cmd(true, kServer, kClient).run().i32(360);
    const int32_t c = pair1_create_cmd(false, kServer, kClient).run().i32(360);
    EXPECT_EQ(pair1_handshake(s, c).client_finish, 1);
    EXPECT_EQ(Cmd(0x090, s).run().i32(104), 1);
    return s;
}

// An established (exported) second-generation pairing.
int32_t v2_pairing() {
    const int32_t s = pair_create(true, kServer, kClient).i32(360);
    const int32_t c = pair_create(false, kServer, kClient).i32(360);
    EXPECT_EQ(pair_handshake(s, c).client_finish, 1);
    EXPECT_EQ(pair_export(s).i32(104), 1);
    return s;
}

struct ListCase {
    const char* name;
    std::function<int32_t()> setup;  // what the creations need (an owner), made first
    std::function<Made(int32_t owner)> create;
    uint32_t destroy_code;
    uint32_t destroy_result_at;
};

class TvkListCap : public ::testing::Test {
protected:
    void SetUp() override { muraven::device::reset(); }
    void TearDown() override { clear(); }
    static void clear() {
        opstore_clear_for_testing();
        pair_v2_op_clear_for_testing();
        pair_v2_clear_for_testing();
        pair_v1_clear_for_testing();
        auth_v1_clear_for_testing();
        auth_v2_clear_for_testing();
        muraven::device::reset();
    }
    platform::log::Capture quiet_;
};

TEST_F(TvkListCap, CreationPastTheCapIsRefusedUntilOneIsDestroyed) {
    const ListCase cases[] = {
        {"first-generation contexts", [] { return 0; },
         [](int32_t) { return from(create_v1_cmd(true, kServer, kClient).run(), 4, 372, 1); }, 0x602, 8},
        {"second-generation contexts", [] { return 0; },
         [](int32_t) { return from(create_cmd(false, kServer, kClient, 12, 12).run(), 4, 372, 1); }, 0x609,
         8},
        {"second-generation contexts opened without a state", [] { return 0; },
         [](int32_t) {
             Cmd c(0x731);
             c.put(8, kServer).word(136, 12).put(140, kClient).word(268, 12).word(272, 0);
             // A context opened without a state to restore reports -266 with its id.
             return from(c.run(), 4, 536, -266);
         },
         0x609, 8},
        {"first-generation pairings", [] { return 0; },
         [](int32_t) { return from_id(pair1_create_cmd(true, kServer, kClient).run(), 360); }, 0x030, 8},
        {"second-generation pairings", [] { return 0; },
         [](int32_t) { return from_id(pair_create(false, kServer, kClient), 360); }, 0x230, 8},
        {"first-generation operations", v1_pairing,
         [](int32_t owner) { return from_id(op_create(0x140, owner), 528); }, 0x150, 8},
        {"second-generation operations", v2_pairing,
         [](int32_t owner) { return from_id(op_create(0x350, owner), 528); }, 0x360, 8},
        {"channels", v2_context, [](int32_t owner) { return from(channel_register(owner), 8, 532, 1); },
         0x712, 8},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t owner = c.setup();
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < DLIST_INSTANCE_CAP; ++i) {
            const Made m = c.create(owner);
            ASSERT_EQ(m.result, 1) << "creation " << i + 1;
            ASSERT_GT(m.id, 0);
            ids.push_back(m.id);
        }
        const Made refused = c.create(owner);
        EXPECT_EQ(refused.result, -1);
        EXPECT_EQ(refused.id, 0);
        // One destroyed, one more fits, and the list is full again.
        EXPECT_EQ(Cmd(c.destroy_code, ids.back()).run().i32(c.destroy_result_at), 1);
        const Made again = c.create(owner);
        EXPECT_EQ(again.result, 1);
        EXPECT_GT(again.id, 0);
        EXPECT_EQ(c.create(owner).result, -1);
        clear();
    }
}

}  // namespace
