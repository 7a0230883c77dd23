// tee-host and libteec end to end: two tee-host processes with different root keys are two
// devices; the probe applications (three UUIDs) are loaded from the build tree.

#include "host_fixture.h"

namespace tee_host_test {
namespace {

// Each test starts one or two tee-host processes through Device, opens sessions through Client,
// and judges the devices by the results and buffers that come back, and in one case by the stderr
// file. Tests share no device state: dir_ is a new folder each time, so the socket name "a" can be
// used again. Order of declaration matters, because a Client declared after its Device is
// destroyed first and closes its session before the Device sends SIGTERM and expects exit status
// 0. The fixture constructors report failures with EXPECT, so a test body runs on after a failed
// start.
TEST_F(HostTest, SharedMemoryCheckAcceptsTheClientsBufferAndRefusesAPrivateOne) {
    Device device(dir_, "a", kRootA);
    Client client(device, 1);

    TEEC_SharedMemory shm{};
    shm.size = 256;
    shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&client.context(), &shm), TEEC_SUCCESS);
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INOUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
    // The fields are block, size and offset, in that order: bytes 64 to 191 of the 256 are
    // referenced.
    op.params[0].memref = {&shm, 128, 64};
    ASSERT_EQ(client.invoke(kCheckShared, op), TEEC_SUCCESS);
    // The command itself succeeds either way; the verdicts of the application's two checks travel
    // back as values, a for the client's buffer and b for the private one.
    EXPECT_EQ(op.params[1].value.a, TEEC_SUCCESS);
    EXPECT_EQ(op.params[1].value.b, TEEC_ERROR_ACCESS_DENIED);
    TEEC_ReleaseSharedMemory(&shm);

    // A temporary reference reaches the application as shared memory too.
    Bytes buffer(32, 1);
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
    // This overwrites the reference to the block released above, which must not be used again.
    op.params[0].tmpref = {buffer.data(), buffer.size()};
    ASSERT_EQ(client.invoke(kCheckShared, op), TEEC_SUCCESS);
    EXPECT_EQ(op.params[1].value.a, TEEC_SUCCESS);

    // A partial reference outside its block, or against the block's directions, is refused.
    TEEC_SharedMemory input_only{};
    input_only.buffer = buffer.data();
    input_only.size = buffer.size();
    input_only.flags = TEEC_MEM_INPUT;
    // Registering lends the caller's own memory to the context, so buffer has to outlive the
    // release below.
    ASSERT_EQ(TEEC_RegisterSharedMemory(&client.context(), &input_only), TEEC_SUCCESS);
    uint32_t origin = 0;
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INOUT, TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE);
    // Eight bytes at offset 0 fit in the block, so the direction is the only reason to refuse: an
    // in/out reference needs the output flag as well.
    op.params[0].memref = {&input_only, 8, 0};
    EXPECT_EQ(client.invoke(kCheckShared, op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    // This origin means that the client library turned the call down itself, before the
    // application saw it.
    EXPECT_EQ(origin, TEEC_ORIGIN_API);
    // Both directions are now allowed, which leaves the range as the only fault: offset 20 plus 16
    // bytes ends at 36, past the 32-byte block.
    input_only.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    op.params[0].memref = {&input_only, 16, 20};
    EXPECT_EQ(client.invoke(kCheckShared, op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    TEEC_ReleaseSharedMemory(&input_only);
}

// References of every size come back as the application left them: small ones in the message,
// large ones through a memfd, several at once, registered memory by its range, and an answer
// shorter than its buffer leaves the rest of the buffer alone.
TEST_F(HostTest, ReferencesComeBackAsTheApplicationLeftThem) {
    Device device(dir_, "a", kRootA);
    Client client(device, 1);
    // The sizes include neighbours on either side of 16 bytes and of 128 KiB, where a mistake of
    // one byte in carrying the data would show.
    for (size_t size : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4096}, size_t{82220},
                        size_t{128 * 1024}, size_t{128 * 1024 + 1}, size_t{300000}}) {
        Bytes buffer(size);
        // Since 7 is odd, the pattern repeats only after 256 bytes, so bytes that come back
        // shifted are noticed, which a constant fill would hide.
        for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].tmpref = {buffer.data(), buffer.size()};
        ASSERT_EQ(client.invoke(kEcho, op), TEEC_SUCCESS) << size;
        EXPECT_EQ(op.params[0].tmpref.size, size);
        size_t wrong = 0;
        // The application adds one to each byte, modulo 256: byte 73 is sent as 255 (511 mod 256)
        // and must return as 0. Mismatches are counted so that a broken transfer gives one failure
        // instead of up to 300000.
        for (size_t i = 0; i < size; ++i) wrong += buffer[i] != static_cast<uint8_t>(i * 7 + 1) ? 1 : 0;
        EXPECT_EQ(wrong, 0u) << size;
    }
    // Four at once: three in the message and the fourth, past its room, through a memfd.
    Bytes a(100, 1), b(64000, 2), c(3, 3), d(70000, 4);
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_MEMREF_TEMP_INOUT, TEEC_MEMREF_TEMP_INOUT,
                                     TEEC_MEMREF_TEMP_INOUT);
    // The first three buffers add up to 64103 bytes and the fourth brings the total to 134103.
    // That is over 128 KiB, although no single buffer is.
    op.params[0].tmpref = {a.data(), a.size()};
    op.params[1].tmpref = {b.data(), b.size()};
    op.params[2].tmpref = {c.data(), c.size()};
    op.params[3].tmpref = {d.data(), d.size()};
    ASSERT_EQ(client.invoke(kEcho, op), TEEC_SUCCESS);
    EXPECT_EQ(a, Bytes(100, 2));
    EXPECT_EQ(b, Bytes(64000, 3));
    EXPECT_EQ(c, Bytes(3, 4));
    EXPECT_EQ(d, Bytes(70000, 5));

    // Registered memory: only the referenced range goes and comes back.
    Bytes whole(256, 9);
    TEEC_SharedMemory shm{};
    shm.buffer = whole.data();
    shm.size = whole.size();
    shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_RegisterSharedMemory(&client.context(), &shm), TEEC_SUCCESS);
    // Start from a cleared operation, since the old one still points at the four buffers above.
    op = TEEC_Operation{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    // Size 100 at offset 8 covers bytes 8 to 107. Those go from 9 to 10, and the 156 bytes around
    // them must stay 9.
    op.params[0].memref = {&shm, 100, 8};
    ASSERT_EQ(client.invoke(kEcho, op), TEEC_SUCCESS);
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i], i >= 8 && i < 108 ? 10 : 9) << i;
    TEEC_ReleaseSharedMemory(&shm);

    // A 32-byte answer into a 64-byte output buffer: the last 32 bytes stay the caller's.
    Bytes label = {'k'}, key(64, 0xEE);
    op = TEEC_Operation{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {label.data(), label.size()};
    op.params[1].tmpref = {key.data(), key.size()};
    ASSERT_EQ(client.invoke(kDerive, op), TEEC_SUCCESS);
    // The size field is in and out: it goes in as the room available, 64, and comes back as the
    // length of the answer.
    EXPECT_EQ(op.params[1].tmpref.size, 32u);
    // The 0xEE fill tells written bytes from untouched ones. Copying all 64 bytes back instead of
    // the 32 answered would spoil the second half and fail the next check.
    EXPECT_NE(Bytes(key.begin(), key.begin() + 32), Bytes(32, 0xEE));
    EXPECT_EQ(Bytes(key.begin() + 32, key.end()), Bytes(32, 0xEE));
}

// An object opens only if three things hold: the caller is the application it was wrapped for, the
// caller names the right creator, and the device has the same root key. Each refusal below breaks
// just one of them.
TEST_F(HostTest, SecureObjectTravelsThroughTheClientToItsTargetOnly) {
    Device device(dir_, "a", kRootA);
    Device other(dir_, "b", kRootB);
    const Bytes content = {'s', 'e', 'c', 'r', 'e', 't'};
    Bytes object, opened;
    {
        // The inner scope closes the creator's session first, so the object has to open without
        // it.
        Client first(device, 1);
        ASSERT_EQ(first.call(kWrapFor, content, probe_bytes(2), &object), TEEC_SUCCESS);
        // Wrapping adds 40 bytes, so the 6 bytes of content become 46.
        EXPECT_EQ(object.size(), content.size() + 40);
    }
    Client second(device, 2);
    // For unwrapping, the second buffer names the expected creator, where for wrapping it named
    // the target. The object is passed by value, so the same bytes serve the later attempts.
    ASSERT_EQ(second.call(kUnwrapFrom, object, probe_bytes(1), &opened), TEEC_SUCCESS);
    EXPECT_EQ(opened, content);
    // The creator check names the first application, no other.
    EXPECT_EQ(second.call(kUnwrapFrom, object, probe_bytes(3), &opened), TEEC_ERROR_ACCESS_DENIED);
    Client third(device, 3);
    // The creator is named correctly here, but the caller is not the target. Only failure is
    // required, not a particular code.
    EXPECT_NE(third.call(kUnwrapFrom, object, probe_bytes(1), &opened), TEEC_SUCCESS);
    Client second_elsewhere(other, 2);
    // Same application number and same arguments as the call that succeeded; only the root key of
    // the device differs.
    EXPECT_NE(second_elsewhere.call(kUnwrapFrom, object, probe_bytes(1), &opened), TEEC_SUCCESS);
}

// Two applications on one device must derive the same key from one label, so the result depends on
// the device and not on the caller. The same application on a device with another root key must
// get a different one.
TEST_F(HostTest, KeyDerivationIsStablePerDeviceAndDiffersBetweenDevices) {
    Device device(dir_, "a", kRootA);
    Device other(dir_, "b", kRootB);
    const Bytes label = {'l', 'a', 'b', 'e', 'l'};
    Bytes k1, k2, k3;
    Client a1(device, 1), a3(device, 3), b1(other, 1);
    auto derive = [&](Client& c, Bytes* key) {
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
        // The reference takes a pointer to non-const data, so the const label is copied first.
        Bytes in = label;
        key->assign(32, 0);
        op.params[0].tmpref = {in.data(), in.size()};
        op.params[1].tmpref = {key->data(), key->size()};
        EXPECT_EQ(c.invoke(kDerive, op), TEEC_SUCCESS);
    };
    derive(a1, &k1);
    derive(a3, &k2);
    derive(b1, &k3);
    EXPECT_EQ(k1, k2);
    EXPECT_NE(k1, k3);
    // The buffers start as zeros, so this shows that a key was really written and that k1 and k2
    // are not equal merely by being untouched.
    EXPECT_NE(k1, Bytes(32, 0));
}

TEST_F(HostTest, TaToTaSessionReachesTavo) {
    Device device(dir_, "a", kRootA, {"--tavo-item", "0xFF200001=01000000:3"});
    Client client(device, 1);
    TEEC_Operation op{};
    Bytes item(8, 0xEE);
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
    op.params[0].value.a = 0xFF200001;
    op.params[1].tmpref = {item.data(), item.size()};
    ASSERT_EQ(client.invoke(kReadTavo, op), TEEC_SUCCESS);
    EXPECT_EQ(op.params[2].value.a, 3u);
    // The option's hex text gives the first four bytes in the order written. The other four must
    // be zero, not the 0xEE fill, so all eight bytes were set.
    EXPECT_EQ(item, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(HostTest, EachApplicationRunsInItsOwnProcess) {
    Device device(dir_, "a", kRootA);
    Client first(device, 1), second(device, 2);
    TEEC_Operation op{};
    uint32_t origin = 0;
    // A panic ends the application's process, and the call still returns, with an error from the
    // device instead of a broken connection.
    EXPECT_EQ(first.invoke(kPanic, op, &origin), TEEC_ERROR_TARGET_DEAD);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    // The other application lives on, and the one that died starts again on its next session.
    Bytes key;
    EXPECT_EQ(second.call(kWrapFor, {1, 2, 3}, probe_bytes(1), &key), TEEC_SUCCESS);
    EXPECT_EQ(first.call(kWrapFor, {1}, probe_bytes(2), &key), TEEC_ERROR_TARGET_DEAD);  // until closed
    // The new session works while the dead one is still open, so recovery does not wait for the
    // old session to be closed.
    Client again(device, 1);
    EXPECT_EQ(again.call(kWrapFor, {1}, probe_bytes(2), &key), TEEC_SUCCESS);
}

TEST_F(HostTest, ConsoleLinesReachStderrBeforeTheReplyAndBeforeAPanic) {
    const std::string path = dir_ + "/stderr.txt";
    Device device(dir_, "a", kRootA, {}, path);
    // Another process writes the file, so it is opened and read from the start on each call.
    auto written = [&] {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    Client client(device, 1);
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = 7;
    ASSERT_EQ(client.invoke(kSay, op), TEEC_SUCCESS);
    // The file is read as soon as the call returns, with no waiting, so the line must have been
    // written before the reply was sent.
    EXPECT_NE(written().find("I/tee: probe says 7\n"), std::string::npos) << written();

    TEEC_Operation none{};
    EXPECT_EQ(client.invoke(kPanic, none), TEEC_ERROR_TARGET_DEAD);
    // One search for both lines also checks that they are adjacent and in this order.
    EXPECT_NE(written().find("I/tee: probe panics\nF/muraven: TEE_Panic(0x0000dead)\n"), std::string::npos)
        << written();
}

TEST_F(HostTest, UnknownApplicationsAndMissingDevicesAreReported) {
    Device device(dir_, "a", kRootA);
    TEEC_Context context{};
    ASSERT_EQ(TEEC_InitializeContext(device.socket().c_str(), &context), TEEC_SUCCESS);
    TEEC_Session session{};
    // The probe applications used by these tests end in 1, 2 and 3, so 9 names none of them.
    TEEC_UUID missing = probe(9);
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_OpenSession(&context, &session, &missing, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin),
              TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    // No session was opened, so there is none to close; only the context is given back.
    TEEC_FinalizeContext(&context);
    // No device was started on this path, so the failure already shows when the context is
    // initialised, before any session is attempted.
    EXPECT_EQ(TEEC_InitializeContext((dir_ + "/nobody.sock").c_str(), &context), TEEC_ERROR_COMMUNICATION);
}

}  // namespace
}  // namespace tee_host_test
