// The BETP client over CHPP: batches of BETP host messages go to the chip in one client
// notification (command 2); the chip's messages come back in service notifications
// (command 3), which are decoded and queued to the LAL users.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chpp/clients.h>
#include <chpp/transport.h>
#include <pthread.h>
#include <chpp/gnss.h>

#define CHPP_BETP_PAL_VERSION 0x01000000u
#define CHPP_BETP_OPEN 0
#define CHPP_BETP_CLOSE 1
#define CHPP_BETP_HOST_MESSAGES 2  // host to chip, client notification
#define CHPP_BETP_CHIP_MESSAGES 3  // chip to host, service notification
#define CHPP_BETP_SEND_RECORD 20   // header bytes of one command 2 record
#define CHPP_BETP_RECV_RECORD 16   // header bytes of one command 3 record
#define CHPP_BETP_SEND_TRAILER 20  // zero bytes after the last command 2 record
#define CHPP_BETP_SEQUENCE_NONE 0xFFFFFFFEu  // -2: a batch entry carries no sequence number

extern "C" {

struct ChppBetpMessage {
    uint16_t msgid;  // MID low byte, SID high byte
    uint16_t protocol;
    uint32_t length;
    uint32_t sequence;
    uint8_t* data;
};

struct chrePalBetpCallbacks {
    void (*sendHostMessages)(ChppBetpMessage* messages, uint32_t count);
};

struct chrePalBetpApi {
    uint32_t moduleVersion;
    bool (*open)(const chrePalSystemApi* systemApi, const chrePalBetpCallbacks* callbacks);
    void (*close)(void);
    void (*send)(ChppBetpMessage* messages, uint32_t count);
};

struct ChppBetpClientState {
    ChppClientState client;
    ChppOutgoingRequestState rRState[2];  // open, close
};

// Message layout (chpp_betp_messages.cc).
bool chppSendGnssMessageConvert(const ChppBetpMessage* messages, uint32_t count, uint8_t** notification_out,
                                size_t* length_out);
// The records of a command 3 notification (after its 6-byte header): a new list (chppMalloc,
// entries pointing into `records`) and its count, or false with the reason logged.
bool chppBetpParseHostMessages(const uint8_t* records, size_t length, ChppBetpMessage** messages_out,
                               uint32_t* count_out);

// The client (chpp_betp_client.cc).
void chppRegisterBetpClient(ChppAppState* app);
void chppDeregisterBetpClient(ChppAppState* app);
ChppBetpClientState* getChppBetpClientState(void);
const chrePalBetpApi* chppPalBetpGetApi(uint32_t requestedApiVersion);
ChppAppErrorCode chppDispatchBetpResponse(void* clientContext, uint8_t* buf, size_t len);
ChppAppErrorCode chppDispatchBetpNotification(void* clientContext, uint8_t* buf, size_t len);
ChppAppErrorCode chppBetpHostMessagesNotification(const uint8_t* notification, size_t length);
extern const uint8_t kChppBetpClientUuid[16];

// The integration (chpp_integration.cc).
extern ChppTransportState chppTransportContext;
extern ChppAppState chppAppContext;
void chpp_do_init(int device_fd, int read_fd, int write_fd);
pthread_t chpp_start_work_thread(void);
void chpp_do_deinit(bool work_thread_started, pthread_t thread);
bool chpp_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);
void chpp_betp_send_timer_cb(int argument);
void chpp_client_send_host_messages_callback(ChppBetpMessage* messages, uint32_t count);
void chpp_client_request_state_resync(void);
void chpp_client_location_status_change_callback(bool enabled, uint8_t errorCode);
void chpp_client_measurement_status_change_callback(bool enabled, uint8_t errorCode);
void chpp_client_location_event_callback(chreGnssLocationEvent* event);
void chpp_client_measurement_event_callback(chreGnssDataEvent* event);
// How many times the CHPP interceptor is registered (0 or 1).
int chpp_interceptor_registered(void);

}  // extern "C"
