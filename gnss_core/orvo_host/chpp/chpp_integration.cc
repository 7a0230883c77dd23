// CHPP on the CHPP connection: the transport and application state, the loopback client
// always, the GNSS and BETP clients by configuration, and the interceptor that diverts
// device-bound host messages to them. Host messages for the BETP client are coalesced for
// 1 ms into one notification, because CHPP moves one packet at a time; the listed
// time-critical messages bypass CHPP through the shared-memory channel.
#include <string.h>

#include <chpp/memory.h>
#include <chpp/transport.h>

#include "betp/betp_frame.h"
#include "betp/betp_send.h"
#include "chpp/chpp_betp.h"
#include "chpp/chpp_xport.h"
#include "codec/osp_catalogue.h"
#include "codec/osp_codec.h"
#include "codec/osp_messages.h"
#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"

extern "C" {
// Brings CHPP up and down and routes host frames into it. chpp_do_init prepares the link,
// transport, application and clients, and adds the interceptor last; chpp_do_deinit stops the
// sources of work before it frees what they use. In between, chpp_intercept_from_user either
// claims a frame or lets it pass, and claimed BETP messages gather in a shared batch that the
// timer callback sends. Messages from the chip take the opposite path: they are decoded one by one
// and sent to the users. The batch and its timer id are guarded by chpp_betp_mutex, because
// interception and the timer callback both change them.
ChppTransportState chppTransportContext;
ChppAppState chppAppContext;
}

namespace {

// Message ids pack two numbers, the first in the low byte and the second in the high byte: 128 + 1
// * 256 = 384.
constexpr uint16_t kFactoryReset = 384;   // COMMON 128/1
constexpr uint16_t kHostIoTest = 65431;   // OSP 151/255
constexpr uint16_t kHostIoTestValue = 51;
constexpr uint16_t kPosReq = 1125;        // OSP 101/4
constexpr uint16_t kBypassIds[] = {723, 3027, 4051, 4563, 4819, 3654, 5843};
constexpr uint32_t kUnwrapLimit = 0x10000;
constexpr uint32_t kDecodeBuffer = 0x10000;  // holds every decoded structure of the catalogue
// Capacity starts here and doubles when full: 16, 32, 64 and so on.
constexpr uint32_t kBatchStart = 16;
constexpr size_t kLoopbackBytes = 512;

const chrePalGnssApi* gnssApi = nullptr;
chrePalGnssCallbacks gnssCallbacks;
const chrePalBetpApi* betpApi = nullptr;
chrePalBetpCallbacks betpCallbacks;

// Guards the batch array, its two counts and the timer id. The timer callback also holds it while
// sending, so the batch cannot grow or move under the converter.
pthread_mutex_t chpp_betp_mutex = PTHREAD_MUTEX_INITIALIZER;
// Each entry owns a heap copy of its payload, or null when the payload is empty.
ChppBetpMessage* chpp_betp_messages = nullptr;
uint32_t chpp_betp_messages_count = 0;
uint32_t chpp_betp_messages_allocated_count = 0;
// The value -1 means that no flush is pending, and it is what lets the next queued message arm a
// timer.
int chpp_betp_send_timer_id = -1;

// Its address is its identity: adding, removing and counting the interceptor all use this one
// object.
lal_chip_interceptor_t g_chpp_interceptor = {"ChppInterceptor", chpp_intercept_from_user, nullptr, nullptr};

// Read from the configuration at each call, with 0 (off) as the default, so initialisation and
// every intercepted message consult the setting anew.
bool gnss_client_enabled() { return config_int("chpp_gnss_client", 0) != 0; }
bool betp_client_enabled() { return config_int("chpp_betp_client", 0) != 0; }

bool is_bypass(unsigned proto, uint16_t msgid) {
    // The listed ids count for OSP alone; the same number under another protocol is not a bypass.
    if (proto != KAXO_PARSER_OSP) return false;
    for (uint16_t id : kBypassIds)
        if (id == msgid) return true;
    return false;
}

// The position request on the GNSS client: request kind, interval and passive bit.
bool forward_pos_req(const uint8_t* frame, uint32_t length) {
    osp_pos_req_4_t m = {};
    uint32_t size = 0;
    // A frame that cannot be decoded is not claimed: the false travels back through the
    // interceptor, and the frame goes on as if CHPP were absent.
    if (!SingleRawBetpToDecodedOSP(frame, length, &m, &size)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "CHPP interceptor : invalid tKAXO_MSG_POS_REQ msg");
        return false;
    }
    if (gnssApi) {
        const int kind = m.field5;
        const uint32_t interval = m.field1;
        // An interval of 0 stands for stop: 1000 starts a session at 1000 ms, 0 ends it.
        const bool enable = interval != 0;
        // Tests bit 1 by itself, so field6 values 2 and 3 are passive while 0 and 1 are not.
        const bool passive = (m.field6 & 0x2) != 0;
        log_uni_text_stated_source_util(
            LAL_LOG_INFO, "CHPP interceptor sending tKAXO_MSG_POS_REQ msg, id: %d enable: %d timeBtwFixesMs: %d passive: %d",
            kind, enable, static_cast<int>(interval), passive);
        // Kinds 1 and 4 drive the same location session and differ in the last argument: 0 for
        // kind 1, the interval again for kind 4.
        switch (kind) {
            case 1: gnssApi->controlLocationSession(enable, interval, 0); break;
            case 2: gnssApi->controlMeasurementSession(enable, interval); break;
            case 3: gnssApi->configurePassiveLocationListener(passive); break;
            case 4: gnssApi->controlLocationSession(enable, interval, interval); break;
            default: break;
        }
    }
    return true;
}

// Appends a copy of the payload to the batch and arms the flush timer (under the mutex).
void queue_for_batch(const betp_unwrapped_t& u) {
    if (chpp_betp_messages_count == chpp_betp_messages_allocated_count) {
        const uint32_t grown = chpp_betp_messages_allocated_count ? chpp_betp_messages_allocated_count * 2 : kBatchStart;
        auto* bigger = static_cast<ChppBetpMessage*>(ExCalloc(sizeof(ChppBetpMessage) * grown));
        // A shallow copy is enough: the payload pointers move to the new array with their
        // ownership, and just the old array is freed.
        if (chpp_betp_messages_count) memcpy(bigger, chpp_betp_messages, sizeof(ChppBetpMessage) * chpp_betp_messages_count);
        ExFree(chpp_betp_messages);
        chpp_betp_messages = bigger;
        chpp_betp_messages_allocated_count = grown;
    }
    ChppBetpMessage& m = chpp_betp_messages[chpp_betp_messages_count++];
    m.msgid = u.msgid;
    m.protocol = static_cast<uint16_t>(u.protocol);
    m.length = u.length;
    // No sequence number travels with a host message: the chip's own "none".
    m.sequence = u.sequence == BETP_SEQ_NONE ? CHPP_BETP_SEQUENCE_NONE : static_cast<uint32_t>(u.sequence);
    // The batch outlives this call, so it takes its own copy of the bytes; free_batch_payloads
    // releases it after sending.
    m.data = u.length ? static_cast<uint8_t*>(ExMemDup(u.payload, u.length)) : nullptr;
    // The first message of a batch arms the timer and later ones do not postpone it. Messages at
    // 0, 0.3 and 0.8 ms thus leave together at about 1 ms.
    if (chpp_betp_send_timer_id == -1) chpp_betp_send_timer_id = lal_host_services()->timer_add(1, chpp_betp_send_timer_cb, 0);
}

// Empties the batch but keeps the array and its capacity for the next one. The caller must hold
// chpp_betp_mutex.
void free_batch_payloads() {
    for (uint32_t i = 0; i < chpp_betp_messages_count; i++) {
        ExFree(chpp_betp_messages[i].data);
        chpp_betp_messages[i].data = nullptr;
    }
    chpp_betp_messages_count = 0;
}

void* work_thread(void*) {
    logthreadid("Work thread");
    // Does not return until chppWorkThreadStop is called, so the thread lives as long as CHPP's
    // work loop.
    chppWorkThreadStart(&chppTransportContext);
    return nullptr;
}

}  // namespace

extern "C" {

// Order matters: the link parameters must be in place before the transport starts, and the
// application context must exist before a client is registered or given its systemApi. Passing -1
// for both read_fd and write_fd makes the link open the device itself.
void chpp_do_init(int device_fd, int read_fd, int write_fd) {
    ChppPlatformLinkParameters& link = chppTransportContext.linkParams;
    memset(&link, 0, sizeof link);
    link.linkThreadName = "Link thread";
    link.workThreadName = "Work thread";
    link.fd = device_fd;
    link.rfd = read_fd;
    link.wfd = write_fd;
    const bool gnss = gnss_client_enabled();
    const bool betp = betp_client_enabled();
    // The BETP client has no bit in this set; it is registered separately below.
    const uint32_t clients = CHPP_CLIENT_LOOPBACK | (gnss ? CHPP_CLIENT_GNSS : 0);

    pthread_mutex_lock(&chpp_betp_mutex);
    chpp_betp_send_timer_id = -1;
    ExFree(chpp_betp_messages);
    chpp_betp_messages = static_cast<ChppBetpMessage*>(ExCalloc(sizeof(ChppBetpMessage) * kBatchStart));
    chpp_betp_messages_allocated_count = kBatchStart;
    chpp_betp_messages_count = 0;
    pthread_mutex_unlock(&chpp_betp_mutex);

    chppTransportInit(&chppTransportContext, &chppAppContext);
    chppAppInitWithClientServiceSet(&chppAppContext, &chppTransportContext, clients);
    if (gnss) {
        gnssCallbacks = {chpp_client_request_state_resync, chpp_client_location_status_change_callback,
                         chpp_client_location_event_callback, chpp_client_measurement_status_change_callback,
                         chpp_client_measurement_event_callback};
        chppPalSystemApiInit(&chppAppContext);
        gnssApi = chppPalGnssGetApi(CHPP_PAL_GNSS_API_VERSION);
        if (gnssApi) gnssApi->open(chppAppContext.systemApi, &gnssCallbacks);
    }
    if (betp) {
        // The client stores this struct's address, so it lives in static storage and is filled
        // before open.
        betpCallbacks = {chpp_client_send_host_messages_callback};
        chppRegisterBetpClient(&chppAppContext);
        betpApi = chppPalBetpGetApi(CHPP_BETP_PAL_VERSION);
        if (betpApi) betpApi->open(chppAppContext.systemApi, &betpCallbacks);
    }
    // Added last, so no frame is diverted before the client APIs are set. With neither client
    // enabled nothing is intercepted.
    if (gnss || betp) lal_host_services()->add_interceptor(&g_chpp_interceptor);
}

pthread_t chpp_start_work_thread(void) {
    pthread_t thread;
    // On failure POSIX leaves the thread id undefined, so it is zeroed to give the caller a
    // definite value.
    if (pthread_create(&thread, nullptr, work_thread, nullptr) != 0) memset(&thread, 0, sizeof thread);
    return thread;
}

// Takes things down from the outside in: timer, interceptor, work thread, then transport and
// application, and the batch at the end. The caller says whether the work thread was started,
// since joining a thread that never ran is invalid.
void chpp_do_deinit(bool work_thread_started, pthread_t thread) {
    pthread_mutex_lock(&chpp_betp_mutex);
    if (chpp_betp_send_timer_id != -1) lal_host_services()->timer_remove(chpp_betp_send_timer_id);
    chpp_betp_send_timer_id = -1;
    pthread_mutex_unlock(&chpp_betp_mutex);
    lal_host_services()->remove_interceptor(&g_chpp_interceptor);
    if (work_thread_started) {
        // The stop request makes the work loop return; without it the join would wait forever.
        // Both must precede the teardown of the contexts that the loop uses.
        chppWorkThreadStop(&chppTransportContext);
        pthread_join(thread, nullptr);
    }
    chppTransportDeinit(&chppTransportContext);
    chppAppDeinit(&chppAppContext);
    pthread_mutex_lock(&chpp_betp_mutex);
    free_batch_payloads();
    ExFree(chpp_betp_messages);
    chpp_betp_messages = nullptr;
    chpp_betp_messages_allocated_count = 0;
    // Cleared under the mutex, so a timer callback that runs after this point finds null and
    // leaves the batch alone.
    betpApi = nullptr;
    gnssApi = nullptr;
    pthread_mutex_unlock(&chpp_betp_mutex);
}

// Counts how often the interceptor stands in the host's list, walking it until the first null: 0
// means absent, and more than 1 that it was added repeatedly.
int chpp_interceptor_registered(void) {
    int n = 0;
    for (uint32_t i = 0; const lal_chip_interceptor_t* icp = lal_host_services()->interceptor_at(i); i++) n += icp == &g_chpp_interceptor;
    return n;
}

// Returns true when the frame has been claimed and false when it should take its usual route. The
// tests run from special to general: two messages that stay off CHPP, the position request for the
// GNSS client, the bypass list, and then the batch.
bool chpp_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    if (proto == KAXO_PARSER_COMMON && msgid == kFactoryReset) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "CHPP interceptor skipping factory reset message");
        return false;
    }
    if (proto == KAXO_PARSER_OSP && msgid == kHostIoTest) {
        betp_unwrapped_t u;
        // The test kind is the payload's leading 16-bit value.
        if (BETP_Unwrapper(frame, length, kUnwrapLimit, &u) == 0 && u.length >= 2 &&
            (u.payload[0] | u.payload[1] << 8) == kHostIoTestValue) {
            log_uni_text_stated_source_util(LAL_LOG_INFO, "CHPP interceptor skipping platform host io test message");
            return false;
        }
    }
    // The GNSS client has first claim on this message even if the BETP client is enabled too. With
    // the GNSS client off it is treated like any other message.
    if (gnss_client_enabled() && proto == KAXO_PARSER_OSP && msgid == kPosReq) {
        if (!forward_pos_req(frame, length)) return false;
        return true;
    }
    if (!betp_client_enabled()) return false;
    // Decided before unwrapping because the whole frame is written, not just its payload. Id 723,
    // for example, is logged as mid 211 and sid 2.
    if (is_bypass(proto, msgid)) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "CHPP interceptor: mid: %d, sid: %d, size: %u, sent over PCIe",
                                        msgid & 0xFF, msgid >> 8, length);
        chpp_write_shmipc_to_device(frame, static_cast<int>(length));
        return true;
    }
    if (proto > KAXO_PARSER_TGT) return false;
    betp_unwrapped_t u;
    // Done before the mutex is taken, so a frame that does not unwrap never touches the batch.
    if (BETP_Unwrapper(frame, length, kUnwrapLimit, &u) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_INFO,
                                        "CHPP interceptor failed to unwrap msg proto: %d mid: %d sid: %d len: %u", proto,
                                        msgid & 0xFF, msgid >> 8, length);
        return false;
    }
    pthread_mutex_lock(&chpp_betp_mutex);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "CHPP interceptor sending msg proto: %d mid: %d sid %d len: %d", proto,
                                    msgid & 0xFF, msgid >> 8, u.length);
    queue_for_batch(u);
    pthread_mutex_unlock(&chpp_betp_mutex);
    return true;
}

void chpp_betp_send_timer_cb(int) {
    pthread_mutex_lock(&chpp_betp_mutex);
    if (betpApi) {
        // Marks the timer as spent, so the next queued message arms a new one.
        chpp_betp_send_timer_id = -1;
        // The converter copies the payloads into its own buffer, which is why they can be freed
        // straight after this call.
        if (chpp_betp_messages_count) betpApi->send(chpp_betp_messages, chpp_betp_messages_count);
        free_batch_payloads();
    }
    pthread_mutex_unlock(&chpp_betp_mutex);
}

void chpp_client_send_host_messages_callback(ChppBetpMessage* messages, uint32_t count) {
    // One buffer serves the whole list and is overwritten by each message in turn. An empty list
    // needs none.
    uint8_t* decoded = count ? static_cast<uint8_t*>(ExMalloc(kDecodeBuffer)) : nullptr;
    for (uint32_t i = 0; i < count; i++) {
        const ChppBetpMessage& m = messages[i];
        uint32_t combined = osp_combined_id(m.protocol, m.msgid);
        uint8_t direction = 2;
        // Direction 2 is the default. It is set again after a failed lookup, in case the lookup
        // had changed it, and protocols above the known range skip the lookup.
        if (m.protocol <= KAXO_PARSER_TGT && !getMessageStructure(combined, 3, &direction)) direction = 2;
        uint32_t decoded_length = 0;
        // A decoding failure ends the loop. Earlier messages have been delivered by then, and the
        // buffer and list are still released below.
        if (KAXO_CODEC_OSP_Decode(direction, m.data, m.length, &combined, decoded, &decoded_length) != 0) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Failed to decode host message midsid: %d proto: %d direction: %d len: %d",
                                            m.msgid, m.protocol, direction, static_cast<int>(m.length));
            break;
        }
        lal_host_services()->send_to_users_ex(decoded, static_cast<int>(decoded_length), m.protocol, m.msgid, nullptr,
                              static_cast<int32_t>(m.sequence));
    }
    ExFree(decoded);
    // The list came from chppMalloc in the parser, so it goes back through chppFree, unlike the
    // decode buffer.
    chppFree(messages);
}

void chpp_client_request_state_resync(void) {}

void chpp_client_location_status_change_callback(bool enabled, uint8_t errorCode) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "GNSS client location status callback enabled: %u errorCode: %u", enabled,
                                    errorCode);
}

void chpp_client_measurement_status_change_callback(bool enabled, uint8_t errorCode) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "GNSS client measurement status callback enabled: %u errorCode: %u",
                                    enabled, errorCode);
}

void chpp_client_location_event_callback(chreGnssLocationEvent* e) {
    log_uni_text_stated_source_util(
        LAL_LOG_INFO, "GNSS client location event: %llu,%d,%d,%.1f,%.2f,%.1f,%.1f,0x%x,%.1f,%.1f,%.1f",
        static_cast<unsigned long long>(e->timestamp), e->latitude_deg_e7, e->longitude_deg_e7, e->altitude, e->speed,
        e->bearing, e->accuracy, e->flags, e->altitude_accuracy, e->speed_accuracy, e->bearing_accuracy);
    // Hands the event back to the GNSS PAL, so it must not be read after this line. Coordinates
    // are logged in units of 1e-7 degree: 515000000 is 51.5 degrees.
    if (gnssApi) gnssApi->releaseLocationEvent(e);
}

void chpp_client_measurement_event_callback(chreGnssDataEvent* e) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "GNSS client measurement event: %u, %u", e->version, e->measurement_count);
    const chreGnssClock& c = e->clock;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "GNSS client measurement event clock: %lld, %lld, %f, %f, %f, %f, %lu, %u",
                                    static_cast<long long>(c.time_ns), static_cast<long long>(c.full_bias_ns), c.bias_ns,
                                    c.drift_nsps, c.bias_uncertainty_ns, c.drift_uncertainty_nsps,
                                    static_cast<unsigned long>(c.hw_clock_discontinuity_count), c.flags);
    // A null measurement array is skipped whatever the count says; the event is still released.
    for (int i = 0; i < e->measurement_count && e->measurements; i++) {
        const chreGnssMeasurement& m = e->measurements[i];
        log_uni_text_stated_source_util(
            LAL_LOG_INFO, "GNSS client measurement[%d]: %lld, %lld, %lld, %lld, %f, %f, %f, %f, %f, %u, %u, %d, %u, %u, %f", i,
            static_cast<long long>(m.time_offset_ns), static_cast<long long>(m.accumulated_delta_range_um),
            static_cast<long long>(m.received_sv_time_in_ns), static_cast<long long>(m.received_sv_time_uncertainty_in_ns),
            m.pseudorange_rate_mps, m.pseudorange_rate_uncertainty_mps, m.accumulated_delta_range_uncertainty_m, m.c_n0_dbhz,
            m.carrier_frequency_hz, m.state, m.accumulated_delta_range_state, m.svid, m.constellation, m.multipath_indicator,
            m.snr_db);
    }
    if (gnssApi) gnssApi->releaseMeasurementDataEvent(e);
}

bool xport_chpp_run_loopback(void) {
    uint8_t bytes[kLoopbackBytes];
    // The 512 bytes run through 0 to 255 twice, so each byte value crosses the link.
    for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<uint8_t>(i % 256);
    return chppRunLoopbackTest(&chppAppContext, bytes, sizeof bytes).error == CHPP_APP_ERROR_NONE;
}

}  // extern "C"
