// CHPP on the CHPP connection against the simulated modem and a chip node: discovery and the
// BETP client's open, the 1 ms batch as one command 2 notification (bytes computed here from
// the record table), command 3 records to a LAL user, the shared-memory bypass, position
// requests on the GNSS client, the loopback test and the interceptor's registration.
#include <platform/gnss_devnode_sim.h>
#include <platform/gnss_sim_modem.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <chpp/memory.h>
#include <chpp/sim_chip.h>
#include <gtest/gtest.h>

#include "betp/betp_frame.h"
#include "betp/betp_send.h"
#include "chpp/chpp_betp.h"
#include "chpp/chpp_xport.h"
#include "codec/osp_codec.h"
#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "lal/lal_state_internal.h"
#include "tests/gnss_test_support.h"
#include "tests/lal_test_support.h"
#include "util/config_mgr.h"
#include "util/posix/lal_cp_monitor.h"

namespace gnss_test {
namespace {

// The device's op-state as the CHPP link's work thread writes it (atomically, beside the test).
int device_opstate_enabled() { return std::atomic_ref<uint8_t>(lal_Get_Device_Opstate()->enabled).load(); }

using Bytes = std::vector<uint8_t>;
using platform::gnss::SimModem;
// The id holds the message number in its low byte and the sub-id in the next one: 3 * 256 + 101 =
// 869, and 4 * 256 + 101 = 1125.
constexpr uint16_t kPosReq3 = 869;   // OSP 101/3
constexpr uint16_t kPosReq4 = 1125;  // OSP 101/4

// Plays the chip's device node with a socket pair: whoever opens the node gets one end, and the
// test reads and writes the other end through peer. The node owns peer and closes it.
class ChipNode : public platform::gnss::DeviceNode {
public:
    ~ChipNode() override {
        if (peer >= 0) close(peer);
    }
    int open_node(int) override {
        int pair[2];
        // The new pair is made before the old peer is closed, so a failed open leaves an earlier
        // connection's peer as it was. A second successful open replaces it.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        if (peer >= 0) close(peer);
        peer = pair[1];
        return pair[0];
    }
    int ioctl_node(int, unsigned long, void*) override { return -1; }
    int peer = -1;
};

// Bytes are pushed low end first by shifting, so the expected data does not depend on the layout
// of a structure in the code under test.
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A host message as the router hands it to the interceptor: a BETP frame of its payload.
Bytes frame_of(unsigned proto, uint16_t msgid, const void* structure, uint32_t length, Bytes* payload = nullptr) {
    // The buffer starts at the largest frame size and is cut to the encoded length afterwards. The
    // checks are EXPECT because gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns one.
    Bytes frame(BETP_FRAME_BUFFER);
    uint32_t n = 0;
    EXPECT_EQ(betp_encode_for_send(proto, structure, length, msgid, 3, frame.data(), &n, BETP_SEQ_NONE), 0);
    frame.resize(n);
    if (payload) {
        // The payload is taken back out of the finished frame, so the tests compare against the
        // encoded message bytes and not against the C structure passed in.
        betp_unwrapped_t u;
        EXPECT_EQ(BETP_Unwrapper(frame.data(), n, 0x10000, &u), 0);
        payload->assign(u.payload, u.payload + u.length);
    }
    return frame;
}

// data is a borrowed pointer: the byte vector it points to has to outlive the record list.
struct Rec {
    uint16_t msgid, proto;
    const Bytes* data;
};

// The command 2 notification of these records, from the record table.
Bytes expected_notification(const std::vector<Rec>& recs) {
    // The six-byte CHPP header: handle 0x11, message type 2 for a client notification, transaction
    // 0, a zero byte, then command 2 as a 16-bit value with the low byte first.
    Bytes expected = {0x11, 2, 0, 0, 2, 0};
    for (size_t i = 0; i < recs.size(); i++) {
        const Rec& rec = recs[i];
        const bool last = i + 1 == recs.size();
        put16(expected, rec.msgid);
        put16(expected, rec.proto);
        put32(expected, static_cast<uint32_t>(rec.data->size()));
        put32(expected, 0xFFFFFFFEu);
        // A record header is 20 bytes, so the distance to the next record is 20 plus this record's
        // data, 21 for one data byte. The field after it gives the full size of the following
        // record. Both are 0 in the last record, which ends the chain.
        put16(expected, last ? 0 : static_cast<uint16_t>(20 + rec.data->size()));
        put16(expected, last ? 0 : static_cast<uint16_t>(20 + recs[i + 1].data->size()));
        put16(expected, 20);
        put16(expected, static_cast<uint16_t>(rec.data->size()));
        expected.insert(expected.end(), rec.data->begin(), rec.data->end());
    }
    // The notification ends with 20 zero bytes, the size of one more record header. With the 6
    // header bytes they make up the fixed 26 bytes counted in the batch test.
    expected.resize(expected.size() + 20, 0);
    return expected;
}

// Command 3 records: {msgid, protocol, sequence, next, -, data offset 16, data length}, data.
Bytes chip_records(const std::vector<Rec>& recs, size_t extra = 0) {
    Bytes n;
    for (size_t i = 0; i < recs.size(); i++) {
        put16(n, recs[i].msgid);
        put16(n, recs[i].proto);
        // Sequence numbers start at 10 and rise by one per record. The header here is 16 bytes,
        // not the 20 of the host's own records, so the next offset is 16 plus the data size, and 0
        // marks the last record.
        put32(n, static_cast<uint32_t>(10 + i));
        put16(n, i + 1 < recs.size() ? static_cast<uint16_t>(16 + recs[i].data->size()) : 0);
        put16(n, 0);
        put16(n, 16);
        put16(n, static_cast<uint16_t>(recs[i].data->size()));
        n.insert(n.end(), recs[i].data->begin(), recs[i].data->end());
    }
    // Extra zero bytes after the last record make the notification longer than its records account
    // for, which the parser has to refuse.
    n.resize(n.size() + extra, 0);
    return n;
}

// The datagrams CHPP was asked to send since the last call.
std::vector<Bytes> take_datagrams() {
    std::vector<Bytes> out;
    // Taking the queue empties it and hands the list to the caller, so a later call returns just
    // what was queued since. Payload and node are freed separately, and next is read before its
    // node is freed.
    ChppTxDatagram* d = chppTransportTakeTxQueue(&chppTransportContext);
    while (d) {
        out.emplace_back(d->payload, d->payload + d->length);
        ChppTxDatagram* next = d->next;
        chppFree(d->payload);
        chppFree(d);
        d = next;
    }
    return out;
}

// The CHPP connection with both clients, in a child of its own (router, CHPP state).
void with_chpp_connection(const std::function<void(xport_connection_t*, SimModem&, ChipNode&)>& body) {
    // The order matters: state and configuration come first, since the two client switches have to
    // be in place before the connection is created, and the SPI node is claimed before anything
    // can open it. After the body the connection is destroyed, which must also unregister the
    // interceptor.
    reset_gnss_state();
    config_init();
    config_replace_db("chpp_betp_client", "1", 0);
    config_replace_db("chpp_gnss_client", "1", 0);
    config_replace_db("chpp_log_level", "1", 0);
    initialize_lal_logger();
    SimModem modem;
    ChipNode chip;
    platform::gnss::claim_node("/dev/chpp_spi", &chip);
    lal_host_config_t* c = lal_get_host_config();
    lal_port_config_t& port = c->device_cfg.data_port;
    memset(&port, 0, sizeof port);
    port.type = LAL_PORT_CHPP;
    port.port.chpp.pcie_device = lal_config_keep_text(c, "/dev/gnss_ipc");
    port.port.chpp.spi_device = lal_config_keep_text(c, "/dev/chpp_spi");
    port.port.chpp.shmipc_device = lal_config_keep_text(c, "/dev/gnss_shmipc");
    lal_router_init();
    xport_connection_t* conn = XPORT_CreateChpp(&port.port, nullptr);
    // ASSERT returns from this helper, so without a connection the body is not run on a null
    // pointer.
    ASSERT_NE(conn, nullptr);
    body(conn, modem, chip);
    conn->ops.destroy(conn);
    EXPECT_EQ(chpp_interceptor_registered(), 0);
    // The claim refers to the local ChipNode, so it is released before that object goes out of
    // scope.
    platform::gnss::release_node("/dev/chpp_spi");
}

// Discovery matches the BETP client, which sends its open request; the response opens it.
void open_betp_client() {
    const uint8_t uuids[2][16] = {{0}, {0xb4, 0x34, 0xc1, 0x4d, 0x9c, 0x66, 0x46, 0xc7, 0x8f, 0xf9, 0xf5, 0xd9, 0x10, 0xa4, 0xd2, 0xbd}};
    // CHPP numbers negotiated handles from 0x10 by place in the discovery list, so the entry at
    // index 1 gets the handle 0x11 that the datagrams in these tests carry.
    chppAppProcessDiscoveredServices(&chppAppContext, uuids, 2);
    const auto sent = take_datagrams();
    // Two services are announced but one datagram goes out. Taking it here also empties the queue,
    // so the tests that follow see just their own traffic.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x11, 0, 0, 0, 0, 0}));  // handle, request, transaction 0, command open
    // The response repeats the request's handle, transaction 0 and command 0, and differs in the
    // type byte: 1 for a service response. The transaction has to match a waiting request, as the
    // stray response in the next test shows.
    Bytes response = {0x11, 1, 0, 0, 0, 0};
    ASSERT_EQ(chppAppProcessRxDatagram(&chppAppContext, response.data(), response.size()), CHPP_APP_ERROR_NONE);
    EXPECT_EQ(getChppBetpClientState()->client.openState, CHPP_OPEN_STATE_OPENED);
}

// Follows the host-to-chip direction: the open handshake, three intercepted frames that are held
// back until the send timer fires, and the frames the interceptor declines so that its caller has
// to write them.
TEST(ChppBetp, DiscoveryOpenAndTheBatchAsOneNotification) {
    VendorRoot root;
    const ChildResult r = run_isolated([] {
        with_chpp_connection([](xport_connection_t*, SimModem& modem, ChipNode&) {
            EXPECT_EQ(chpp_interceptor_registered(), 1);
            EXPECT_GE(modem.requests().size(), 4u);  // boot count, then the reboot
            EXPECT_EQ(device_opstate_enabled(), 0);
            open_betp_client();
            EXPECT_EQ(device_opstate_enabled(), 1) << "the open response lets the router transmit";

            // Responses that do not fit: an unknown command, a transaction nobody waits for.
            Bytes unknown = {0x11, 1, 0, 0, 5, 0};
            EXPECT_EQ(chppAppProcessRxDatagram(&chppAppContext, unknown.data(), unknown.size()), CHPP_APP_ERROR_INVALID_COMMAND);
            Bytes stray = {0x11, 1, 7, 0, 0, 0};
            EXPECT_EQ(chppAppProcessRxDatagram(&chppAppContext, stray.data(), stray.size()), CHPP_APP_ERROR_UNEXPECTED_RESPONSE);

            // Three frames within the window: one notification, records in queue order.
            osp_pos_req_3_t a = {};
            a.field1 = 0x1234;
            a.field3 = 0xA1B2C3D4;
            uint8_t t1 = 0x42;
            osp_pos_req_3_t b = {};
            b.field6 = 9;
            Bytes pa, pb, pc;
            const Bytes fa = frame_of(KAXO_PARSER_OSP, kPosReq3, &a, sizeof a, &pa);
            const Bytes fb = frame_of(KAXO_PARSER_TGT, 275, &t1, 1, &pb);
            const Bytes fc = frame_of(KAXO_PARSER_OSP, kPosReq3, &b, sizeof b, &pc);
            EXPECT_TRUE(chpp_intercept_from_user(fa.data(), fa.size(), KAXO_PARSER_OSP, kPosReq3));
            EXPECT_TRUE(chpp_intercept_from_user(fb.data(), fb.size(), KAXO_PARSER_TGT, 275));
            EXPECT_TRUE(chpp_intercept_from_user(fc.data(), fc.size(), KAXO_PARSER_OSP, kPosReq3));
            // The interceptor has taken all three frames, yet nothing has been sent: they wait in
            // the queue for the timer.
            EXPECT_TRUE(take_datagrams().empty());
            // Running the timer callback directly closes the batch at a known point, so the test
            // does not depend on how fast the three frames were queued.
            chpp_betp_send_timer_cb(0);

            const Bytes expected = expected_notification({{kPosReq3, KAXO_PARSER_OSP, &pa}, {275, KAXO_PARSER_TGT, &pb}, {kPosReq3, KAXO_PARSER_OSP, &pc}});
            const auto sent = take_datagrams();
            ASSERT_EQ(sent.size(), 1u);
            // 26 is the 6-byte header plus the 20 trailing zero bytes, and 60 is three record
            // headers of 20. The rest is payload alone, so the BETP framing has been stripped.
            EXPECT_EQ(sent[0].size(), 26u + 60u + pa.size() + pb.size() + pc.size());
            EXPECT_EQ(sent[0], expected);

            // Factory reset is never taken; an unwrappable frame goes to the connection's write.
            const uint8_t fr = 0;
            Bytes reset(64);
            uint32_t rn = 0;
            ASSERT_EQ(BETP_Wrapper(KAXO_PARSER_COMMON, 0, 384, &fr, 1, reset.data(), &rn, BETP_SEQ_NONE), 0);
            reset.resize(rn);
            EXPECT_FALSE(chpp_intercept_from_user(reset.data(), reset.size(), KAXO_PARSER_COMMON, 384));
            const uint8_t junk[4] = {1, 2, 3, 4};
            EXPECT_FALSE(chpp_intercept_from_user(junk, 4, KAXO_PARSER_OSP, kPosReq3));
            EXPECT_FALSE(chpp_intercept_from_user(junk, 4, 5, 1));
        });
    });
    // The checks above ran in the child, so the parent has only its exit to go by. Both lines are
    // needed for a child that died, or that ended with an error, to fail this test.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

// Follows the chip-to-host direction: a command 3 notification is parsed into records, the router
// queues them, and a local user receives them as decoded messages.
TEST(ChppBetp, ChipMessagesReachTheUsersAndAnExtraByteDeliversNothing) {
    VendorRoot root;
    const ChildResult r = run_isolated([] {
        with_chpp_connection([](xport_connection_t*, SimModem&, ChipNode&) {
            // The user exists before the notification arrives, so the router has a receiver for
            // the messages.
            LocalUser user(0);
            open_betp_client();
            osp_pos_req_3_t a = {};
            a.field1 = 77;
            Bytes pa, pb;
            // The frame returned here is dropped; the call is made for the encoded payload it
            // leaves in pa.
            frame_of(KAXO_PARSER_OSP, kPosReq3, &a, sizeof a, &pa);
            uint8_t t1 = 5;
            frame_of(KAXO_PARSER_TGT, 275, &t1, 1, &pb);
            const std::vector<Rec> recs = {{kPosReq3, KAXO_PARSER_OSP, &pa}, {275, KAXO_PARSER_TGT, &pb}};
            auto notification = [&](size_t extra) {
                Bytes n = {0x11, 3, 0, 0, 3, 0};
                const Bytes r = chip_records(recs, extra);
                n.insert(n.end(), r.begin(), r.end());
                return n;
            };
            // The overlong notification goes first. Its two records are well formed, so if the
            // surplus byte did not cause the whole notification to be refused, the user would end
            // up with two copies of each message and the counts below would be 2.
            Bytes longer = notification(1);
            EXPECT_EQ(chppAppProcessRxDatagram(&chppAppContext, longer.data(), longer.size()), CHPP_APP_ERROR_INVALID_LENGTH);
            Bytes exact = notification(0);
            EXPECT_EQ(chppAppProcessRxDatagram(&chppAppContext, exact.data(), exact.size()), CHPP_APP_ERROR_NONE);
            // Receiving the datagram does not reach the user by itself; the delivery happens when
            // the router works through its pending messages.
            lal_router_process_pending(false);
            const auto first = user.got(KAXO_PARSER_OSP, kPosReq3);
            const auto second = user.got(KAXO_PARSER_TGT, 275);
            ASSERT_EQ(first.size(), 1u) << "only the exact notification is delivered";
            ASSERT_EQ(second.size(), 1u);
            // The size is asserted before the bytes are read as a structure, so a short message
            // fails the test and is not read past its end.
            ASSERT_EQ(first[0].data.size(), sizeof(osp_pos_req_3_t));
            EXPECT_EQ(reinterpret_cast<const osp_pos_req_3_t*>(first[0].data.data())->field1, 77);
            EXPECT_EQ(second[0].data, Bytes{5});
        });
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

TEST(ChppBetp, BypassPositionRequestsAndLoopback) {
    VendorRoot root;
    const ChildResult r = run_isolated([] {
        with_chpp_connection([](xport_connection_t* conn, SimModem& modem, ChipNode&) {
            // The seven time-critical messages go whole to the shared-memory channel.
            const uint16_t bypass[] = {723, 3027, 4051, 4563, 4819, 3654, 5843};
            // The ids follow the same numbering as the position requests: 723 is 2 * 256 + 211, so
            // message 211/2.
            for (uint16_t id : bypass) {
                const uint8_t payload[3] = {static_cast<uint8_t>(id), 1, 2};
                Bytes frame(BETP_FRAME_BUFFER);
                uint32_t n = 0;
                ASSERT_EQ(BETP_Wrapper(KAXO_PARSER_OSP, 0, id, payload, 3, frame.data(), &n, BETP_SEQ_NONE), 0);
                frame.resize(n);
                EXPECT_TRUE(chpp_intercept_from_user(frame.data(), n, KAXO_PARSER_OSP, id)) << id;
                Bytes got(n);
                // MSG_WAITALL waits for all n bytes, so a write that arrives in pieces is still
                // compared whole. The comparison covers the complete BETP frame, unlike the CHPP
                // path, which carries the payload alone.
                ASSERT_EQ(recv(modem.data_peer(), got.data(), n, MSG_WAITALL), static_cast<ssize_t>(n));
                EXPECT_EQ(got, frame) << id;
            }
            EXPECT_TRUE(take_datagrams().empty());

            // Position requests by kind on the GNSS client.
            struct Case {
                uint8_t kind;
                uint32_t interval;
                uint8_t flags;
                const char* call;  // null: none
            };
            // The kind selects the call and the interval feeds it. Kind 4 makes the same location
            // call as kind 1 but with 1000 in place of 0 as its last number, an interval of 0
            // turns the first number to 0, and for kind 3 flags of 2 give "passive 1". Kind 7
            // makes no call, yet the interceptor still reports the frame as taken.
            const Case cases[] = {{1, 1000, 0, "location 1 1000 0"}, {2, 500, 0, "measurement 1 500"},
                                  {3, 0, 2, "passive 1"},            {4, 1000, 0, "location 1 1000 1000"},
                                  {1, 0, 0, "location 0 0 0"},       {7, 1000, 0, nullptr}};
            char calls[8][48];
            // The recorded calls are emptied first, so that the count after each case covers that
            // case alone.
            chppGnssClientTakeCalls(calls, 8);  // the open
            for (const Case& c : cases) {
                osp_pos_req_4_t m = {};
                m.field1 = c.interval;
                m.field5 = c.kind;
                m.field6 = c.flags;
                const Bytes frame = frame_of(KAXO_PARSER_OSP, kPosReq4, &m, sizeof m);
                EXPECT_TRUE(chpp_intercept_from_user(frame.data(), frame.size(), KAXO_PARSER_OSP, kPosReq4));
                const size_t n = chppGnssClientTakeCalls(calls, 8);
                if (c.call) {
                    ASSERT_EQ(n, 1u) << int(c.kind);
                    EXPECT_STREQ(calls[0], c.call);
                } else {
                    EXPECT_EQ(n, 0u);
                }
            }

            // The loopback test: 512 bytes out, their echo back.
            bool passed = false;
            // The loopback call blocks until its echo arrives, so it runs on its own thread while
            // this one plays the chip.
            std::thread test([&] { passed = conn->ops.loopback(conn, 1) == 1; });
            std::vector<Bytes> sent;
            // The poll needs sent to keep the result, because take_datagrams() empties the queue
            // and a second call would come back with nothing.
            ASSERT_TRUE(eventually([&] {
                sent = take_datagrams();
                return !sent.empty();
            }));
            ASSERT_EQ(sent[0].size(), 6u + 512u);
            for (size_t i = 0; i < 512; i++) ASSERT_EQ(sent[0][6 + i], static_cast<uint8_t>(i % 256)) << i;
            Bytes echo = sent[0];
            // Turning the request into a response changes one byte. Handle, transaction and
            // command stay as they were, which is what ties the echo to the waiting call.
            echo[1] = CHPP_MESSAGE_TYPE_SERVICE_RESPONSE;
            chppAppProcessRxDatagram(&chppAppContext, echo.data(), echo.size());
            // passed is a plain bool written by the other thread, so it may be read only after the
            // join.
            test.join();
            EXPECT_TRUE(passed);

            // A shared-memory write that fails reports it.
            platform::gnss::fail_calls(platform::gnss::DevCall::kWrite, "/dev/gnss_shmipc", EIO, 1);
            const uint8_t one = 1;
            EXPECT_EQ(chpp_write_shmipc_to_device(&one, 1), -1);
            EXPECT_EQ(chpp_write_shmipc_to_device(&one, 1), 1);
        });
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

// The same traffic as in the tests above, but over the claimed device node with CHPP's own threads
// and a simulated chip that answers by itself, so results are waited for where the earlier tests
// drive them by hand.
TEST(ChppBetp, EndToEndWithTheSimulatedChip) {
    VendorRoot root;
    const ChildResult r = run_isolated([] {
        with_chpp_connection([](xport_connection_t* conn, SimModem&, ChipNode& node) {
            LocalUser user(0);
            ASSERT_GE(node.peer, 0);
            // The chip gets a duplicate descriptor because the node closes peer itself.
            platform::gnss::SimChip chip(dup(node.peer));
            std::thread reader([conn] {  // the io worker's part: its first read starts CHPP's work thread
                uint8_t buf[256];
                while (conn->ops.receive(conn, buf, sizeof buf) > 0) {
                }
            });
            ASSERT_TRUE(chip.wait_opened());
            EXPECT_EQ(chip.resets(), 1);
            // This is polled because the link's work thread sets the value at some moment after
            // the chip has seen the open.
            EXPECT_TRUE(eventually([] { return device_opstate_enabled() == 1; }));

            osp_pos_req_3_t a = {};
            a.field1 = 3;
            uint8_t t1 = 0x17;
            Bytes pa, pb;
            const Bytes fa = frame_of(KAXO_PARSER_OSP, kPosReq3, &a, sizeof a, &pa);
            const Bytes fb = frame_of(KAXO_PARSER_TGT, 275, &t1, 1, &pb);
            EXPECT_TRUE(chpp_intercept_from_user(fa.data(), fa.size(), KAXO_PARSER_OSP, kPosReq3));
            EXPECT_TRUE(chpp_intercept_from_user(fb.data(), fb.size(), KAXO_PARSER_TGT, 275));
            // The first frame is sent again unchanged. It must appear as a third record, since a
            // repeated message is not merged with the earlier one.
            EXPECT_TRUE(chpp_intercept_from_user(fa.data(), fa.size(), KAXO_PARSER_OSP, kPosReq3));
            chpp_betp_send_timer_cb(0);
            ASSERT_TRUE(chip.wait_notifications(1));
            EXPECT_EQ(chip.betp_notifications()[0],
                      expected_notification({{kPosReq3, KAXO_PARSER_OSP, &pa}, {275, KAXO_PARSER_TGT, &pb}, {kPosReq3, KAXO_PARSER_OSP, &pa}}));

            chip.send_chip_messages(chip_records({{kPosReq3, KAXO_PARSER_OSP, &pa}, {275, KAXO_PARSER_TGT, &pb}}));
            EXPECT_TRUE(eventually([&] {
                // The records arrive on another thread, so the router is run again on each poll
                // until the second message has been delivered.
                lal_router_process_pending(false);
                return user.got(KAXO_PARSER_TGT, 275).size() == 1;
            }));
            EXPECT_EQ(user.got(KAXO_PARSER_OSP, kPosReq3).size(), 1u);

            EXPECT_EQ(conn->ops.loopback(conn, 1), 1) << "512 bytes to the chip and back";
            // Closing the connection ends the receive loop of the reader. The join has to come
            // before the body returns, because the connection is destroyed right after it.
            conn->ops.close(conn);
            reader.join();
        });
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

// Uses lal_open_device_port() and not the shared helper, because the crash has to travel through
// the connection that the host itself holds as its device port.
TEST(ChppBetp, MonitorCrashReachesTheDeviceConnectionsIpcContext) {
    VendorRoot root;
    const ChildResult r = run_isolated([] {
        reset_gnss_state();
        config_init();
        RouterRecorder router;
        initialize_lal_logger();
        SimModem modem;
        ChipNode chip;
        platform::gnss::claim_node("/dev/chpp_spi", &chip);
        lal_host_config_t* c = lal_get_host_config();
        lal_port_config_t& port = c->device_cfg.data_port;
        memset(&port, 0, sizeof port);
        port.type = LAL_PORT_CHPP;
        port.port.chpp.pcie_device = lal_config_keep_text(c, "/dev/gnss_ipc");
        port.port.chpp.spi_device = lal_config_keep_text(c, "/dev/chpp_spi");
        port.port.chpp.shmipc_device = lal_config_keep_text(c, "/dev/gnss_shmipc");
        ASSERT_TRUE(lal_open_device_port());
        ASSERT_TRUE(lal_start_cp_monitor());
        // The crash is triggered once the monitor is in use, so that it cannot happen before
        // anyone is watching.
        ASSERT_TRUE(eventually([] { return lal_use_cp_monitor == 1; }));
        platform::gnss::fail_calls(platform::gnss::DevCall::kPoll, "/dev/modem_boot0", EIO, 1);  // ends it after the crash
        modem.crash();
        const auto logged = [&](const std::string& t) {
            const auto texts = router.log_texts();
            return std::find(texts.begin(), texts.end(), t) != texts.end();
        };
        // Two lines are awaited: the signal being raised, and the report that recovery was
        // announced.
        EXPECT_TRUE(eventually([&] { return logged("pcie_signal_cp_crash signaling CP crash recovery"); }));
        EXPECT_TRUE(eventually([&] { return logged("Reported CP crash recovery"); }));
        modem.recover();
        // The monitor has to be finished before the connection it signals is destroyed on the next
        // line.
        EXPECT_TRUE(lal_cp_monitor_join(3000));
        XPORT_Destroy(lal_get_device_xport());
        platform::gnss::release_node("/dev/chpp_spi");
        platform::gnss::clear_failures();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

TEST(ChppBetp, PalVersionsAndAPortWithoutSpiDevice) {
    // The top byte of the version decides: a request for major version 2 gets nothing, while
    // 0x01050000 is served by the module that calls itself 0x01000000, so a higher minor number is
    // accepted.
    EXPECT_EQ(chppPalBetpGetApi(0x02000000), nullptr);
    ASSERT_NE(chppPalBetpGetApi(0x01050000), nullptr);
    EXPECT_EQ(chppPalBetpGetApi(0x01050000)->moduleVersion, 0x01000000u);
    lal_port_union_t port = {};
    port.chpp.pcie_device = "/dev/gnss_ipc";
    port.chpp.shmipc_device = "/dev/gnss_shmipc";
    // A port description without an SPI device gives no connection at all, even though both other
    // devices are named.
    EXPECT_EQ(XPORT_CreateChpp(&port, nullptr), nullptr);
}

}  // namespace
}  // namespace gnss_test

namespace gnss_test {
namespace {

// Command 3 records as the chip sends them: {msgid, protocol, sequence, next, -, data offset,
// data length} and the data.
Bytes record(uint16_t next, uint16_t data_offset, const Bytes& data, uint16_t data_length) {
    // The offsets and the length are passed in separately from the data, so a case can claim more
    // than it holds. The id, protocol 2 and sequence 7 are fixed.
    Bytes r;
    put16(r, 0x0102);
    put16(r, 2);
    put32(r, 7);
    put16(r, next);
    put16(r, 0);
    put16(r, data_offset);
    put16(r, data_length);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

TEST(ChppBetpRecords, EveryHeaderAndItsDataInsideTheNotification) {
    reset_gnss_state();
    config_init();
    config_replace_db("chpp_log_level", "1", 0);
    RouterRecorder router;
    initialize_lal_logger();
    const Bytes d3 = {1, 2, 3}, d2 = {9, 8};
    const Bytes two = [&] {
        // The first record is 16 header bytes and 3 data bytes, so the second starts at 19. That
        // one takes 18, and the two fill 37 bytes exactly.
        Bytes b = record(19, 16, d3, 3);
        const Bytes second = record(0, 16, d2, 2);
        b.insert(b.end(), second.begin(), second.end());
        return b;
    }();
    struct Case {
        const char* name;
        Bytes bytes;
        int count;         // -1: refused
        const char* line;  // the refusal's log line
    };
    // The byte count in each line is what remained where parsing stopped. Cutting at 19 + 10
    // leaves 10 bytes for a 16-byte header. A length of 4 needs 16 + 4 = 20 bytes where 19 exist,
    // and so reports all 19, as does the offset 0xFFF0. A next offset of 400 lies beyond the end
    // and leaves 0, the same as empty input.
    const Case cases[] = {
        {"two records filling it exactly", two, 2, nullptr},
        {"one byte more", [&] { Bytes b = two; b.push_back(0); return b; }(), -1,
         "[CHPP] BETP messages too long. Bytes left over=1"},
        {"a header cut short", Bytes(two.begin(), two.begin() + 19 + 10), -1,
         "[CHPP] BETP messages too short. Bytes left over=10"},
        {"data past the end", record(0, 16, d3, 4), -1, "[CHPP] BETP messages too short. Bytes left over=19"},
        {"a data offset past the end", record(0, 0xFFF0, d3, 3), -1, "[CHPP] BETP messages too short. Bytes left over=19"},
        {"a next offset past the end", record(400, 16, d3, 3), -1, "[CHPP] BETP messages too short. Bytes left over=0"},
        {"nothing", Bytes(), -1, "[CHPP] BETP messages too short. Bytes left over=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChppBetpMessage* list = nullptr;
        uint32_t count = 0;
        const bool ok = chppBetpParseHostMessages(c.bytes.data(), c.bytes.size(), &list, &count);
        // A refusal is mapped to -1, so it cannot be confused with a successful parse that found
        // no records.
        EXPECT_EQ(ok ? static_cast<int>(count) : -1, c.count);
        if (ok) {
            // Indexing both entries is valid because the one accepted case holds two records, as
            // the count check above confirms.
            EXPECT_EQ(Bytes(list[0].data, list[0].data + list[0].length), d3);
            EXPECT_EQ(Bytes(list[1].data, list[1].data + list[1].length), d2);
            EXPECT_EQ(list[1].sequence, 7u);
            // On success the caller owns the list and releases it with one call. On a refusal the
            // pointer stays null, so there is nothing to free.
            chppFree(list);
        } else {
            EXPECT_EQ(list, nullptr);
            const auto texts = router.log_texts();
            EXPECT_NE(std::find(texts.begin(), texts.end(), c.line), texts.end());
        }
    }
    reset_gnss_state();
}

}  // namespace
}  // namespace gnss_test
