// Soft ISM receiver against the simulated chip: block notifications and receive-thread
// passes over rings in the DDR window, read through the chip driver and through the modem's
// copy engine, with what reaches the processor decoded back into block numbers.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <platform/gnss_devnode_sim.h>
#include <platform/gnss_sim_chip.h>
#include <platform/gnss_sim_ism.h>
#include <platform/gnss_sim_modem.h>

#include "betp/betp_frame.h"
#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "interceptors/lal_interceptor.h"
#include "lal/lal_router.h"
#include "lal/lal_state_internal.h"
#include "tests/lal_test_support.h"
#include "util/ex_alloc.h"
#include "zelmar/zel_softism.h"

namespace gnss_test {
namespace {

namespace sim = platform::gnss;
using Blocks = std::vector<uint32_t>;

constexpr int kChipType = 17;              // DDR window at 0x200000
constexpr uint32_t kWindowStart = 0x200000;

// What the processor received, one entry per call.
struct Delivery {
    zel_softism_range_t fields;  // data not kept
    Blocks blocks;               // kNoBlock for a block that is not a window block
    bool zeros;                  // every byte 0
};
std::mutex g_mutex;
// Nothing empties these lists between cases. Each case runs through run_isolated, whose result is
// a child's exit status, and the parent records nothing itself, so a case starts with empty lists.
// A test that ran two cases in one process would see the deliveries of both.
std::vector<Delivery> g_deliveries;
std::vector<uint16_t> g_acks;

// Stands in for the processor and therefore owns the buffer it is handed: everything needed from
// the data is worked out first, then the buffer is freed with ExFree. The pointer in the kept copy
// is cleared so that no entry refers to freed memory. The lock is taken just for the append,
// because the receive thread may be the caller while the test reads the list.
void record_range(zel_softism_range_t* range) {
    Delivery d{*range, {}, true};
    d.fields.data = nullptr;
    for (uint32_t i = 0; i < range->length; i++) d.zeros &= range->data[i] == 0;
    // Steps through whole blocks, so a tail shorter than a block adds no number. A range of 2048
    // bytes gives two entries, at offsets 0 and 1024.
    for (uint32_t at = 0; at + sim::SimIsmWindow::kBlock <= range->length; at += sim::SimIsmWindow::kBlock)
        d.blocks.push_back(sim::SimIsmWindow::block_of(range->data + at));
    ExFree(range->data);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deliveries.push_back(d);
}

// Hands out a copy made under the lock, so a caller can walk it while the receive thread goes on
// adding entries.
std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_deliveries;
}

std::vector<Blocks> delivered_blocks() {
    std::vector<Blocks> out;
    for (const Delivery& d : deliveries()) out.push_back(d.blocks);
    return out;
}

// Takes the block acknowledgements on their way to the device.
bool catch_ack(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    // Returning false leaves any other message to go on its way. Returning true keeps the
    // acknowledgement from travelling further, so it is checked here and not as bytes at the
    // simulated device.
    if (proto != KAXO_PARSER_OSP || msgid != ZEL_SOFTISM_BLOCK_ACK_MSGID) return false;
    osp_ism_block_ack_t ack;
    EXPECT_TRUE(lal_interceptor_decode(frame, length, proto, msgid, &ack, sizeof ack));
    g_acks.push_back(ack.last_block);
    return true;
}
lal_chip_interceptor_t g_ack_catcher = {"ack_catcher", catch_ack, nullptr, nullptr};

enum class CopyPath { kChipDriver, kCopyEngine };
const char* name_of(CopyPath p) { return p == CopyPath::kChipDriver ? "chip driver" : "copy engine"; }

// The device connection on one of the two paths, with the window written into its memory.
class IsmChip {
public:
    // The simulated device nodes are created and the port settings filled in before the port is
    // opened, since opening goes by those paths. The copy-engine path needs both a modem and an
    // SPI device. A failure to open is reported with EXPECT, because the fatal ASSERT form
    // contains a return statement that a constructor does not allow.
    explicit IsmChip(CopyPath path) {
        lal_device_config_t& dev = lal_get_host_config()->device_cfg;
        dev.type = kChipType;
        // Clears what an earlier connection left, so the paths of another port kind do not linger
        // in the settings.
        memset(&dev.data_port, 0, sizeof dev.data_port);
        if (path == CopyPath::kChipDriver) {
            driver_ = std::make_unique<sim::SimChipDriver>("/dev/gnss_zeldrv");
            dev.data_port.type = LAL_PORT_SHMIPC;
            dev.data_port.port.shmipc.device = "/dev/gnss_zeldrv";
            window_ = std::make_unique<sim::SimIsmWindow>(kWindowStart, sim::SimIsmWindow::writer_of(*driver_));
        } else {
            modem_ = std::make_unique<sim::SimModem>();
            spi_ = std::make_unique<sim::SimSpiDevice>("/dev/gnss_slim_spi");
            dev.data_port.type = LAL_PORT_ZELSLIM;
            dev.data_port.port.zelslim.pcie_device = "/dev/gnss_ipc";
            dev.data_port.port.zelslim.spi_device = "/dev/gnss_slim_spi";
            dev.data_port.port.zelslim.shmipc_device = "/dev/gnss_shmipc";
            window_ = std::make_unique<sim::SimIsmWindow>(kWindowStart, sim::SimIsmWindow::writer_of(*modem_));
        }
        EXPECT_TRUE(lal_open_device_port());
    }
    // A destructor's body runs before the members are destroyed, so the connection is closed while
    // the simulated devices still exist. This is also how the stream test makes a running receive
    // thread lose its device.
    ~IsmChip() { lal_device_disconnect(); }

    sim::SimIsmWindow& window() { return *window_; }
    // Null on the copy-engine path, just as modem() is null on the chip-driver path. Callers use
    // that to tell which of the two they are on.
    sim::SimChipDriver* driver() { return driver_.get(); }
    sim::SimModem* modem() { return modem_.get(); }
    // Reads of chip memory so far: chip-driver reads, or copy requests to the copy engine.
    size_t reads() const {
        if (driver_) {
            const auto ioctls = driver_->ioctls();
            return static_cast<size_t>(std::count(ioctls.begin(), ioctls.end(), ZELDRV_IOCTL_READ_FIRMWARE));
        }
        // The modem records other requests too, so the count takes just those whose first word
        // asks for a copy from chip memory. The check for an empty request has to come before r[0]
        // is read.
        size_t n = 0;
        for (const auto& r : modem_->requests()) n += !r.empty() && r[0] == GNSS_COPY_CP2AP_SHARED_MEM;
        return n;
    }

private:
    // Members are destroyed in reverse order of declaration. The window writes through the driver
    // or the modem, so it is declared last and goes first.
    std::unique_ptr<sim::SimChipDriver> driver_;
    std::unique_ptr<sim::SimModem> modem_;
    std::unique_ptr<sim::SimSpiDevice> spi_;
    std::unique_ptr<sim::SimIsmWindow> window_;
};

// The LAL pieces the receiver works with, the state thread's work done by the test.
void start_router_with_softism() {
    // The order matters: state is reset before the logger and router are set up, and the receiver
    // is initialised on a running router. Initialising hands back the processor in force, which is
    // the default one until a test installs its own. The closing pass does the work of the state
    // thread, so the receiver's registration as a user has been handled before a test sends
    // anything.
    reset_gnss_state();
    initialize_lal_logger();
    lal_router_init();
    EXPECT_EQ(initialize_zelmar_softism(), zel_softism_process_raw_ism);
    lal_router_add_chip_interceptor(&g_ack_catcher);
    lal_router_process_pending(false);  // the user registration
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One thing the chip does: descriptor writes followed by one receive pass, or a notification.
struct Step {
    std::vector<std::pair<int, sim::IsmDescriptor>> descriptors;
    std::vector<uint8_t> notification;
};

// The write position counts bytes since the start and does not wrap with the ring. The block
// written at position p lies at first + (p / 1024) % blocks. With 16 blocks from block 8, position
// 17408 is 17 blocks in, so the newest complete block is number 16, which is back at window block
// 8. Formats 3 and 1 are the values the expected log lines contain.
sim::IsmDescriptor ring(uint64_t write_position, uint16_t blocks, uint16_t first, uint8_t stopped = 0) {
    sim::IsmDescriptor d;
    d.write_position = write_position;
    d.ring_blocks = blocks;
    d.first_block = first;
    d.stopped = stopped;
    d.format = 3;
    d.sample_format = 1;
    return d;
}
// Uses descriptor 0 and leaves the notification empty, which is what makes run_case treat the step
// as a receive pass. The default ring covers window blocks 8 to 23.
Step pass(uint64_t write_position, uint16_t blocks = 16, uint16_t first = 8) {
    return Step{{{0, ring(write_position, blocks, first)}}, {}};
}
struct Entry {
    uint16_t count;
    uint8_t format, sample_format;
};
// Builds the message byte by byte: the next block number with its low byte first, then four
// entries of four bytes, 20 bytes in all. Channels without an entry get a count of 0. The final
// resize cuts the message for the short case, where 19 bytes lose the last byte of the last entry.
Step notify(uint32_t next_block, const std::vector<Entry>& entries, size_t size = ZEL_SOFTISM_NOTIFICATION_SIZE) {
    std::vector<uint8_t> n(4);
    for (int i = 0; i < 4; i++) n[i] = static_cast<uint8_t>(next_block >> (8 * i));
    for (int c = 0; c < 4; c++) {
        const Entry e = c < static_cast<int>(entries.size()) ? entries[c] : Entry{0, 0, 0};
        n.insert(n.end(), {static_cast<uint8_t>(e.count), static_cast<uint8_t>(e.count >> 8), e.format, e.sample_format});
    }
    n.resize(size);
    return Step{{}, n};
}
// The end is not included: span(14, 24) is 14 to 23, and equal bounds give an empty list.
Blocks span(uint32_t first, uint32_t end) {
    Blocks b;
    for (uint32_t i = first; i < end; i++) b.push_back(i);
    return b;
}

// Reads are counted for the last step alone, while deliveries, acknowledgements and log lines
// cover the whole case. For example, two passes in which the second wraps expect 3 reads: the
// control block, the part up to the ring's end and the part from its start.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Blocks> delivered;       // every processor call, in order
    size_t last_reads;                   // chip-memory reads of the last step, control block included
    std::vector<uint16_t> acks;
    std::vector<std::string> lines;      // logged
    std::vector<std::string> not_lines;  // not logged
};

void run_case(const Case& c, CopyPath path) {
    RouterRecorder router;
    start_router_with_softism();
    set_process_raw_ism_func(record_range);
    IsmChip chip(path);
    // Zeroed once per case and kept across the steps, so the first pass is a first look at each
    // channel and later passes continue from the position already read.
    zel_softism_rx_state_t state = {};
    size_t reads_before = 0;
    for (const Step& step : c.steps) {
        // After a pass that moved data, the copy engine's next pass keeps its control copy.
        if (state.moved) zel_softism_receive_pass(&state);
        // Taken after the extra pass above, so that pass does not count towards the reads expected
        // of the step itself.
        reads_before = chip.reads();
        for (const auto& [index, d] : step.descriptors) chip.window().set_descriptor(index, d);
        if (step.notification.empty()) {
            zel_softism_receive_pass(&state);
            continue;
        }
        lal_SendBETPToUsers(step.notification.data(), static_cast<int>(step.notification.size()), ZEL_SOFTISM_RAW_PROTO,
                            ZEL_SOFTISM_NOTIFY_MSGID);
        lal_router_process_pending(false);  // the user reads and acknowledges
        lal_router_process_pending(false);  // the acknowledgement on its way to the device
    }
    EXPECT_EQ(delivered_blocks(), c.delivered);
    EXPECT_EQ(chip.reads() - reads_before, c.last_reads);
    EXPECT_EQ(g_acks, c.acks);
    const auto lines = router.log_texts();
    for (const auto& line : c.lines) EXPECT_TRUE(has(lines, line)) << line;
    for (const auto& line : c.not_lines) EXPECT_FALSE(has(lines, line)) << line;
}

// The numbers belong to the case that looks at 1024 and then at 21504. 0x5400 is the new write
// position, 0x400 the position already read, and the difference of 0x5000 (20480) is more than the
// ring's 16384 bytes. The newest 15 blocks are then copied, positions 6 to 20: the first ten are
// window blocks 14 to 23, and the other five wrap to 8 to 12.
const char* const kOverflow =
    "STREAMING HOST-SHARED-DDR OVERFLOW channel: 0 format: 3 sample format: 1 0x00005400 0x00000400 dt:0x00005000";

// A notification is read one block at a time with no control block, so blocks 1023 and 0 cost 2
// reads and the last one, 0, is acknowledged. A pass costs one read for the control block plus one
// per contiguous piece. When exactly a full ring of 16 blocks is new, 15 are still the most that
// get copied: after position 1024, a look at 17408 skips block 9 and delivers 10 to 23, then 8. A
// ring that fails the window check, such as 1020 + 8 = 1028 blocks, costs just the control read.
std::vector<Case> cases() {
    std::vector<Blocks> whole_window;  // a count above the window: each block once, from 10 on
    for (uint32_t i = 0; i < 1024; i++) whole_window.push_back({(10 + i) % 1024});
    // Descriptors 0 and 2 are used with 1 left alone, so the pass has to get past an unused
    // descriptor and still keep the order.
    Step two_channels{{{0, ring(1024, 4, 40)}, {2, ring(2048, 4, 60)}}, {}};
    return {
        {"notification across the window end", {notify(1023, {{2, 3, 1}})}, {{1023}, {0}}, 2, {0}, {}, {}},
        {"notified block number modulo the window",
         {notify(5 * 1024 + 7, {{0, 0, 0}, {1, 3, 1}, {0, 0, 0}, {2, 3, 1}})}, {{7}, {8}, {9}}, 3, {9}, {}, {}},
        {"notified count above the window", {notify(10, {{2000, 3, 1}})}, whole_window, 1024, {9},
         {"zel_softism - channel 0: 2000 new blocks, more than the window"}, {}},
        {"short notification", {notify(5, {{1, 3, 1}}, 19)}, {}, 0, {},
         {"zel_softism - short block notification: 19 bytes"}, {}},
        {"first look at a 16-block ring at block 8", {pass(3072)}, {{8, 9, 10}}, 2, {},
         {"zel_softism - starting format: 3"}, {}},
        {"overflow copies the ring minus one block", {pass(1024), pass(21504)}, {{8}, span(14, 24), span(8, 13)}, 3,
         {}, {kOverflow}, {}},
        {"first look beyond the ring is no overflow", {pass(40960)}, {span(17, 24), span(8, 16)}, 3, {}, {},
         {"STREAMING HOST-SHARED-DDR OVERFLOW channel: 0 format: 3 sample format: 1 0x0000a000 0x00000000 dt:0x0000a000"}},
        {"wrap exactly at the ring end is one copy", {pass(10240), pass(16384)}, {span(8, 18), span(18, 24)}, 2, {},
         {}, {}},
        {"exactly one ring since the last look", {pass(1024), pass(17408)}, {{8}, span(10, 24), {8}}, 3, {}, {}, {}},
        {"two channels in descriptor order", {two_channels}, {{40}, {60, 61}}, 3, {}, {}, {}},
        {"a channel the chip stops is copied up to its stop",
         {pass(2048, 4, 100), Step{{{0, ring(4096, 4, 100, 1)}}, {}}}, {{100, 101}, {102, 103}}, 2, {},
         {"zel_softism - stopping format: 3"}, {}},
        {"empty ring", {pass(4096, 0, 8)}, {}, 1, {},
         {"zel_softism - channel 0 ring of 0 blocks at block 8 outside the window"}, {}},
        {"ring past the window", {pass(4096, 8, 1020)}, {}, 1, {},
         {"zel_softism - channel 0 ring of 8 blocks at block 1020 outside the window"}, {}},
    };
}

TEST(SoftIsm, EdgeCasesThroughTheChipDriverAndTheCopyEngine) {
    VendorRoot root;
    for (CopyPath path : {CopyPath::kChipDriver, CopyPath::kCopyEngine}) {
        for (const Case& c : cases()) {
            // A child per case and path keeps router, receiver and recorded deliveries from
            // leaking into the next one. A failure in the child shows here through its exit
            // status, labelled with the path and the case name.
            const ChildResult r = run_isolated([&] { run_case(c, path); });
            EXPECT_TRUE(r.exited && r.status == 0) << name_of(path) << ": " << c.name;
        }
    }
}

TEST(SoftIsm, DefaultProcessorSendsEveryWholeBlockToTheUsers) {
    VendorRoot root;
    const ChildResult r = run_isolated([] {
        RouterRecorder router;
        start_router_with_softism();
        std::vector<std::string> names;
        for (uint32_t i = 0; lal_router_interceptor_at(i); i++) names.push_back(lal_router_interceptor_at(i)->name);
        EXPECT_TRUE(has(names, "ZelSoftIsmInterceptor"));
        lal_filter_t* raw = LAL_Init_Filter();
        LAL_UnFilter_PROTO(raw, ZEL_SOFTISM_RAW_PROTO);
        LocalUser user(0, true, raw);
        // Lets the router take in the new user before any record is sent, as the records go to
        // registered users.
        lal_router_process_pending(false);

        auto* data = static_cast<uint8_t*>(ExMalloc(2500));
        for (int i = 0; i < 2500; i++) data[i] = static_cast<uint8_t>(i * 13);
        // The processor takes over the buffer, so the expected bytes are copied out before the
        // call.
        const std::vector<uint8_t> copy(data, data + 2500);
        zel_softism_range_t range = {0x01020304, 2, 3, 4, 2500, data};
        zel_softism_process_raw_ism(&range);
        lal_router_process_pending(false);
        const auto records = user.got(ZEL_SOFTISM_RAW_PROTO, ZEL_SOFTISM_RECORD_MSGID);
        // 2500 bytes hold two whole blocks of 1024; the remaining 452 are dropped, which the
        // truncation line reports. Each record is an eight-byte header, the stream word with its
        // low byte first, three single-byte fields and a zero, followed by one block.
        ASSERT_EQ(records.size(), 2u);
        for (size_t b = 0; b < 2; b++) {
            std::vector<uint8_t> expected = {0x04, 0x03, 0x02, 0x01, 2, 3, 4, 0};
            expected.insert(expected.end(), copy.begin() + b * 1024, copy.begin() + (b + 1) * 1024);
            EXPECT_EQ(records[b].data, expected) << b;
        }
        EXPECT_TRUE(has(router.log_texts(), "zel_softism - truncating ISM data from 2500 to 2048 bytes"));

        // The setter returns the processor now in force, not the previous one, and null brings
        // back the default.
        EXPECT_EQ(set_process_raw_ism_func(record_range), record_range);
        EXPECT_EQ(set_process_raw_ism_func(nullptr), zel_softism_process_raw_ism);
    });
    EXPECT_TRUE(r.exited && r.status == 0);
}

// A read that fails delivers zeros: never what the host window held from an earlier copy.
TEST(SoftIsm, AFailedReadDeliversZerosNeverStaleData) {
    VendorRoot root;
    for (CopyPath path : {CopyPath::kChipDriver, CopyPath::kCopyEngine}) {
        const ChildResult r = run_isolated([&] {
            RouterRecorder router;
            start_router_with_softism();
            set_process_raw_ism_func(record_range);
            IsmChip chip(path);
            sim::SimModem* modem = chip.modem();
            const zel_softism_range_t header = {0, 0, 3, 1, 0, nullptr};
            auto read_block_5 = [&] {
                if (modem)
                    zel_softism_pcie_transfer(zel_softism_pcie_ctx(), &header, 5, 6, 24, 8);
                else
                    zel_softism_drv_transfer(&header, 5, 6, 24, 8);
            };
            // The first read has to succeed, so that the host side has held block 5 before the
            // failure. The failure is scripted only afterwards and therefore hits the second read
            // of the same block.
            read_block_5();
            if (modem)
                modem->script_reply({{GNSS_COPY_CP2AP_SHARED_MEM, 0, 1}});  // the copy engine refuses
            else
                chip.driver()->script_ioctl(ZELDRV_IOCTL_READ_FIRMWARE, -EIO);
            read_block_5();
            EXPECT_EQ(delivered_blocks(), (std::vector<Blocks>{{5}, {sim::SimIsmWindow::kNoBlock}}));
            ASSERT_EQ(deliveries().size(), 2u);
            // The missing block number shows just that the bytes are no window block. This check
            // adds that every byte is zero, so no part of the earlier copy came through.
            EXPECT_TRUE(deliveries()[1].zeros);
            if (modem) {
                EXPECT_TRUE(has(router.log_texts(), "zel_softism - copy error 1"));
            }
        });
        EXPECT_TRUE(r.exited && r.status == 0) << name_of(path);
    }
}

// Sends a stream request the way a user does, and runs the state thread's pass over it.
void stream_request(uint32_t channel_word1) {
    // The first word of a channel decides: the test sends 1 there to start and 0 to stop. The
    // other channels stay zero, so this one alone settles whether anything is to stream.
    osp_ism_stream_req_t request = {};
    request.channels[1].word0 = channel_word1;
    request.channels[1].word1 = 7;
    LAL_SendBETP(&request, sizeof request, KAXO_PARSER_OSP, ZEL_SOFTISM_STREAM_REQ_MSGID);
    lal_router_process_pending(false);
}

// The frames written to the device so far.
std::vector<Unwrapped> frames_at(int fd) {
    std::vector<uint8_t> bytes(8192);
    // Does not block, and takes the bytes off the connection, so a second call sees just the
    // frames written since. With nothing to read the result is negative and the list comes back
    // empty. Unwrapping stops at the first bytes that do not form a complete frame.
    const ssize_t n = recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::vector<Unwrapped> out;
    for (size_t at = 0; at < bytes.size();) {
        betp_unwrapped_t u;
        if (BETP_Unwrapper_Ex(bytes.data() + at, static_cast<uint32_t>(bytes.size() - at), BETP_MAX_PAYLOAD, &u, 0) != 0)
            break;
        out.push_back({u.protocol, u.msgid, BETP_SEQ_NONE, {u.payload, u.payload + u.length}});
        at += u.consumed;
    }
    return out;
}

TEST(SoftIsm, StreamRequestsStartAndStopTheReceiveThread) {
    VendorRoot root;
    const ChildResult r = run_isolated([] {
        RouterRecorder router;
        start_router_with_softism();
        set_process_raw_ism_func(record_range);
        auto count = [&](const std::string& line) {
            const auto lines = router.log_texts();
            return std::count(lines.begin(), lines.end(), line);
        };
        stream_request(1);  // no device connection: nothing starts
        EXPECT_EQ(count("zel_softism - startThread"), 0);

        auto chip = std::make_unique<IsmChip>(CopyPath::kChipDriver);
        const int peer = chip->driver()->peer();
        stream_request(0);  // none runs: nothing to stop, and the request still reaches the chip
        EXPECT_EQ(count("zel_softism - stopThread"), 0);
        const uint8_t junk[4] = {1, 2, 3, 4};
        EXPECT_FALSE(zel_softism_intercept_from_user(junk, 4, KAXO_PARSER_OSP, ZEL_SOFTISM_STREAM_REQ_MSGID));
        EXPECT_EQ(count("zel_softism - invalid KAXO_MSG_QTD_ISM_STREAM msg"), 1);

        stream_request(1);
        EXPECT_EQ(count("zel_softism - startThread"), 1);
        // Checked without waiting, so the request must not return before the thread has reported
        // that it runs.
        EXPECT_EQ(count("zel_softism_receive_thread - running"), 1);
        stream_request(1);  // already running
        EXPECT_EQ(count("zel_softism - startThread"), 1);
        const auto frames = frames_at(peer);
        // One stop and two start requests reached the device. The very first start was sent
        // without a connection, and the junk message was handed straight to the interceptor.
        ASSERT_EQ(frames.size(), 3u);
        for (const auto& f : frames) EXPECT_EQ(f.msgid, ZEL_SOFTISM_STREAM_REQ_MSGID);

        // Pinned to the highest processor (where the process may run there).
        const int last = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
        const std::string prefix = "zel_softism - setting affinity " + std::to_string(last) + ", cpu ";
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        const auto lines = router.log_texts();
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        ASSERT_NE(it, lines.end());
        // Where the process may not use the last processor, pinning can fail, so then only the
        // presence of the log line is required.
        if (CPU_ISSET(last, &allowed)) {
            EXPECT_EQ(it->rfind(prefix + std::to_string(last) + " (was ", 0), 0u) << *it;
        }

        // Position 2048 in a ring from block 20 gives blocks 20 and 21. The channel field, 7,
        // differs from the descriptor's index, 1, which shows that the delivery reports the field
        // and not the index.
        sim::IsmDescriptor d = ring(2048, 4, 20);
        d.stream_word = 0x11223344;
        d.channel = 7;
        d.sample_format = 5;
        chip->window().set_descriptor(1, d);
        ASSERT_TRUE(eventually([] { return deliveries().size() == 1; }, 10000));
        const Delivery got = deliveries()[0];
        EXPECT_EQ(got.blocks, (Blocks{20, 21}));
        EXPECT_EQ(got.fields.stream_word, 0x11223344u);
        EXPECT_EQ(got.fields.channel, 7);
        EXPECT_EQ(got.fields.format, 3);
        EXPECT_EQ(got.fields.sample_format, 5);
        EXPECT_EQ(got.fields.length, 2048u);

        chip->driver()->script_ioctl(ZELDRV_IOCTL_READ_FIRMWARE, -EIO);
        EXPECT_TRUE(eventually([&] { return count("zel_softism - read error") >= 1; }, 10000));

        stream_request(0);  // stops and joins the thread: later chip writes are not read
        EXPECT_EQ(count("zel_softism - stopThread"), 1);
        // Two more blocks would be due at this position, so a thread that still ran would add a
        // second delivery during the pause.
        d.write_position = 4096;
        chip->window().set_descriptor(1, d);
        usleep(50 * 1000);
        EXPECT_EQ(deliveries().size(), 1u);
        stream_request(0);
        EXPECT_EQ(count("zel_softism - stopThread"), 1);

        // Another connection kind: the request changes nothing.
        chip.reset();
        sim::SimSpiDevice spi("/dev/gnss_spi");
        lal_device_config_t& dev = lal_get_host_config()->device_cfg;
        dev.data_port.type = LAL_PORT_SPI;
        dev.data_port.port.spi.device = "/dev/gnss_spi";
        ASSERT_TRUE(lal_open_device_port());
        stream_request(1);
        EXPECT_EQ(count("zel_softism - XPORT_TYPE 10 unsupported"), 1);
        EXPECT_EQ(count("zel_softism - startThread"), 1);
        // Closes the SPI connection so that the chip-driver connection below can be opened in its
        // place.
        lal_device_disconnect();

        // Losing the device connection ends a running thread before the connection goes.
        chip = std::make_unique<IsmChip>(CopyPath::kChipDriver);
        stream_request(1);
        EXPECT_EQ(count("zel_softism - startThread"), 2);
        chip.reset();
        EXPECT_EQ(count("zel_softism - stopThread"), 2);
    });
    EXPECT_TRUE(r.exited && r.status == 0);
}

}  // namespace
}  // namespace gnss_test
