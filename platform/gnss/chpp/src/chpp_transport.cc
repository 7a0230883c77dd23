// The transport's work thread and its bookkeeping. Datagrams queue here and bytes from the
// link are kept; framing them into packets is not part of this stand-in yet.
#include <stddef.h>
#include <string.h>

#include "chpp/memory.h"
#include "chpp/transport.h"

namespace {

ChppTransportState* transport_of(ChppPlatformLinkParameters* params) {
    return reinterpret_cast<ChppTransportState*>(reinterpret_cast<uint8_t*>(params) -
                                                 offsetof(ChppTransportState, linkParams));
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
    chppPlatformLinkInit(&transport->linkParams);
}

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
    transport->rxLength = 0;
    chppMutexDeinit(&transport->mutex);
    chppNotifierDeinit(&transport->notifier);
}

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
    for (;;) {
        const uint32_t signal = chppNotifierWait(&transport->notifier);
        if (signal & CHPP_TRANSPORT_SIGNAL_EXIT) break;
        if (signal & CHPP_TRANSPORT_SIGNAL_PLATFORM_MASK)
            chppPlatformLinkDoWork(&transport->linkParams, signal & CHPP_TRANSPORT_SIGNAL_PLATFORM_MASK);
    }
}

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
}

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
    return grown != nullptr;
}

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
    if (n > 0) {
        memcpy(out, transport->rxBytes, n);
        memmove(transport->rxBytes, transport->rxBytes + n, transport->rxLength - n);
        transport->rxLength -= n;
    }
    chppMutexUnlock(&transport->mutex);
    return n;
}

}  // extern "C"
