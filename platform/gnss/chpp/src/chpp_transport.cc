// The transport: datagrams queue here and leave as packets (window 1, retransmitted after
// 1000 ms without acknowledgement), bytes from the link are cut into packets and gathered
// into datagrams for the application layer. The work thread does all of it. Without an
// application layer (its state not initialised) the transport only keeps the link's bytes.
#include <stddef.h>
#include <string.h>

#include "chpp/clients.h"
#include "chpp/memory.h"
#include "chpp/packet.h"
#include "chpp/transport.h"

namespace {

// The link's callbacks get only its own parameters, which sit inside the transport's state, so
// stepping back by their offset finds the state. Valid only for a pointer to that very member.
ChppTransportState* transport_of(ChppPlatformLinkParameters* params) {
    return reinterpret_cast<ChppTransportState*>(reinterpret_cast<uint8_t*>(params) -
                                                 offsetof(ChppTransportState, linkParams));
}

constexpr uint64_t kWaitNs = 100000000ull;  // the work thread looks at its timers this often
constexpr uint64_t kRetransmitNs = static_cast<uint64_t>(CHPP_TRANSPORT_TIMEOUT_MS) * 1000000ull;
constexpr size_t kRxDatagramMax = 0x10000;

// True once the application layer's state points back at this transport. The work thread asks
// once, as it starts, so the application layer must be initialised before that.
bool framing(ChppTransportState* t) { return t->appContext && t->appContext->transportContext == t; }

// The reset that opens the link, announcing receive MTU, window and timeout.
void queue_reset(ChppTransportState* t) {
    // The two-byte values go low byte first: 1000 ms is 0x03E8 and is sent as E8 03.
    const uint8_t config[6] = {CHPP_TRANSPORT_RX_MTU_BYTES & 0xFF, CHPP_TRANSPORT_RX_MTU_BYTES >> 8, CHPP_TRANSPORT_TX_WINDOW,
                               0, CHPP_TRANSPORT_TIMEOUT_MS & 0xFF, CHPP_TRANSPORT_TIMEOUT_MS >> 8};
    // The reset uses sequence 0, so data starts at 1. It is marked pending like a data packet,
    // which gives it the same retransmission until the peer's reset acknowledgement arrives.
    t->inFlightSeq = 0;
    t->inFlightLen = chppPacketBuild(t->inFlight, 0, CHPP_ATTR_RESET, 0, 0, config, sizeof config, chppCrc32);
    t->txSeq = 1;
    t->pending = t->needSend = 1;
}

// The discovery request, first in the queue (mutex held).
void request_discovery(ChppTransportState* t) {
    auto* h = static_cast<ChppAppHeader*>(chppMalloc(sizeof(ChppAppHeader)));
    auto* d = static_cast<ChppTxDatagram*>(chppMalloc(sizeof(ChppTxDatagram)));
    if (!h || !d) {
        chppFree(h);
        chppFree(d);
        return;
    }
    *h = ChppAppHeader{0, CHPP_MESSAGE_TYPE_CLIENT_REQUEST, 0, 0, 1};
    d->payload = reinterpret_cast<uint8_t*>(h);
    d->length = sizeof *h;
    // Put in front of datagrams queued before the link opened, so the peer sees discovery first.
    // The tail changes only if the queue was empty.
    d->next = t->txHead;
    t->txHead = d;
    if (!t->txTail) t->txTail = d;
    t->txCount++;
    t->txOffset = 0;
}

// One received packet (mutex held). A complete datagram is handed back in *datagram.
void take_packet(ChppTransportState* t, const ChppPacket& p, uint8_t** datagram, size_t* datagram_len) {
    if ((p.code & 0x0F) == CHPP_ATTR_RESET_ACK) {
        t->pending = t->needSend = 0;
        t->resetDone = 1;
        t->rxSeq = static_cast<uint8_t>(p.seq + 1);
        request_discovery(t);
        return;
    }
    // Before resetDone the pending packet is the reset, which belongs to no queued datagram and
    // must not move txOffset. The cast makes 0 the acknowledgement for packet 255.
    if (t->pending && t->resetDone && p.ackSeq == static_cast<uint8_t>(t->inFlightSeq + 1)) {
        t->pending = t->needSend = 0;
        ChppTxDatagram* d = t->txHead;
        // The queue can be empty here if chppTransportTakeTxQueue() took it while a fragment was
        // in flight.
        if (d) {
            t->txOffset += t->inFlightLen - CHPP_PACKET_OVERHEAD;
            if (t->txOffset >= d->length) {  // the whole datagram is through
                t->txHead = d->next;
                if (!t->txHead) t->txTail = nullptr;
                t->txCount--;
                t->txOffset = 0;
                chppFree(d->payload);
                chppFree(d);
            }
        }
    }
    // A bare acknowledgement ends here without being acknowledged itself; otherwise the two ends
    // would answer each other without end.
    if (p.length == 0) return;
    t->ackNeeded = 1;
    if (p.seq != t->rxSeq) return;  // a repeat: acknowledged again, not delivered again
    t->rxSeq++;
    if (t->rxDatagramLen + p.length > kRxDatagramMax) {
        t->rxDatagramLen = 0;
        return;
    }
    auto* grown = static_cast<uint8_t*>(chppRealloc(t->rxDatagram, t->rxDatagramLen + p.length, t->rxDatagramLen));
    if (!grown) return;
    t->rxDatagram = grown;
    memcpy(grown + t->rxDatagramLen, p.payload, p.length);
    t->rxDatagramLen += p.length;
    if (p.flags & CHPP_FLAG_MORE_FRAGMENTS) return;
    *datagram = t->rxDatagram;
    *datagram_len = t->rxDatagramLen;
    // The buffer now belongs to the caller, and the next fragment starts a new one.
    t->rxDatagram = nullptr;
    t->rxDatagramLen = 0;
}

// Owns the datagram and frees it after the application returns. Called without the mutex, so that
// the application can queue answers through chppEnqueueTxDatagramOrFail(), which locks it.
void deliver(ChppTransportState* t, uint8_t* datagram, size_t len) {
    if (len >= sizeof(ChppAppHeader) && datagram[0] == 0 && datagram[1] == CHPP_MESSAGE_TYPE_SERVICE_RESPONSE) {
        // Discovery: the peer's services, 16 bytes of UUID each, in handle order.
        const size_t count = (len - sizeof(ChppAppHeader)) / 16;
        // A reply of 38 bytes has a 6-byte header and so lists (38 - 6) / 16 = 2 services. The
        // pointer leads into the datagram and is valid only until the free below.
        chppAppProcessDiscoveredServices(t->appContext, reinterpret_cast<const uint8_t(*)[16]>(datagram + sizeof(ChppAppHeader)),
                                         count);
    } else {
        chppAppProcessRxDatagram(t->appContext, datagram, len);
    }
    chppFree(datagram);
}

void work_step(ChppTransportState* t) {
    // Received packets, one datagram at a time handed to the application outside the mutex.
    for (;;) {
        uint8_t* datagram = nullptr;
        size_t datagram_len = 0;
        chppMutexLock(&t->mutex);
        // Stops at the first complete datagram, so that the mutex can be released for its
        // delivery; the bytes left over are parsed in the next round.
        while (!datagram && t->rxLength > 0) {
            ChppPacket p;
            bool found = false;
            const size_t drop = chppPacketParse(t->rxBytes, t->rxLength, &p, &found, chppCrc32);
            if (drop == 0) break;
            if (found) take_packet(t, p, &datagram, &datagram_len);
            memmove(t->rxBytes, t->rxBytes + drop, t->rxLength - drop);
            t->rxLength -= drop;
        }
        chppMutexUnlock(&t->mutex);
        if (!datagram) break;
        deliver(t, datagram, datagram_len);
    }
    chppMutexLock(&t->mutex);
    // Window 1: a new fragment is built only after the last one was acknowledged. No datagram
    // leaves before the reset is through.
    if (!t->pending && t->resetDone && t->txHead) {  // the next fragment
        ChppTxDatagram* d = t->txHead;
        size_t n = d->length - t->txOffset;
        uint8_t flags = 0;
        if (n > CHPP_PACKET_MAX_PAYLOAD) {
            n = CHPP_PACKET_MAX_PAYLOAD;
            flags = CHPP_FLAG_MORE_FRAGMENTS;
        }
        t->inFlightSeq = t->txSeq++;
        t->inFlightLen = chppPacketBuild(t->inFlight, flags, 0, t->rxSeq, t->inFlightSeq, d->payload + t->txOffset, n, chppCrc32);
        t->pending = t->needSend = 1;
        // The fragment carries rxSeq and so does the acknowledging.
        t->ackNeeded = 0;
    }
    const uint64_t now = chppGetCurrentTimeNs();
    // A packet the link has not accepted yet still has needSend set and is not timed; the clock
    // runs from the last accepted send.
    if (t->pending && !t->needSend && now - t->sentNs >= kRetransmitNs) {
        t->needSend = 1;
        t->retransmissions++;
    }
    // The link is called without the transport's mutex: its send thread holds the link's
    // mutex when it reports completion, which takes the transport's.
    uint8_t packet[CHPP_PACKET_MAX];
    size_t packet_len = 0;
    const bool data = t->needSend;
    if (data) {
        memcpy(packet, t->inFlight, t->inFlightLen);
        packet_len = t->inFlightLen;
    } else if (t->ackNeeded) {
        packet_len = chppPacketBuild(packet, 0, 0, t->rxSeq, t->txSeq, nullptr, 0, chppCrc32);
    }
    chppMutexUnlock(&t->mutex);
    if (packet_len == 0) return;
    // If the link does not queue the packet, needSend or ackNeeded stays set and a later round
    // tries again, woken by the link's completion or by the 100 ms wait.
    const bool queued = chppPlatformLinkSend(&t->linkParams, packet, packet_len) == CHPP_LINK_ERROR_NONE_QUEUED;
    chppMutexLock(&t->mutex);
    if (queued) {
        if (data) {
            t->needSend = 0;
            t->sentNs = now;
        }
        t->ackNeeded = 0;
    }
    chppMutexUnlock(&t->mutex);
}

}  // namespace

extern "C" {

void chppTransportInit(ChppTransportState* transport, ChppAppState* app) {
    transport->appContext = app;
    chppNotifierInit(&transport->notifier);
    chppMutexInit(&transport->mutex);
    transport->txHead = transport->txTail = nullptr;
    transport->txCount = 0;
    transport->rxBytes = nullptr;
    transport->rxLength = 0;
    transport->lastLinkError = 0;
    transport->linkSendDone = 0;
    transport->txSeq = transport->rxSeq = 0;
    transport->inFlightLen = 0;
    transport->pending = transport->needSend = transport->ackNeeded = transport->resetDone = 0;
    transport->txOffset = 0;
    transport->rxDatagram = nullptr;
    transport->rxDatagramLen = 0;
    transport->retransmissions = 0;
    // Last, because the link's callbacks use the mutex, notifier and receive buffer set up above.
    chppPlatformLinkInit(&transport->linkParams);
}

// The link goes down first, since its callbacks use what is released here. The work thread must
// have left its loop by then, as it uses the same mutex and notifier.
void chppTransportDeinit(ChppTransportState* transport) {
    chppPlatformLinkDeinit(&transport->linkParams);
    ChppTxDatagram* d = chppTransportTakeTxQueue(transport);
    while (d) {
        ChppTxDatagram* next = d->next;
        chppFree(d->payload);
        chppFree(d);
        d = next;
    }
    chppFree(transport->rxBytes);
    transport->rxBytes = nullptr;
    chppFree(transport->rxDatagram);
    transport->rxDatagram = nullptr;
    transport->rxLength = 0;
    chppMutexDeinit(&transport->mutex);
    chppNotifierDeinit(&transport->notifier);
}

// Takes ownership of buf whatever the result: on failure it is freed here, otherwise it stays with
// its queue entry and is freed along with it. It must therefore be memory that chppFree() can
// release.
bool chppEnqueueTxDatagramOrFail(ChppTransportState* transport, void* buf, size_t len) {
    auto* d = static_cast<ChppTxDatagram*>(chppMalloc(sizeof(ChppTxDatagram)));
    if (!d || !buf || len == 0) {
        chppFree(d);
        chppFree(buf);
        return false;
    }
    d->payload = static_cast<uint8_t*>(buf);
    d->length = len;
    d->next = nullptr;
    chppMutexLock(&transport->mutex);
    if (transport->txTail)
        transport->txTail->next = d;
    else
        transport->txHead = d;
    transport->txTail = d;
    transport->txCount++;
    chppMutexUnlock(&transport->mutex);
    chppNotifierSignal(&transport->notifier, CHPP_TRANSPORT_SIGNAL_EVENT);
    return true;
}

void chppWorkThreadStart(ChppTransportState* transport) {
    const bool frames = framing(transport);
    if (frames) {
        chppMutexLock(&transport->mutex);
        queue_reset(transport);
        chppMutexUnlock(&transport->mutex);
    }
    for (;;) {
        // Without an application layer there are no timers to look at, so the wait has no limit.
        const uint32_t signal =
            frames ? chppNotifierTimedWait(&transport->notifier, kWaitNs) : chppNotifierWait(&transport->notifier);
        if (signal & CHPP_TRANSPORT_SIGNAL_EXIT) break;
        if (signal & CHPP_TRANSPORT_SIGNAL_PLATFORM_MASK)
            chppPlatformLinkDoWork(&transport->linkParams, signal & CHPP_TRANSPORT_SIGNAL_PLATFORM_MASK);
        // Runs after a timeout too, when no signal is set; that is what makes retransmission
        // happen on a silent link.
        if (frames) work_step(transport);
    }
}

// Only asks: the loop ends at its next wake, and this call does not wait for that.
void chppWorkThreadStop(ChppTransportState* transport) {
    chppNotifierSignal(&transport->notifier, CHPP_TRANSPORT_SIGNAL_EXIT);
}

void chppWorkThreadSignalFromLink(ChppPlatformLinkParameters* params, uint32_t signal) {
    chppNotifierSignal(&transport_of(params)->notifier, signal & CHPP_TRANSPORT_SIGNAL_PLATFORM_MASK);
}

void chppLinkSendDoneCb(ChppPlatformLinkParameters* params, enum ChppLinkErrorCode error) {
    ChppTransportState* t = transport_of(params);
    chppMutexLock(&t->mutex);
    t->lastLinkError = error;
    t->linkSendDone++;
    chppMutexUnlock(&t->mutex);
    chppNotifierSignal(&t->notifier, CHPP_TRANSPORT_SIGNAL_EVENT);  // the link is free again
}

// Returns false only when memory runs out; the new bytes are then not kept and rxLength is
// unchanged.
bool chppRxDataCb(ChppTransportState* transport, const uint8_t* buf, size_t len) {
    if (!buf || len == 0) return true;
    chppMutexLock(&transport->mutex);
    auto* grown = static_cast<uint8_t*>(chppRealloc(transport->rxBytes, transport->rxLength + len, transport->rxLength));
    if (grown) {
        memcpy(grown + transport->rxLength, buf, len);
        transport->rxBytes = grown;
        transport->rxLength += len;
    }
    chppMutexUnlock(&transport->mutex);
    chppNotifierSignal(&transport->notifier, CHPP_TRANSPORT_SIGNAL_EVENT);
    return grown != nullptr;
}

// The whole list passes to the caller, who frees each payload and entry as chppTransportDeinit()
// does.
ChppTxDatagram* chppTransportTakeTxQueue(ChppTransportState* transport) {
    chppMutexLock(&transport->mutex);
    ChppTxDatagram* d = transport->txHead;
    transport->txHead = transport->txTail = nullptr;
    transport->txCount = 0;
    chppMutexUnlock(&transport->mutex);
    return d;
}

size_t chppTransportTakeRx(ChppTransportState* transport, uint8_t* out, size_t capacity) {
    chppMutexLock(&transport->mutex);
    const size_t n = transport->rxLength < capacity ? transport->rxLength : capacity;
    // Oldest bytes first: with 10 held and room for 4, it hands out 4 and moves the other 6 to the
    // front.
    if (n > 0) {
        memcpy(out, transport->rxBytes, n);
        memmove(transport->rxBytes, transport->rxBytes + n, transport->rxLength - n);
        transport->rxLength -= n;
    }
    chppMutexUnlock(&transport->mutex);
    return n;
}

}  // extern "C"
