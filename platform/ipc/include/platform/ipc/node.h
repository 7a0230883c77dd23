// The two ends of a transaction: a Node is an object of this process that serves transactions;
// a Remote is how a process reaches a node, directly (the in-process carrier) or through a
// socket to the process that owns it.
#pragma once

#include <cstdint>

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace platform::ipc {

struct Message;

// Transaction flag: the caller does not wait for a reply.
constexpr uint32_t kFlagOneway = 0x01;

class Node : public virtual android::RefBase {
public:
    // Serves one transaction. `reply` must hold no references into caller or callee memory
    // once this returns (a received-form message); it is ignored for one-way transactions.
    virtual android::status_t onMessage(uint32_t code, Message&& request, Message* reply,
                                        uint32_t flags) = 0;
};

// Told when the process that owns a remote node goes away.
class DeathObserver : public virtual android::RefBase {
public:
    virtual void onRemoteDied() = 0;
};

class Remote : public virtual android::RefBase {
public:
    // Sends `request` to the node and waits for its reply (unless one-way). A non-zero status
    // is a transport failure or the node's own error; the reply is then empty.
    virtual android::status_t transact(uint32_t code, const Message& request, Message* reply,
                                       uint32_t flags) = 0;
    virtual android::status_t linkToDeath(const android::sp<DeathObserver>& observer) = 0;
    virtual android::status_t unlinkToDeath(const android::sp<DeathObserver>& observer) = 0;
};

// The in-process carrier: a Remote that delivers straight into `node`, transferring request and
// reply as the driver would. Such a remote never dies.
android::sp<Remote> localRemote(const android::sp<Node>& node);

}  // namespace platform::ipc
