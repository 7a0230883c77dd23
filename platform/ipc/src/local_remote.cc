// The in-process carrier: direct delivery into a node of this process. Request and reply are
// still transferred, so the callee sees its own copies exactly as across processes.

#include <platform/ipc/message.h>

namespace platform::ipc {
namespace {

class LocalRemote : public Remote {
public:
    explicit LocalRemote(const android::sp<Node>& node) : node_(node) {}

    android::status_t transact(uint32_t code, const Message& request, Message* reply,
                               uint32_t flags) override {
        Message scratch;
        Message* out = (flags & kFlagOneway) || reply == nullptr ? &scratch : reply;
        out->clear();
        android::status_t status = node_->onMessage(code, transfer(request), out, flags);
        if (status != android::OK) out->clear();
        return status;
    }
    android::status_t linkToDeath(const android::sp<DeathObserver>&) override { return android::OK; }
    android::status_t unlinkToDeath(const android::sp<DeathObserver>&) override { return android::OK; }

private:
    android::sp<Node> node_;
};

}  // namespace

android::sp<Remote> localRemote(const android::sp<Node>& node) {
    return android::sp<Remote>(new LocalRemote(node));
}

}  // namespace platform::ipc
