// CHPP's transport state (which holds the platform's link parameters), its work thread and
// the calls the link layer makes into it.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "chpp/app.h"
#include "chpp/link.h"

#define CHPP_TRANSPORT_RX_MTU_BYTES 1280
#define CHPP_TRANSPORT_TX_WINDOW 1
#define CHPP_TRANSPORT_TIMEOUT_MS 1000

extern "C" {

struct ChppTxDatagram {
    uint8_t* payload;  // owned (chppMalloc)
    size_t length;
    ChppTxDatagram* next;
};

struct ChppTransportState {
    ChppAppState* appContext;
    ChppPlatformLinkParameters linkParams;
    ChppNotifier notifier;  // the work thread's signals
    ChppMutex mutex;        // guards the datagram queue and the received bytes
    ChppTxDatagram* txHead;
    ChppTxDatagram* txTail;
    size_t txCount;
    uint8_t* rxBytes;  // bytes handed in by the link, not yet taken (chppMalloc)
    size_t rxLength;
    uint32_t lastLinkError;  // the last code given to chppLinkSendDoneCb
    uint32_t linkSendDone;   // how many times it was called
    // Packets (work thread only): window 1, one packet awaiting its acknowledgement.
    uint8_t txSeq;           // sequence of the next data packet
    uint8_t rxSeq;           // sequence expected next from the peer
    uint8_t inFlight[1280];  // the packet awaiting acknowledgement
    size_t inFlightLen;
    uint8_t inFlightSeq;
    uint8_t pending;         // inFlight awaits its acknowledgement
    uint8_t needSend;        // inFlight is still to be handed to the link
    uint8_t ackNeeded;       // the peer's last packet is not acknowledged yet
    uint8_t resetDone;       // the peer acknowledged our reset
    uint64_t sentNs;
    size_t txOffset;         // bytes of the head datagram already sent in fragments
    uint8_t* rxDatagram;     // fragments gathered so far (chppMalloc)
    size_t rxDatagramLen;
    uint32_t retransmissions;
};

void chppTransportInit(ChppTransportState* transport, ChppAppState* app);
void chppTransportDeinit(ChppTransportState* transport);
// Takes ownership of `buf` (chppMalloc) and queues it; false (buf freed) when it cannot.
bool chppEnqueueTxDatagramOrFail(ChppTransportState* transport, void* buf, size_t len);

// The work thread: runs until chppWorkThreadStop.
void chppWorkThreadStart(ChppTransportState* transport);
void chppWorkThreadStop(ChppTransportState* transport);

// Calls from the link layer.
void chppWorkThreadSignalFromLink(ChppPlatformLinkParameters* params, uint32_t signal);
void chppLinkSendDoneCb(ChppPlatformLinkParameters* params, enum ChppLinkErrorCode error);
bool chppRxDataCb(ChppTransportState* transport, const uint8_t* buf, size_t len);

// Test access: the queued datagrams (taken out, caller frees with chppFree) and the bytes
// received from the link so far (taken out).
ChppTxDatagram* chppTransportTakeTxQueue(ChppTransportState* transport);
size_t chppTransportTakeRx(ChppTransportState* transport, uint8_t* out, size_t capacity);

}  // extern "C"
