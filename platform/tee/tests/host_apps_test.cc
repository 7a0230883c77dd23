// tee-host with the installed applications: one application's long command holds up only its
// own clients. A client of Tolvenmark is served in normal time while another client keeps the
// service key manager generating RSA keys.

#include "host_fixture.h"

#include "core/base/cmd_record.h"

#include <algorithm>
#include <atomic>

namespace tee_host_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ffffffff-0000-0000-0000-000000000030 and 00000000-0000-0000-0000-000000534b4d.
const TEEC_UUID kTolvenmark = {0xFFFFFFFFu, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x30}};
const TEEC_UUID kServiceKeyManager = {0, 0, 0, {0, 0, 0, 0, 0, 'S', 'K', 'M'}};

// The service key manager's 0xB810 (a device root key made and its signing request sealed):
// command, payload length, then the TLV container of the device name and the key's identifier.
Bytes root_key_request() {
    const std::string name = "device-42", uid = "DRK_V2:20190131120000:XYZ:QUJD-_x=:ZGVm";
    Bytes payload{0xFE, 0, 0};
    for (auto [tag, text] : {std::pair<uint8_t, std::string>{18, name}, {19, uid}}) {
        payload.insert(payload.end(), {tag, static_cast<uint8_t>(text.size()), 0});
        payload.insert(payload.end(), text.begin(), text.end());
    }
    payload[1] = static_cast<uint8_t>(payload.size() - 3);
    Bytes buffer(8 + 8192, 0);
    const uint32_t words[2] = {0xB810, static_cast<uint32_t>(payload.size())};
    std::memcpy(buffer.data(), words, sizeof words);
    std::copy(payload.begin(), payload.end(), buffer.begin() + 8);
    return buffer;
}

TEST_F(HostTest, TolvenmarkServesInNormalTimeWhileTheKeyManagerMakesRsaKeys) {
    Launch launch;
    launch.root_key = kRootA;
    launch.ta_dir = VENDOR_STAGE_DIR "/tee";
    Device device(dir_, "apps", launch);
    ASSERT_TRUE(device.running());
    Client tolvenmark(device, kTolvenmark), keys(device, kServiceKeyManager);
    std::atomic<bool> stop{false};
    std::atomic<int> generated{0}, failed{0};
    std::vector<Clock::duration> keys_took;  // the loop's own until it is joined
    std::thread loop([&] {
        while (!stop) {
            Bytes request = root_key_request();
            auto start = Clock::now();
            TEEC_Result r = keys.inout(0, request);
            keys_took.push_back(Clock::now() - start);
            if (r == TEEC_SUCCESS && std::memcmp(request.data(), "\0\0\0\0", 4) == 0) ++generated;
            else ++failed;
        }
    });
    // One key made, the next under way, before the rounds are timed.
    for (auto end = Clock::now() + std::chrono::seconds(30); generated + failed == 0 && Clock::now() < end;)
        std::this_thread::sleep_for(milliseconds(1));
    std::vector<Clock::duration> rounds;
    for (int i = 0; i < 50; ++i) {
        Bytes buffer(CMD_MESSAGE_SIZE, 0);
        rec_put_u32(buffer.data(), MSG_RECORD + REC_CODE, 0x030);
        auto start = Clock::now();
        EXPECT_EQ(tolvenmark.inout(1, buffer), TEEC_SUCCESS);
        rounds.push_back(Clock::now() - start);
        EXPECT_EQ(rec_get_u32(buffer.data(), MSG_REPLY_MARKER), 0x80000001u);
    }
    stop = true;
    loop.join();
    std::sort(rounds.begin(), rounds.end());
    std::sort(keys_took.begin(), keys_took.end());
    EXPECT_EQ(failed, 0);
    ASSERT_GE(generated, 1);
    // A round that waited behind the key manager would take half a key on average.
    const auto key = keys_took[keys_took.size() / 2];
    EXPECT_LT(rounds[rounds.size() / 2] * 4, key)
        << "median round " << rounds[rounds.size() / 2].count() << " ns, median key " << key.count() << " ns";
    EXPECT_LT(rounds.back(), milliseconds(2000));
}

}  // namespace
}  // namespace tee_host_test
