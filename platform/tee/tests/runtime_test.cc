// The runtime's sessions, parameters, memory, random source, clock and TA-to-TA calls, with
// small applications defined in this file.

#include <muraven/device.h>
#include <muraven/runtime.h>
#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using muraven::ClientSession;

// The same 16 bytes as the uuid in kEchoProps, in text form. The result of parse_uuid is
// dereferenced without a check, so the text must stay a well-formed UUID.
const TEE_UUID kEchoUuid = *muraven::parse_uuid("11111111-2222-3333-4444-555555555555");
// No application is registered here under this UUID; the items it answers with are set through
// muraven::device.
const TEE_UUID kTavoUuid = *muraven::parse_uuid("00000000-0000-0000-0000-0053545354ab");

// Counts runs of echo_create. The capturing application further down reuses that function, so a
// test that checks the count zeroes it first.
int g_creates = 0;

// Echo: command 1 doubles value a into b and copies memref 0 into memref 1 (size = input's);
// command 2 reports the shared-memory check of memref 0 (read) in value 1.a.
TEE_Result echo_create() { ++g_creates; return TEE_SUCCESS; }
void echo_destroy() {}
TEE_Result echo_open(uint32_t, TEE_Param*, void**) { return TEE_SUCCESS; }
void echo_close(void*) {}
// Command 1 checks its parameter types, but command 2 relies on the caller to pass a memory
// reference in slot 0 and a value output in slot 1.
TEE_Result echo_invoke(void*, uint32_t cmd, uint32_t types, TEE_Param* p) {
    if (cmd == 1) {
        if (types != TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_MEMREF_OUTPUT,
                                     TEE_PARAM_TYPE_VALUE_INOUT, TEE_PARAM_TYPE_NONE))
            return TEE_ERROR_BAD_PARAMETERS;
        // The size check comes before the copy, so a short output buffer is left untouched. The
        // needed size goes back in its place: 5 input bytes against room for 2 answer with size 5.
        if (p[1].memref.size < p[0].memref.size) {
            p[1].memref.size = p[0].memref.size;
            return TEE_ERROR_SHORT_BUFFER;
        }
        std::memcpy(p[1].memref.buffer, p[0].memref.buffer, p[0].memref.size);
        p[1].memref.size = p[0].memref.size;
        p[2].value.b = p[2].value.a * 2;
        return TEE_SUCCESS;
    }
    if (cmd == 2) {
        // Memory from the application's own heap serves as the counterexample: it is not part of
        // the client's references, so value 1.b is expected to be a denial.
        void* priv = TEE_Malloc(16, 0);
        p[1].value.a = TEEQ_IsREESharedMemory(TEEQ_MEM_READ, p[0].memref.buffer, p[0].memref.size);
        p[1].value.b = TEEQ_IsREESharedMemory(TEEQ_MEM_READ, priv, 16);
        TEE_Free(priv);
        return TEE_SUCCESS;
    }
    return TEE_ERROR_NOT_SUPPORTED;
}

const TA_PropertyBlock kEchoProps = {
    {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55},
    {}, 0, 0, "1", "echo", 0, 0, 0, 0, "vorlane_ta"};

class RuntimeTest : public ::testing::Test {
protected:
    // TearDown shuts the runtime down after each test, so echo is registered again before the next
    // one, on a freshly reset device.
    void SetUp() override {
        muraven::device::reset();
        muraven::register_app({&kEchoProps, {echo_create, echo_destroy, echo_open, echo_close, echo_invoke}});
    }
    void TearDown() override { muraven::shutdown(); }
};

// Both sessions are opened before the count is checked: echo_create runs for the first, and the
// second joins the same instance.
TEST_F(RuntimeTest, InvokeCopiesOutputsBackAndCreatesOneInstance) {
    g_creates = 0;
    ClientSession a, b;
    ASSERT_EQ(a.open(kEchoUuid), TEE_SUCCESS);
    ASSERT_EQ(b.open(kEchoUuid), TEE_SUCCESS);
    EXPECT_EQ(g_creates, 1);

    char in[] = "hello";
    char out[16] = {};
    TEE_Param p[4] = {};
    // Size 5 leaves out the terminating zero of "hello", so the output size must come back as 5
    // rather than the 16 offered.
    p[0].memref = {in, 5};
    p[1].memref = {out, sizeof out};
    p[2].value = {21, 0};
    uint32_t types = TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_MEMREF_OUTPUT,
                                     TEE_PARAM_TYPE_VALUE_INOUT, TEE_PARAM_TYPE_NONE);
    uint32_t origin = 0;
    ASSERT_EQ(a.invoke(1, types, p, &origin), TEE_SUCCESS);
    EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
    EXPECT_EQ(p[1].memref.size, 5u);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_EQ(p[2].value.b, 42u);

    p[1].memref.size = 2;  // too small: the application's needed size comes back
    EXPECT_EQ(a.invoke(1, types, p), TEE_ERROR_SHORT_BUFFER);
    EXPECT_EQ(p[1].memref.size, 5u);
}

// The origin tells which layer refused. For types 0x4 echo_invoke would return the same
// TEE_ERROR_BAD_PARAMETERS, so only TEE_ORIGIN_API shows that the call was stopped before it
// reached the application.
TEST_F(RuntimeTest, UnknownApplicationAndBadTypesAreRefused) {
    ClientSession s;
    uint32_t origin = 0;
    EXPECT_EQ(s.open(*muraven::parse_uuid("99999999-0000-0000-0000-000000000000"), 0, nullptr, &origin),
              TEE_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(origin, TEE_ORIGIN_TEE);
    ASSERT_EQ(s.open(kEchoUuid), TEE_SUCCESS);
    TEE_Param p[4] = {};
    EXPECT_EQ(s.invoke(1, 0x4, p, &origin), TEE_ERROR_BAD_PARAMETERS);  // type 4 is reserved
    EXPECT_EQ(origin, TEE_ORIGIN_API);
}

TEST_F(RuntimeTest, SharedMemoryCheckFollowsTheClientsReferences) {
    ClientSession s;
    ASSERT_EQ(s.open(kEchoUuid), TEE_SUCCESS);
    uint8_t buf[32] = {};
    TEE_Param p[4] = {};
    p[0].memref = {buf, sizeof buf};
    uint32_t types = TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_VALUE_OUTPUT, 0, 0);
    ASSERT_EQ(s.invoke(2, types, p), TEE_SUCCESS);
    EXPECT_EQ(p[1].value.a, TEE_SUCCESS);
    EXPECT_EQ(p[1].value.b, TEE_ERROR_ACCESS_DENIED);

    // The same buffer and types, now passed as private: the invocation itself still succeeds, and
    // the denial shows only in the value that echo reports.
    ASSERT_EQ(s.invoke(2, types, p, nullptr, muraven::Sharing::kPrivate), TEE_SUCCESS);
    EXPECT_EQ(p[1].value.a, TEE_ERROR_ACCESS_DENIED);
}

TEST_F(RuntimeTest, SharedMemoryCheckHonoursRangeAndAccessKind) {
    uint8_t buf[64];
    TEE_Param p[4] = {};
    // The client shares 16 bytes, buf[8] to buf[23]; the checks below probe both edges of that
    // range.
    p[0].memref = {buf + 8, 16};
    // Checked from inside an invocation through a capturing application.
    static std::vector<TEE_Result> results;
    // The vector is static and outlives the test, so results of an earlier run in the same process
    // must go first.
    results.clear();
    static uint8_t* base;
    base = buf;
    // The handler is registered as a plain callback, so the lambda captures nothing; it reaches
    // results and base because both are static.
    auto invoke = [](void*, uint32_t, uint32_t, TEE_Param*) -> TEE_Result {
        results.push_back(TEEQ_IsREESharedMemory(TEEQ_MEM_READ, base + 8, 16));
        // The range ends at buf[24], one byte beyond the reference, and that single byte is enough
        // for a denial.
        results.push_back(TEEQ_IsREESharedMemory(TEEQ_MEM_READ, base + 8, 17));   // one past
        // Here buf[8] is shared but buf[7] is not: a range that overlaps the reference only in
        // part is refused.
        results.push_back(TEEQ_IsREESharedMemory(TEEQ_MEM_READ, base + 7, 2));    // one before
        results.push_back(TEEQ_IsREESharedMemory(TEEQ_MEM_WRITE, base + 8, 16));  // input only
        // These 4 bytes lie well inside the range and are readable, so the denial comes from the
        // write half: a combined request needs both kinds of access.
        results.push_back(TEEQ_IsREESharedMemory(TEEQ_MEM_READ | TEEQ_MEM_WRITE, base + 8, 4));
        return TEE_SUCCESS;
    };
    // Registration takes the address of this block, so it is static rather than a local that ends
    // with the test. The uuid bytes after the four nines are zero, and the session below derives
    // its UUID from the same array.
    static const TA_PropertyBlock props = {{9, 9, 9, 9}, {}, 0, 0, "", "", 0, 0, 0, 0, "vorlane_ta"};
    muraven::register_app({&props, {echo_create, echo_destroy, echo_open, echo_close, invoke}});
    ClientSession s;
    ASSERT_EQ(s.open(muraven::uuid_from_bytes(props.uuid)), TEE_SUCCESS);
    ASSERT_EQ(s.invoke(0, TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, 0, 0, 0), p), TEE_SUCCESS);
    std::vector<TEE_Result> want = {TEE_SUCCESS, TEE_ERROR_ACCESS_DENIED, TEE_ERROR_ACCESS_DENIED,
                                    TEE_ERROR_ACCESS_DENIED, TEE_ERROR_ACCESS_DENIED};
    // Comparing whole vectors also checks that the handler ran exactly once and that its results
    // came in this order.
    EXPECT_EQ(results, want);
    // Outside any invocation nothing is shared.
    EXPECT_EQ(TEEQ_IsREESharedMemory(TEEQ_MEM_READ, buf + 8, 16), TEE_ERROR_ACCESS_DENIED);
}

TEST(MemoryTest, MallocFillsZeroAndMemFunctionsBehave) {
    auto* p = static_cast<uint8_t*>(TEE_Malloc(64, TEE_MALLOC_FILL_ZERO));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    TEE_MemFill(p, 0x1A5, 8);  // only the low byte counts
    EXPECT_EQ(p[7], 0xA5);
    EXPECT_EQ(p[8], 0);
    // Bytes 0 to 7 move to 1 to 8, so p[8] turns from 0 into 0xA5 while p[0] keeps its value.
    TEE_MemMove(p + 1, p, 8);  // overlapping
    EXPECT_EQ(p[8], 0xA5);
    EXPECT_EQ(p[0], 0xA5);
    uint8_t q[2] = {0xA5, 0xA6};
    EXPECT_EQ(TEE_MemCompare(p, q, 1), 0);
    // The first bytes are equal, and at the second 0xA5 is below 0xA6, which gives -1; with the
    // operands swapped the result is 1.
    EXPECT_EQ(TEE_MemCompare(p, q, 2), -1);
    EXPECT_EQ(TEE_MemCompare(q, p, 2), 1);
    // Growing from 64 to 4096 bytes may move the block, so p is replaced and the old pointer must
    // not be used again.
    p = static_cast<uint8_t*>(TEE_Realloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xA5);
    TEE_Free(p);
    // A request for zero bytes still yields a pointer that is not null, and it is freed like any
    // other.
    void* z = TEE_Malloc(0, 0);
    EXPECT_NE(z, nullptr);
    TEE_Free(z);
}

TEST(DeviceTest, SeededRandomIsReproducibleAndClockIsSettable) {
    muraven::device::reset();
    const uint8_t seed[] = {1, 2, 3};
    uint8_t a[40], b[40], c[40];
    muraven::device::set_random_seed(seed);
    TEE_GenerateRandom(a, sizeof a);
    // Setting the same seed again restarts the sequence, so b equals a. The draw into c follows
    // without a new seed and continues the sequence, so it differs.
    muraven::device::set_random_seed(seed);
    TEE_GenerateRandom(b, sizeof b);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    TEE_GenerateRandom(c, sizeof c);
    EXPECT_NE(0, std::memcmp(a, c, sizeof a));

    // 12345 ms reads as 12 s and 345 ms. Advancing by 700 gives 13045 ms, so the milliseconds
    // carry over into 13 s and 45 ms.
    muraven::device::set_time_ms(12345);
    TEE_Time t{};
    TEE_GetSystemTime(&t);
    EXPECT_EQ(t.seconds, 12u);
    EXPECT_EQ(t.millis, 345u);
    muraven::device::advance_time_ms(700);
    TEE_GetSystemTime(&t);
    EXPECT_EQ(t.seconds, 13u);
    EXPECT_EQ(t.millis, 45u);
    // This test has no fixture to clean up after it, so it drops the seed and the clock setting
    // itself.
    muraven::device::reset();
}

// The keymaster's integrity client: open, invoke command 9 with a 4128-byte request and reply,
// close.
TEE_Result read_tavo_item(uint32_t id, std::vector<uint8_t>* reply) {
    std::vector<uint8_t> request(4128, 0);
    // The reply starts as zeros, so a byte past the item's data reads as 0 unless something wrote
    // there.
    reply->assign(4128, 0);
    std::memcpy(request.data() + 20, &id, 4);
    TEE_TASessionHandle session = TEE_HANDLE_NULL;
    uint32_t origin = 0;
    TEE_Result r = TEE_OpenTASession(&kTavoUuid, 1500, 0, nullptr, &session, &origin);
    // A failed open leaves no session to close, so the function returns at once.
    if (r != TEE_SUCCESS) return r;
    TEE_Param p[4] = {};
    p[0].memref = {request.data(), 4128};
    p[1].memref = {reply->data(), 4128};
    r = TEE_InvokeTACommand(session, 1500, 9,
                            TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, TEE_PARAM_TYPE_MEMREF_OUTPUT, 0, 0),
                            p, &origin);
    // The session is closed even when the command failed; r keeps the command's result for the
    // caller.
    TEE_CloseTASession(session);
    return r;
}

TEST(TavoTest, TaToTaSessionReadsConfiguredItems) {
    muraven::device::reset();
    std::vector<uint8_t> rot(60);
    // The bytes run from 1 to 60 without a zero, so a shifted or shortened copy shows up against
    // the zeroed reply.
    for (size_t i = 0; i < rot.size(); ++i) rot[i] = static_cast<uint8_t>(i + 1);
    muraven::device::set_tavo_item(0xFF3000FF, rot);
    muraven::device::set_tavo_item(0xFF200001, {1, 0, 0, 0}, 5);

    muraven::AsApp keymaster(*muraven::parse_uuid("00000000-0000-0000-0000-4b45594d5354"));
    std::vector<uint8_t> reply;
    ASSERT_EQ(read_tavo_item(0xFF3000FF, &reply), TEE_SUCCESS);
    // The item's data starts at offset 24, so 60 bytes fill offsets 24 to 83 and offset 84 is the
    // first one past them.
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 24, reply.begin() + 84), rot);
    EXPECT_EQ(reply[84], 0);  // exactly 60 bytes copied
    EXPECT_EQ(reply[12], 0);  // status

    ASSERT_EQ(read_tavo_item(0xFF200001, &reply), TEE_SUCCESS);
    EXPECT_EQ(reply[12], 5);
    EXPECT_EQ(reply[24], 1);
    // Each read_tavo_item call opens a session of its own, so two reads count as two.
    EXPECT_EQ(muraven::device::tavo_sessions_opened(), 2u);

    muraven::device::set_tavo_command_fails(true);
    EXPECT_NE(read_tavo_item(0xFF200001, &reply), TEE_SUCCESS);
    muraven::device::set_tavo_reachable(false);
    EXPECT_EQ(read_tavo_item(0xFF200001, &reply), TEE_ERROR_ACCESS_DENIED);
    // Both failure settings would otherwise remain for later tests, as this one has no fixture.
    muraven::device::reset();
    muraven::shutdown();
}

}  // namespace
