// The LAL's small services: timers, the wake lock on its kernel files, the device control
// lines and the wake-signal handshake.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/lal_config.h"
#include "lal/lal_devctl.h"
#include "lal/lal_state.h"
#include "lal/lal_timer.h"
#include "lal/lal_wakelock.h"
#include "tests/lal_test_support.h"
#include "util/ex_alloc.h"

namespace gnss_test {
namespace {

// Matches a whole log text, not a part of one, so the expected strings below must equal the logged
// line exactly.
bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Arguments in the order the callbacks ran. Nothing clears the list, so each later check repeats
// the earlier firings.
std::vector<int> g_fired;
void fire(int argument) { g_fired.push_back(argument); }

TEST(LalTimers, SlotsLimitsOrderAndWarnings) {
    const ChildResult r = run_isolated([] {
        reset_gnss_state();
        RouterRecorder log;
        initialize_lal_logger();
        timer_init();
        // Sixteen slots; the seventeenth timer is refused.
        std::vector<int> ids;
        // A delay of one minute keeps all of these from falling due while the slots are being
        // counted; the returned id is the slot index, starting at 0.
        for (int i = 0; i < LAL_TIMER_SLOTS; i++) ids.push_back(LAL_Timer_Add(60000, fire, i));
        for (int i = 0; i < LAL_TIMER_SLOTS; i++) EXPECT_EQ(ids[i], i);
        EXPECT_EQ(LAL_Timer_Add(60000, fire, 16), -1);
        EXPECT_TRUE(has(log.log_texts(), "ERR - Out of timer entries"));
        // Frees every slot, so that the next three adds get the ids 0, 1 and 2 again.
        for (int id : ids) LAL_Timer_Remove(id);

        // Due in one pass, fired in slot order whatever their due times.
        EXPECT_EQ(LAL_Timer_Add(20, fire, 100), 0);
        // Due before timer 100 but placed one slot later: ordering by due time would give {101,
        // 100}, slot order gives {100, 101}.
        EXPECT_EQ(LAL_Timer_Add(0, fire, 101), 1);
        EXPECT_EQ(LAL_Timer_Add(60000, fire, 102), 2);
        // Long enough for the delays of 20 and 0 ms, far too short for 60000. The callbacks run
        // inside the process_pending_timers call that follows.
        usleep(40 * 1000);
        process_pending_timers();
        EXPECT_EQ(g_fired, (std::vector<int>{100, 101}));
        // A rescheduled timer moves; the far one is not due.
        EXPECT_TRUE(LAL_Timer_Reschedule(2, 0));
        usleep(5 * 1000);
        process_pending_timers();
        EXPECT_EQ(g_fired, (std::vector<int>{100, 101, 102}));

        // Removed slots: warnings, and no effect.
        EXPECT_FALSE(LAL_Timer_Reschedule(0, 10));
        // Slot 0 was never removed explicitly. Firing emptied it, so a timer runs once and its id
        // is stale afterwards; the same holds for slot 1 below.
        EXPECT_TRUE(has(log.log_texts(), "Warning - Resetting already removed timer"));
        LAL_Timer_Remove(1);
        EXPECT_TRUE(has(log.log_texts(), "Warning - Deleting already removed timer"));
        // 16 and -1 lie just outside the valid ids 0 to 15.
        EXPECT_FALSE(LAL_Timer_Reschedule(16, 10));
        EXPECT_FALSE(LAL_Timer_Reschedule(-1, 10));
        // A timer without a callback is refused even though slots are free.
        EXPECT_EQ(LAL_Timer_Add(0, nullptr, 0), -1);
    });
    EXPECT_EQ(r.status, 0);
}

// Reads in binary and keeps embedded zero bytes, which the wake lock comparison depends on. A file
// that cannot be opened also gives an empty string, so an empty result does not prove that the
// file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LalWakelock, ReasonsOnTheKernelFiles) {
    VendorRoot root;
    root.write("/sys/power/wake_lock", "");
    root.write("/sys/power/wake_unlock", "");
    // The explicit count of 9 covers eight letters and the zero; without it the string would end
    // before the zero and the comparisons would fail.
    const std::string name("gnss_hal\0", 9);  // written with its terminating zero
    auto lock_file = [&] { return read_file(root.host("/sys/power/wake_lock")); };
    auto unlock_file = [&] { return read_file(root.host("/sys/power/wake_unlock")); };
    const ChildResult r = run_isolated([&] {
        reset_gnss_state();
        snprintf(lal_get_host_config()->wakelock_name, LAL_WAKELOCK_NAME_SIZE, "gnss_hal");
        // Opening starts from a released lock: the name goes to wake_unlock before anything has
        // been acquired. The name must therefore be in the host configuration by now.
        lal_Wakelock_Open();
        EXPECT_EQ(unlock_file(), name);
        // Emptied so that a name found here later can only come from a release in the steps.
        root.write("/sys/power/wake_unlock", "");
        struct Step {
            bool acquire;
            int reason;
            uint32_t reasons;
            bool held;
        };
        // Reason n is bit n of the mask: acquiring 2 gives 0x4, adding 3 gives 0xC, releasing 2
        // leaves 0x8. Reason 40 does not fit the 32-bit mask and changes nothing either way. Only
        // the last release, which brings the mask to 0, writes the unlock file.
        const Step steps[] = {
            {true, 2, 0x4, true},   {true, 3, 0xC, true},  {false, 2, 0x8, true},
            {true, 40, 0x8, true},  {false, 40, 0x8, true}, {false, 3, 0x0, false},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(testing::Message() << (s.acquire ? "acquire " : "release ") << s.reason);
            if (s.acquire) LAL_Wakelock_Acquire(s.reason);
            else LAL_Wakelock_Release(s.reason);
            EXPECT_EQ(lal_wakelock_reasons(), s.reasons);
            EXPECT_EQ(lal_wakelock_held(), s.held);
            EXPECT_EQ(lock_file(), name);  // written once, at the first acquire
            EXPECT_EQ(unlock_file(), s.held ? "" : name);
        }
        lal_Wakelock_Close();
    });
    EXPECT_EQ(r.status, 0);
}

TEST(LalWakelock, WithoutANameOnlyLogs) {
    VendorRoot root;
    root.write("/sys/power/wake_lock", "");
    const ChildResult r = run_isolated([&] {
        reset_gnss_state();
        // No name, whatever an earlier test of this process read into the host record.
        lal_get_host_config()->wakelock_name[0] = 0;
        RouterRecorder log;
        initialize_lal_logger();
        lal_Wakelock_Open();
        LAL_Wakelock_Acquire(2);
        LAL_Wakelock_Release(2);
        EXPECT_TRUE(has(log.log_texts(), "Wakelock: aquire 2 but wakelocks disabled (HWName:NULL)"));
        EXPECT_TRUE(has(log.log_texts(), "Wakelock: release 2 but wakelocks disabled (HWName:NULL)"));
        EXPECT_EQ(lal_wakelock_reasons(), 0u);
    });
    EXPECT_EQ(r.status, 0);
    // Checked after the child has ended: the acquire without a name left the kernel file
    // untouched.
    EXPECT_EQ(read_file(root.host("/sys/power/wake_lock")), "");
}

// Control lines as pipes: what the library writes to a line is read back from its pipe;
// the host-wake line reads the level the test sets.
struct fake_line_t {
    // Must stay the first member: the callbacks get a pointer to it and cast that back to the
    // whole fake_line_t.
    xport_connection_t common;
    int pipe[2];
};
uint8_t g_hostwake_level = 0;
int line_send(xport_connection_t* c, const uint8_t* data, int length) {
    return static_cast<int>(write(reinterpret_cast<fake_line_t*>(c)->pipe[1], data, static_cast<size_t>(length)));
}
// Delivers the current level on every call without using it up, and ignores the buffer size, so
// the caller must offer at least one byte.
int line_receive(xport_connection_t*, uint8_t* buffer, int) {
    buffer[0] = g_hostwake_level;
    return 1;
}
// Frees the line but leaves its pointer in g_lines, so written() must not be called for a line
// once it has been destroyed.
void line_destroy(xport_connection_t* c) {
    close(reinterpret_cast<fake_line_t*>(c)->pipe[0]);
    close(reinterpret_cast<fake_line_t*>(c)->pipe[1]);
    ExFree(c);
}
std::vector<fake_line_t*> g_lines;
xport_connection_t* open_line(const char*, bool input) {
    auto* l = static_cast<fake_line_t*>(ExCalloc(sizeof(fake_line_t)));
    // Non-blocking, so that draining an empty pipe in written() ends the loop instead of hanging
    // the test.
    pipe2(l->pipe, O_CLOEXEC | O_NONBLOCK);
    l->common.ops.send = line_send;
    l->common.ops.receive = input ? line_receive : nullptr;
    // The host-wake line offers no pollable handle here: time-outs come from the select alone.
    l->common.ops.get_handle = nullptr;
    l->common.ops.destroy = line_destroy;
    // The position here is the order of opening. The tests index it with the LAL_LINE_ constants,
    // so the lines must be opened in the order of those constants.
    g_lines.push_back(l);
    return &l->common;
}
const lal_devctl_openers_t kOpeners = {open_line, nullptr};

// Drains the pipe: each call returns only the bytes written since the previous one.
std::vector<uint8_t> written(int line) {
    std::vector<uint8_t> out;
    uint8_t b;
    while (read(g_lines[static_cast<size_t>(line)]->pipe[0], &b, 1) == 1) out.push_back(b);
    return out;
}

void open_gpio_control(bool reset_inverted, uint8_t hostwake_source) {
    lal_host_config_t* c = lal_get_host_config();
    c->device_cfg.control_line_options[LAL_CTL_OPT_HOSTWAKE_SOURCE] = hostwake_source;
    c->device_cfg.control_line_options[LAL_CTL_OPT_HOSTWAKE_TIMEOUT] = 0;
    lal_port_config_t port = {};
    port.type = LAL_PORT_GPIO;
    port.port.gpio.reset = {"/sys/class/gpio/gpio1/value", static_cast<uint8_t>(reset_inverted)};
    port.port.gpio.chip_wake = {"/sys/class/gpio/gpio2/value", 0};
    port.port.gpio.host_wake = {"/sys/class/gpio/gpio3/value", 0};
    // Installed before the create call, so that the lines it opens are pipes and not the GPIO
    // paths above.
    lal_devctl_set_openers(&kOpeners);
    ASSERT_TRUE(lal_devctl_create(&port));
}

TEST(LalDevctl, EachOutputLineKeepsItsOwnValue) {
    const ChildResult r = run_isolated([] {
        reset_gnss_state();
        open_gpio_control(true, 1);
        lal_devctl_set_line(LAL_LINE_RESET, true);
        EXPECT_TRUE(lal_devctl_get_line(LAL_LINE_RESET));
        EXPECT_FALSE(lal_devctl_get_line(LAL_LINE_CHIPWAKE));  // reset's write is not chip-wake's value
        lal_devctl_set_line(LAL_LINE_CHIPWAKE, true);
        lal_devctl_set_line(LAL_LINE_RESET, false);
        EXPECT_TRUE(lal_devctl_get_line(LAL_LINE_CHIPWAKE));
        EXPECT_FALSE(lal_devctl_get_line(LAL_LINE_RESET));
        // Setting true and then false on the inverted line sends 0 and then 1, as raw bytes, while
        // lal_devctl_get_line reports the value before inversion.
        EXPECT_EQ(written(LAL_LINE_RESET), (std::vector<uint8_t>{0, 1}));  // inverted on the wire
        EXPECT_EQ(written(LAL_LINE_CHIPWAKE), (std::vector<uint8_t>{1}));
        // The input is given as the character '1' for high, unlike the raw 0 and 1 sent on the
        // output lines.
        g_hostwake_level = '1';
        EXPECT_TRUE(lal_devctl_get_line(LAL_LINE_HOSTWAKE));
        g_hostwake_level = 0;
        EXPECT_FALSE(lal_devctl_get_line(LAL_LINE_HOSTWAKE));
        lal_devctl_shutdown();
        EXPECT_FALSE(lal_devctl_get_line(LAL_LINE_RESET));  // disabled after shutdown
    });
    EXPECT_EQ(r.status, 0);
}

TEST(LalWakesig, ChipwakeHighReturnsAtOnceThreeTimeoutsAreADeviceError) {
    const ChildResult r = run_isolated([] {
        reset_gnss_state();
        RouterRecorder log;
        initialize_lal_logger();
        open_gpio_control(false, 0);  // host-wake from the chip's baseband response
        lal_devctl_set_line(LAL_LINE_CHIPWAKE, true);
        ASSERT_TRUE(lal_wakesig_enable(true));
        EXPECT_TRUE(has(log.log_texts(), "Chipwake is high; no need to wake chip"));
        // Discards the 1 from raising chip-wake, so that the sequence checked below starts with
        // the idle drop.
        written(LAL_LINE_CHIPWAKE);

        // The idle timer drops chip-wake; then three attempts go unanswered.
        lal_wakesig_after_tx();
        usleep(20 * 1000);
        process_pending_timers();
        EXPECT_FALSE(lal_devctl_get_line(LAL_LINE_CHIPWAKE));
        EXPECT_FALSE(lal_wakesig_before_tx());
        // The first 0 is the idle timer's drop; each of the three attempts then raises and lowers
        // the line, adding 1, 0, which makes seven bytes.
        EXPECT_EQ(written(LAL_LINE_CHIPWAKE), (std::vector<uint8_t>{0, 1, 0, 1, 0, 1, 0}));
        EXPECT_TRUE(has(log.log_texts(), "Chip did not wake on attempt 3"));
        EXPECT_TRUE(has(log.log_texts(), "Did not respond to chipwake"));
        // The failed handshake leaves the unusable state pending, besides the false result
        // returned to the sender.
        EXPECT_EQ(lal_state_pending(), LAL_STATE_UNUSABLE);

        // The chip's baseband response counts as host-wake.
        lal_devctl_uart_bbresp_handler("\0\0\0\0", 4, 0, 6);
        // The response came before this wait began and still satisfies it, so it has to be
        // remembered, not just signalled to a waiter already there.
        EXPECT_TRUE(lal_devctl_wait_for_hostwake(1000));
    });
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace gnss_test
