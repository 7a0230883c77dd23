// The application's entry points and dispatcher, called in process the way the TEE calls them.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "der/km_asn1_util.h"
#include "km_errors.h"
#include "keys/km_configured.h"
#include "log/km_log.h"
#include "shell/swd_dispatch.h"
#include "shell/swd_verify.h"
#include "tests/support/km_requests.h"
#include "tests/support/km_test_util.h"

// The raw object is compared byte by byte in BytesAreTheLoaderRecord, so its layout counts as much
// as its values.
extern "C" const TA_PropertyBlock ta_property_block;

namespace {

using kmtest::Bytes;
using kmtest::encode_request;
using kmtest::request_of_size;
using kmtest::servable;

// Each parameter's type takes four bits, the first one lowest: 5 is a memory reference for input,
// 6 one for output, and the two zero types above them mean unused.
constexpr uint32_t kTypes = 0x65;
// An 8-byte length word followed by the largest record, 102400 bytes.
constexpr size_t kOutSize = 8 + 102400;
const TEE_UUID kKeymaster = *muraven::parse_uuid("00000000-0000-0000-0000-4b45594d5354");

// Opens a client session on the linked application and sends it framed requests. Whether the
// keymaster is configured is state that outlives a request, so SetUp clears it and tests that loop
// over commands clear it again for each one.
class KmDispatch : public ::testing::Test {
protected:
    // The application has to be registered before a session can be opened on its UUID.
    void SetUp() override {
        muraven::device::reset();
        muraven::register_app(MURAVEN_LINKED_APP());
        km_configured_reset_for_testing();
        ASSERT_EQ(session_.open(kKeymaster), TEE_SUCCESS);
    }
    // The session is closed while the runtime that serves it still exists.
    void TearDown() override {
        session_.close();
        muraven::shutdown();
    }

    // Passes the two vectors as the first two parameters and leaves the other two zero. Types and
    // sharing can be overridden so that a test can break one condition and keep the rest valid.
    TEE_Result invoke(Bytes& input, Bytes& output, uint32_t types = kTypes,
                      muraven::Sharing sharing = muraven::Sharing::kShared) {
        TEE_Param params[4] = {};
        params[0].memref.buffer = input.data();
        params[0].memref.size = static_cast<uint32_t>(input.size());
        params[1].memref.buffer = output.data();
        params[1].memref.size = static_cast<uint32_t>(output.size());
        return session_.invoke(0, types, params, nullptr, sharing);
    }

    // Runs one request and returns the output buffer.
    Bytes call(const Bytes& record) {
        // The frame puts the length word ahead of the record. The output starts as 0xCC so that
        // zeros in it must have been written, and the invocation has to succeed even when the
        // command fails, since command errors travel inside the response.
        Bytes input = kmtest::frame(record);
        Bytes output(kOutSize, 0xCC);
        EXPECT_EQ(invoke(input, output), TEE_SUCCESS);
        return output;
    }

    muraven::ClientSession session_;
};

// One request and the error and command number its response must carry. The record is a function,
// so the request is built when its case runs.
struct DispatchCase {
    const char* name;
    std::function<Bytes()> record;
    bool configured;
    int32_t err;
    uint32_t cmd;
};

TEST_F(KmDispatch, CaseTable) {
    // A request stopped by the field checks or the configure gate is answered with command 0. Once
    // past them the number is echoed, even where no handler exists (33 and 34). The case with a
    // forbidden field is not configured and still gets -32, not -64, so the field checks come
    // before the gate. The lengths of 12289 are one byte over the 12288 limit.
    const DispatchCase cases[] = {
        {"key command before configure", [] { return encode_request(servable(2)); }, false, -64, 0},
        {"ungated command before configure", [] { return encode_request(servable(35)); }, false, 0, 35},
        {"registered handler without a check row", [] { return encode_request(servable(42)); }, true, -38, 0},
        {"row without handler 33", [] { return encode_request(servable(33)); }, false, -38, 33},
        {"row without handler 34", [] { return encode_request(servable(34)); }, false, -38, 34},
        {"identifier without row or handler", [] { return encode_request(servable(6)); }, true, -38, 0},
        {"identifier above 45", [] { return encode_request(servable(46)); }, true, -38, 0},
        {"identifier 0", [] { return encode_request(servable(0)); }, true, -38, 0},
        {"field that must be absent", [] { KM_INDATA* in = servable(2); in->int0 = kmtest::integer(1);
                                           return encode_request(in); }, false, -32, 0},
        {"row's own presence error", [] { KM_INDATA* in = servable(10); km_asn1_string_free(in->bin0);
                                          in->bin0 = nullptr; return encode_request(in); }, true, -21, 0},
        {"parameter value too long", [] { KM_INDATA* in = servable(2);
                                          kmtest::add_param(in, kmtest::param(0x9000138E, nullptr, kmtest::octets(12289)));
                                          return encode_request(in); }, true, -21, 0},
        {"integer field too long", [] { KM_INDATA* in = servable(10); km_asn1_string_free(in->long0);
                                        in->long0 = km_set_ASN1_INTEGER_u64(0); km_asn1_string_free(in->bin1);
                                        in->bin1 = kmtest::octets(12289); return encode_request(in); }, true, -21, 0},
        {"strongbox provisioning", [] { return encode_request(servable(30)); }, true, -100, 30},
        {"request of 102400 bytes", [] { return request_of_size(102400); }, true, -21, 1},
        {"undecodable request", [] { return kmtest::hex("3003020101"); }, true, -49, 0},
        {"empty request", [] { return Bytes{}; }, true, -49, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, since a case that set it would otherwise let the next one through
        // the gate.
        km_configured_reset_for_testing();
        if (c.configured) km_set_configured();
        Bytes output = call(c.record());
        kmtest::expect_response(output, c.err, c.cmd);
    }
}

// A presence mismatch names the field and whether it is there, never its address.
TEST_F(KmDispatch, PresenceMismatchLogsNoAddress) {
    // Configured, so that the gate cannot be what refuses either request.
    km_set_configured();
    platform::log::Capture capture;
    KM_INDATA* extra = servable(2);
    extra->int0 = kmtest::integer(1);
    kmtest::expect_response(call(encode_request(extra)), -32, 0);
    KM_INDATA* missing = servable(10);
    km_asn1_string_free(missing->bin0);
    // Set to null after the free, so that the encoder finds an absent field and not a dangling
    // pointer.
    missing->bin0 = nullptr;
    kmtest::expect_response(call(encode_request(missing)), -21, 0);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "verify_item", "error: in->int0 = NOT null, expected NULL"));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "verify_item", "error: in->bin0 = NULL, expected NOT null"));
    // Looks at the lines that name a request field and skips the others, where a hexadecimal
    // number may be legitimate.
    for (const auto& line : capture.lines()) {
        if (line.message.find("in->") == std::string::npos) continue;
        EXPECT_EQ(line.message.find("0x"), std::string::npos) << line.message;
    }
}

TEST_F(KmDispatch, ParameterTypesAndMemoryAreCheckedBeforeAnythingIsTouched) {
    Bytes input = kmtest::frame(encode_request(servable(35)));
    Bytes output(kOutSize, 0xCC);
    // 0x66 makes both parameters outputs and 0x55 makes both inputs, so each value gets one of the
    // two directions wrong. The output must still hold its 0xCC fill after both.
    EXPECT_EQ(invoke(input, output, 0x66), TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(invoke(input, output, 0x55), TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(output, Bytes(kOutSize, 0xCC));

    // The types are right this time, and private memory alone causes the refusal. It is reported
    // as the invocation's result, with nothing written to the output.
    platform::log::Capture capture;
    EXPECT_EQ(invoke(input, output, kTypes, muraven::Sharing::kPrivate), TEE_ERROR_ACCESS_DENIED);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "TA_InvokeCommandEntryPoint", "Memory access check error"));
    EXPECT_EQ(output, Bytes(kOutSize, 0xCC));

    // Seven bytes cannot hold even the 8-byte length word, so there is no room to report an error
    // in the buffer and the invocation itself fails.
    Bytes tiny(7, 0xCC);
    EXPECT_EQ(invoke(input, tiny), TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(tiny, Bytes(7, 0xCC));
}

TEST_F(KmDispatch, LengthWordsBeyondTheLimitOrTheBufferAnswerAFailure) {
    Bytes record = request_of_size(102400);
    Bytes input = kmtest::frame(record);
    // The length word is little endian: 102400 is 0x019000, stored as 00 90 01, and these three
    // bytes make it 0x019001.
    input[0] = 0x01;  // 102401
    input[1] = 0x90;
    input[2] = 0x01;
    // The extra byte makes the buffer really hold the 102401 bytes claimed, so the limit is the
    // one thing wrong with it.
    input.push_back(0);
    Bytes output(kOutSize, 0xCC);
    ASSERT_EQ(invoke(input, output), TEE_SUCCESS);
    KM_OUTDATA* out = kmtest::response_of(output);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(kmtest::err_of(out), -49);
    KM_OUTDATA_free(out);

    // A length word that claims more than the client shared.
    Bytes short_input = kmtest::frame(encode_request(servable(35)));
    // The word still claims the full record, but one byte less follows it. The answer is again a
    // decoding failure, -49, in a normal response.
    short_input.resize(short_input.size() - 1);
    ASSERT_EQ(invoke(short_input, output), TEE_SUCCESS);
    out = kmtest::response_of(output);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(kmtest::err_of(out), -49);
    KM_OUTDATA_free(out);
}

TEST_F(KmDispatch, LongPidIsEchoedAndTheTableIsFilledOnce) {
    platform::log::Capture capture;
    KM_INDATA* in = servable(35);
    km_asn1_string_free(in->pid);
    // 0x0102030405 needs 33 bits. The log says the pid could not be read, yet the command succeeds
    // and the response carries the full value back.
    in->pid = km_set_ASN1_INTEGER_u64(0x0102030405ull);
    Bytes output = call(encode_request(in));
    KM_OUTDATA* out = kmtest::response_of(output);
    ASSERT_NE(out, nullptr);
    uint64_t pid = 0;
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(out->pid, &pid), 0);
    EXPECT_EQ(pid, 0x0102030405ull);
    EXPECT_EQ(kmtest::err_of(out), 0);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_run_cb", "can't get pid"));
    EXPECT_TRUE(kmtest::logged(capture, "WRN", "swd_run_cb", "swd_device_locked() returns 0"));
    KM_OUTDATA_free(out);

    // Counts the table slots that hold a handler. The 29 are the 19 gated and 9 ungated commands
    // listed in GateRefusesExactlyTheKeyCommandsBeforeConfigure, plus 42, which has a handler but
    // no check row.
    int registered = 0;
    for (uint32_t cmd = 0; cmd < SWD_CB_TABLE_SIZE; cmd++) registered += swd_cb_lookup(cmd) != nullptr;
    EXPECT_EQ(registered, 29);
    EXPECT_STREQ(swd_cb_lookup(42)->name, "swd_securekey_operation");

    // Cleared so that the last check sees the second request alone. Filling the table again would
    // log the already-exists error for slot 0x1e, which is 30.
    capture.clear();
    km_set_configured();
    output = call(encode_request(servable(30)));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_install_stak", "Doesn't support strongbox!"));
    EXPECT_FALSE(kmtest::logged(capture, "ERR", "swd_register_cb", "error: swd_cb_table[0x0000001e] is already exists"));
}

// A command's closing line is written again from its kept text while the result repeats, and
// made anew when the result changes, back and forth.
TEST_F(KmDispatch, ClosingLineFollowsTheResultOfEachRequest) {
    km_set_configured();
    struct step {
        size_t entropy;  // bytes of entropy sent with command 1; 0 sends command 36 instead
        const char* line;
    };
    // The repeats cover reuse of the kept text, and the switches between 16 and 4096 bytes cover a
    // new result. Command 36 in between returns 0 as well, so a text kept by result alone would
    // show the wrong command's name.
    const step steps[] = {
        {16, "swd_add_rng_entropy() returns 0"},     {16, "swd_add_rng_entropy() returns 0"},
        {4096, "swd_add_rng_entropy() returns -21"}, {4096, "swd_add_rng_entropy() returns -21"},
        {0, "swd_early_boot_ended() returns 0"},     {16, "swd_add_rng_entropy() returns 0"},
        {4096, "swd_add_rng_entropy() returns -21"},
    };
    // Declared outside the loop, so that the prefix is compared across all steps and not just
    // within one.
    std::string first_line;
    for (const step& st : steps) {
        SCOPED_TRACE(st.line);
        // A fresh capture for each step keeps the count of closing lines to one request.
        platform::log::Capture capture;
        KM_INDATA* in = servable(st.entropy ? 1 : 36);
        if (st.entropy) in->bin0 = kmtest::octets(st.entropy);
        call(encode_request(in));
        int closing = 0;
        for (const auto& line : capture.lines()) {
            if (line.message.find("() returns ") == std::string::npos) continue;
            closing++;
            EXPECT_TRUE(line.message.ends_with(std::string(") ") + st.line)) << line.message;
            // The same statement wrote every closing line: they share their prefix.
            std::string prefix = line.message.substr(0, line.message.find(") ") + 2);
            // The prefix runs through the first closing parenthesis and space. The first step's
            // prefix becomes the model for the later ones.
            if (first_line.empty()) first_line = prefix;
            EXPECT_EQ(prefix, first_line);
        }
        EXPECT_EQ(closing, 1);
    }
}

// A request of `cmd` with each field its check row requires, at the row's shortest length.
KM_INDATA* passing_checks(uint32_t cmd) {
    // A command without a check row gets a bare request. These requests meet the presence and
    // length rules but carry filler, so a handler may still reject them; servable() is the one to
    // use where the result matters.
    const swd_vfy_row* row = get_vfy_find(cmd);
    KM_INDATA* in = kmtest::new_request(cmd);
    if (!row) return in;
    auto required = [](const swd_vfy_check& check) { return check.mode == SWD_VFY_REQUIRED; };
    if (required(row->int0)) in->int0 = kmtest::integer(1);
    if (required(row->long0)) in->long0 = km_set_ASN1_INTEGER_u64(1);
    if (required(row->bin0)) in->bin0 = kmtest::octets(static_cast<size_t>(row->bin0.min));
    if (required(row->bin1)) in->bin1 = kmtest::octets(static_cast<size_t>(row->bin1.min));
    if (required(row->bin2)) in->bin2 = kmtest::octets(static_cast<size_t>(row->bin2.min));
    if (required(row->key)) in->key = kmtest::octets(static_cast<size_t>(row->key.min));
    // A required parameter set may be empty, so this is enough to count as present.
    if (required(row->par)) in->par = km_sk_new_null();
    return in;
}

// Every command with a handler and a check row, before configure: the key commands are refused
// with -64; the configure command, the device-state commands and provisioning get past the gate.
TEST_F(KmDispatch, GateRefusesExactlyTheKeyCommandsBeforeConfigure) {
    // These requests pass their field checks, which run first, so the gate is what answers -64
    // here.
    const uint32_t gated[] = {1, 2, 3, 4, 5, 8, 9, 10, 11, 14, 16, 17, 18, 23, 25, 26, 27, 28, 30};
    const uint32_t served_before[] = {15, 35, 36, 37, 38, 39, 40, 41, 44};
    for (uint32_t cmd : gated) {
        SCOPED_TRACE(cmd);
        km_configured_reset_for_testing();
        Bytes output = call(encode_request(passing_checks(cmd)));
        kmtest::expect_response(output, KM_ERROR_KEYMASTER_NOT_CONFIGURED, 0);
    }
    for (uint32_t cmd : served_before) {
        SCOPED_TRACE(cmd);
        // Needed before each command, because the configure command is in this list and could
        // leave the gate open for those after it.
        km_configured_reset_for_testing();
        platform::log::Capture capture;
        KM_OUTDATA* out = kmtest::response_of(call(encode_request(passing_checks(cmd))));
        ASSERT_NE(out, nullptr);
        // Handlers get filler here and may fail in their own ways. What counts is that the error
        // is not the gate's.
        EXPECT_NE(kmtest::err_of(out), KM_ERROR_KEYMASTER_NOT_CONFIGURED);
        EXPECT_FALSE(kmtest::logged(capture, "ERR", "swd_cmd_init", "Keymaster not configured"));
        KM_OUTDATA_free(out);
    }
}

// Relies on SetUp having left the keymaster unconfigured.
TEST_F(KmDispatch, GateLogsTheRefusedCommand) {
    platform::log::Capture capture;
    call(encode_request(servable(2)));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_cmd_init", "Keymaster not configured (cmd = 2)"));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_serve", "Failed to init"));
}

// The two fields hold 97280 + 12288 = 109568 bytes, more than the 102400 a record may have. The
// length word must turn from 0xCC bytes to zero, so that a reader does not take old contents for a
// response.
TEST(KmTransport, ResponsesThatDoNotFitLeaveAZeroLengthWord) {
    KM_OUTDATA* out = KM_OUTDATA_new();
    out->bin0 = kmtest::octets(97280);
    out->bin1 = kmtest::octets(12288);
    Bytes buffer(kOutSize, 0xCC);
    km_shared_buf buf = {buffer.data(), buffer.size()};
    EXPECT_EQ(swd_set_outdata(out, &buf, 0), -1000);
    EXPECT_EQ(kmtest::length_word(buffer), 0u);

    // A small output reference: nothing is written past it.
    km_asn1_string_free(out->bin1);
    out->bin1 = nullptr;
    // bin0 alone would fit a full-size buffer, so this time the 20-byte reference is what makes it
    // fail.
    Bytes small(20, 0xCC);
    km_shared_buf small_buf = {small.data(), small.size()};
    EXPECT_EQ(swd_set_outdata(out, &small_buf, 0), -1000);
    EXPECT_EQ(kmtest::length_word(small), 0u);

    km_asn1_string_free(out->bin0);
    out->bin0 = nullptr;
    // With both fields gone the same response and buffer work again, so a failed attempt spoils
    // neither. The third argument is the error that ends up in the response.
    EXPECT_EQ(swd_set_outdata(out, &buf, -7), 0);
    KM_OUTDATA* back = kmtest::response_of(buffer);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(kmtest::err_of(back), -7);
    KM_OUTDATA_free(back);
    KM_OUTDATA_free(out);
    // There is no fixture here to shut the runtime down, so the test frees the log lines itself.
    km_log_lines_free();
}

// Output an engine wrote into the response buffer ahead of its response (a borrowed bin0
// there): wherever it lies, the record and its length word are those of the same output held
// elsewhere, and output the record could not carry where it lay is not left behind.
TEST(KmTransport, OutputInTheBufferEncodesAsACopyWould) {
    Bytes data(4000);
    // The pattern repeats after 256 bytes, as 7 is odd, so output that lands a few bytes off, such
    // as the shifts of 9 and -3 below, cannot match by chance.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 1);
    KM_OUTDATA* out = KM_OUTDATA_new();
    ASSERT_TRUE(km_ASN1_INTEGER_assign(&out->int0, 4000));
    // The reference response owns an ordinary copy of the data, held outside the response buffer.
    out->bin0 = km_set_ASN1_OCTET_STRING(data.data(), data.size());
    Bytes reference(kOutSize, 0xCC);
    km_shared_buf reference_buf = {reference.data(), reference.size()};
    ASSERT_EQ(swd_set_outdata(out, &reference_buf, 0), 0);
    const uint64_t len = kmtest::length_word(reference);
    auto found = std::search(reference.begin(), reference.end(), data.begin(), data.end());
    ASSERT_NE(found, reference.end());
    // Counted from the start of the buffer, so it includes the 8-byte length word.
    const long contents_at = found - reference.begin();

    Bytes elsewhere(data);
    // Shift 9 puts the last nine bytes of the output just past the end of the record, where they
    // stay. Shift -3 and the start of the record (-contents_at + 8, which is buffer offset 8)
    // leave the output's end inside the record, to be overwritten.
    struct {
        const char* name;
        long shift;  // from where the record puts the contents
        bool in_buffer;
        bool left_behind;  // the output's tail stays past the record
    } cases[] = {
        {"where the record puts it", 0, true, false},
        {"further on", 9, true, true},
        {"short of it", -3, true, false},
        {"at the start of the record", -contents_at + 8, true, false},
        {"outside the buffer", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(kOutSize, 0xCC);
        km_shared_buf buf = {buffer.data(), buffer.size()};
        // Stands in for an engine: the output is put at its spot before the response is encoded
        // over the same buffer.
        uint8_t* spot = c.in_buffer ? buffer.data() + contents_at + c.shift : elsewhere.data();
        memcpy(spot, data.data(), data.size());
        km_asn1_string_free(out->bin0);
        out->bin0 = km_asn1_string_new(KM_V_OCTET_STRING);
        out->bin0->data = spot;
        out->bin0->length = data.size();
        // The bytes belong to a vector, not to this string, and the flag says so.
        out->bin0->borrowed = true;
        ASSERT_EQ(swd_set_outdata(out, &buf, 0), 0);
        ASSERT_EQ(kmtest::length_word(buffer), len);
        // Compares the length word and the whole record with the reference, so an overlap that
        // damaged bytes while they were moved would show.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 8 + static_cast<long>(len), reference.begin()));
        auto past = buffer.begin() + 8 + static_cast<long>(len);
        // Nine bytes are searched for because that is how far the "further on" output reaches past
        // the record.
        bool tail_found = std::search(past, buffer.end(), data.end() - 9, data.end()) != buffer.end();
        EXPECT_EQ(tail_found, c.left_behind);
    }
    KM_OUTDATA_free(out);
    km_log_lines_free();
}

}  // namespace

namespace {

// The expected record starts as zeros and gets its non-zero bytes by offset. The strings are
// copied without their terminators, which the zero fill supplies: 18 characters at 28 end at 46,
// and two zeros follow before 48. The comparison also covers padding and total size, so a moved or
// added field fails it.
TEST(KmPropertyBlock, BytesAreTheLoaderRecord) {
    Bytes expected(112, 0);
    const char* uuid_tail = "KEYMST";
    memcpy(&expected[10], uuid_tail, 6);
    expected[16] = expected[17] = 1;
    for (int i = 20; i < 24; i++) expected[i] = 0xFF;
    expected[26] = 2;
    memcpy(&expected[28], "TA version: 200078", 18);
    memcpy(&expected[48], "TA desc: Ostrakey", 17);
    expected[68] = 1;
    expected[76] = 7;
    expected[80] = 15;
    memcpy(&expected[84], "vorlane_ta", 10);
    Bytes actual(reinterpret_cast<const uint8_t*>(&ta_property_block),
                 reinterpret_cast<const uint8_t*>(&ta_property_block) + sizeof(ta_property_block));
    EXPECT_EQ(kmtest::to_hex(actual), kmtest::to_hex(expected));
}

}  // namespace
