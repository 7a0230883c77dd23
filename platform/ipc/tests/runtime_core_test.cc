// What both interface runtimes build their proxies and parcels on: death links, the one proxy
// per remote, and the padded reads of a parcel's stream.

#include <gtest/gtest.h>
#include <platform/ipc/death_links.h>
#include <platform/ipc/padded_reads.h>
#include <platform/ipc/proxy_table.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace platform::ipc {
namespace {

using android::sp;
using android::wp;

// A remote whose death the test decides; it can refuse to be watched.
class FakeRemote : public Remote {
public:
    android::status_t transact(uint32_t, const Message&, Message*, uint32_t) override {
        return android::INVALID_OPERATION;
    }
    android::status_t linkToDeath(const sp<DeathObserver>& observer) override {
        // The refusal comes before the observer is stored, so a refused watch leaves the list as
        // it was and a test can count the accepted watches by its size.
        if (refusal != android::OK) return refusal;
        observers.push_back(observer);
        return android::OK;
    }
    android::status_t unlinkToDeath(const sp<DeathObserver>& observer) override {
        // Takes out one matching entry at most: an observer linked twice stays linked once.
        auto it = std::find(observers.begin(), observers.end(), observer);
        if (it == observers.end()) return android::NAME_NOT_FOUND;
        observers.erase(it);
        return android::OK;
    }
    void die() {
        // Goes through a copy, because an observer may call unlinkToDeath from its callback and
        // the erase would invalidate the iterators of this loop. The copy also holds a strong
        // reference to each observer until all are told. The list itself isn't emptied, so a
        // second die() tells whoever is still in it.
        std::vector<sp<DeathObserver>> told = observers;
        for (const auto& o : told) o->onRemoteDied();
    }

    // Any status but OK makes linkToDeath fail with that status.
    android::status_t refusal = android::OK;
    std::vector<sp<DeathObserver>> observers;
};

// The shape of a runtime's binder interface, as far as death links need it.
class TestBinder : public virtual android::RefBase {
public:
    class DeathRecipient : public virtual android::RefBase {
    public:
        virtual void binderDied(const wp<TestBinder>& who) = 0;
    };
};

class TestProxy : public TestBinder {
public:
    explicit TestProxy(const sp<FakeRemote>& remote) : remote(remote), links(this, remote.get()) {}
    sp<FakeRemote> remote;
    // Declared after the remote, so it is destroyed first: the remote it was given as a plain
    // pointer is still held while the links go.
    DeathLinks<TestBinder> links;
};

class Recorder : public TestBinder::DeathRecipient {
public:
    Recorder(std::string name, std::vector<std::string>* heard) : name_(std::move(name)), heard_(heard) {}
    void binderDied(const wp<TestBinder>& who) override {
        heard_->push_back(name_);
        // Taken without promoting the weak reference, so it serves to compare addresses and must
        // not be dereferenced.
        who_ = who.unsafe_get();
    }
    TestBinder* who_ = nullptr;

private:
    std::string name_;
    // Not owned. Recorders share one list, which is what shows the order across recipients.
    std::vector<std::string>* heard_;
};

// Only the addresses count, as three distinct cookies; the values are not used.
int cookie1, cookie2, cookie3;

// A proxy of a remote and two recipients that write down what they hear.
class Links : public ::testing::Test {
protected:
    // Member order matters here: the proxy's initializer needs the remote, and the recorders keep
    // the address of the list declared before them.
    sp<FakeRemote> remote = new FakeRemote;
    sp<TestProxy> proxy = new TestProxy(remote);
    std::vector<std::string> heard;
    sp<Recorder> a = new Recorder("a", &heard);
    sp<Recorder> b = new Recorder("b", &heard);
};

TEST_F(Links, EveryLinkIsToldOnceInOrderAndLinksAreRefusedAfterwards) {
    ASSERT_EQ(proxy->links.link(a, &cookie1), android::OK);
    ASSERT_EQ(proxy->links.link(b, &cookie2), android::OK);
    ASSERT_EQ(proxy->links.link(a, &cookie3), android::OK);
    EXPECT_EQ(remote->observers.size(), 1u);  // one watch however many links
    EXPECT_FALSE(proxy->links.dead());

    remote->die();
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(a->who_, static_cast<TestBinder*>(proxy.get()));
    EXPECT_TRUE(proxy->links.dead());
    // The fake remote still lists any observer that has not been unlinked, so this may reach the
    // same watch again; the count must stay at three.
    remote->die();
    EXPECT_EQ(heard.size(), 3u);

    EXPECT_EQ(proxy->links.link(a, &cookie1), android::DEAD_OBJECT);
    // A link made before the death answers DEAD_OBJECT too, not NAME_NOT_FOUND.
    EXPECT_EQ(proxy->links.unlink(a, &cookie1, nullptr), android::DEAD_OBJECT);
}

TEST_F(Links, UnlinkTakesTheNewestLinkOfRecipientAndCookie) {
    ASSERT_EQ(proxy->links.link(a, &cookie1), android::OK);
    ASSERT_EQ(proxy->links.link(b, &cookie1), android::OK);
    ASSERT_EQ(proxy->links.link(a, &cookie2), android::OK);
    ASSERT_EQ(proxy->links.link(a, &cookie1), android::OK);

    wp<TestBinder::DeathRecipient> out;
    EXPECT_EQ(proxy->links.unlink(a, &cookie1, &out), android::OK);
    EXPECT_EQ(out.unsafe_get(), a.get());
    // The second equal link needs an unlink of its own. Of a/1, b/1, a/2, a/1 this leaves b/1 and
    // a/2, hence "b", "a" at the death below.
    EXPECT_EQ(proxy->links.unlink(a, &cookie1, nullptr), android::OK);
    EXPECT_EQ(proxy->links.unlink(a, &cookie1, nullptr), android::NAME_NOT_FOUND);
    // Recipient and cookie must both match: b is linked with the first cookie only, and in the
    // next call the second cookie alone does not find a's link.
    EXPECT_EQ(proxy->links.unlink(b, &cookie2, nullptr), android::NAME_NOT_FOUND);
    EXPECT_EQ(proxy->links.unlink(wp<TestBinder::DeathRecipient>(), &cookie2, nullptr), android::NAME_NOT_FOUND);

    remote->die();
    EXPECT_EQ(heard, (std::vector<std::string>{"b", "a"}));
}

TEST_F(Links, RefusedWatchLinksNothingAndIsAskedAgain) {
    EXPECT_EQ(proxy->links.link(nullptr, &cookie1), android::BAD_VALUE);
    remote->refusal = android::DEAD_OBJECT;
    EXPECT_EQ(proxy->links.link(a, &cookie1), android::DEAD_OBJECT);
    // NAME_NOT_FOUND shows two things: the refused link left no entry, and a refusal with
    // DEAD_OBJECT does not mark the links themselves dead.
    EXPECT_EQ(proxy->links.unlink(a, &cookie1, nullptr), android::NAME_NOT_FOUND);
    remote->refusal = android::OK;
    EXPECT_EQ(proxy->links.link(a, &cookie1), android::OK);
    EXPECT_EQ(remote->observers.size(), 1u);
    remote->die();
    EXPECT_EQ(heard, (std::vector<std::string>{"a"}));
}

TEST_F(Links, ProxyGoneStopsWatchingAndALateDeathTellsNobody) {
    ASSERT_EQ(proxy->links.link(a, &cookie1), android::OK);
    ASSERT_EQ(remote->observers.size(), 1u);
    // This reference keeps the watch alive once the remote has dropped it; without it the late
    // call below could reach a freed object.
    sp<DeathObserver> watch = remote->observers[0];
    proxy.clear();
    EXPECT_TRUE(remote->observers.empty());
    watch->onRemoteDied();  // as a death already on its way when the proxy went
    EXPECT_TRUE(heard.empty());
}

class Counted : public virtual android::RefBase {};

TEST(ProxyTable, OneProxyPerRemoteWhileItLives) {
    ProxyTable<Counted> table;
    sp<Remote> first = new FakeRemote;
    sp<Remote> second = new FakeRemote;
    int made = 0;
    // Counts its runs, so the test can tell a proxy that was reused from one newly made.
    auto make = [&] {
        ++made;
        return sp<Counted>(new Counted);
    };
    sp<Counted> p = table.get(first, make);
    EXPECT_EQ(table.get(first, make), p);
    EXPECT_NE(table.get(second, make), p);
    EXPECT_EQ(made, 2);

    sp<Counted> other = new Counted;
    table.forget(first.get(), other.get());  // not the proxy it holds: kept
    EXPECT_EQ(table.get(first, make), p);
    EXPECT_EQ(made, 2);

    p.clear();
    // The table's entry did not keep the proxy alive: with p cleared, the factory has to run a
    // third time.
    sp<Counted> again = table.get(first, make);  // the old one is gone
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(made, 3);
    table.forget(first.get(), again.get());  // as its destructor does
    // The earlier proxy is still held here, so the fourth run comes from forget() and not from an
    // expired entry.
    table.get(first, make);
    EXPECT_EQ(made, 4);
}

TEST(PaddedReads, TakeConsumesWholeWordsOrNothing) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    const size_t huge = std::numeric_limits<size_t>::max();
    struct Case {
        const char* name;
        size_t pos;
        size_t n;
        bool taken;
        size_t after;
    } cases[] = {
        {"nothing", 8, 0, true, 8},
        {"one byte takes a word", 0, 1, true, 4},
        {"exact fit", 4, 4, true, 8},
        {"padding past the end", 4, 5, false, 4},
        {"position at the end", 8, 1, false, 8},
        {"position past the end", 12, 0, false, 12},
        {"padding overflows", 0, huge, false, 0},
        {"padding overflows by less", 0, huge - 2, false, 0},
    };
    // Sizes round up to four: 5 bytes at position 4 need 8 and would end at 12, past the 8 there
    // are. Rounding the two huge sizes as (n + 3) & ~3 wraps to 0, which would pass for an empty
    // read. An empty read at the very end still gives a non-null pointer, as null means failure.
    for (const Case& c : cases) {
        size_t pos = c.pos;
        const uint8_t* p = takePadded(data, &pos, c.n);
        EXPECT_EQ(p != nullptr, c.taken) << c.name;
        if (p) {
            // The result points into the buffer itself, so it is valid only as long as the
            // vector's storage is.
            EXPECT_EQ(p, data.data() + c.pos) << c.name;
        }
        EXPECT_EQ(pos, c.after) << c.name;
    }
}

TEST(PaddedReads, ScalarsAndWidenedValues) {
    std::vector<uint8_t> data;
    // Each word tests a narrowing: -2 is non-zero and reads as true, 0x1234 keeps its low byte
    // 0x34, and 0x10041 keeps its low 16 bits, 0x41 or 'A'.
    const int32_t words[] = {-2, 0x1234, 0x10041, 0};
    for (int32_t w : words) {
        const auto* b = reinterpret_cast<const uint8_t*>(&w);
        data.insert(data.end(), b, b + sizeof(w));
    }
    const int64_t wide = INT64_C(-5);
    const auto* b = reinterpret_cast<const uint8_t*>(&wide);
    // The stream is now 18 bytes: four whole words, then 2 of the 8 bytes an int64 needs.
    data.insert(data.end(), b, b + 2);  // a cut int64

    size_t pos = 0;
    bool flag = false;
    int8_t byte = 0;
    char16_t ch = 0;
    // Starts at a value other than the one expected, so a read that returned OK without storing
    // anything would be noticed.
    int32_t zero = 1;
    ASSERT_EQ(readWidened(data, &pos, &flag), android::OK);
    EXPECT_TRUE(flag);  // any word but 0
    ASSERT_EQ(readWidened(data, &pos, &byte), android::OK);
    EXPECT_EQ(byte, 0x34);
    ASSERT_EQ(readWidened(data, &pos, &ch), android::OK);
    EXPECT_EQ(ch, u'A');
    ASSERT_EQ(readPadded(data, &pos, &zero), android::OK);
    EXPECT_EQ(zero, 0);
    // A failed read must leave both the output and the position alone, so the 7 survives and the
    // position stays at 16.
    int64_t cut = 7;
    EXPECT_EQ(readPadded(data, &pos, &cut), android::NOT_ENOUGH_DATA);
    EXPECT_EQ(cut, 7);
    EXPECT_EQ(pos, 16u);
    // A widened bool takes a whole word in the stream, so the 2 bytes left are too few for it as
    // well.
    EXPECT_EQ(readWidened(data, &pos, &flag), android::NOT_ENOUGH_DATA);
    EXPECT_EQ(pos, 16u);
}

}  // namespace
}  // namespace platform::ipc
