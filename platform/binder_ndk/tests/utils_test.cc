// The utility layer's aborts on misuse, the union writer's "can't reach here", the log line of
// a descriptor that fails to close, and binder references.

#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>
#include <platform/log_capture.h>
#include <unistd.h>

#include "ndk_test_service.h"

namespace ndktest {
namespace {

class Plain : public ::ndk::SharedRefBase {};

binder_status_t noTransactions(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// The destruction callback of the race fixture writes another binder into the reference that
// is dropping it, as a second thread could.
::ndk::SpAIBinder* gDropping = nullptr;
AIBinder* gIntruder = nullptr;
void intrude(void*) { *gDropping->getR() = gIntruder; }

// Converting to the member type fails, so the union is left holding no member.
struct Failing {
    operator nt::Scalars() const { throw 1; }
};

using UtilsDeathTest = ::testing::Test;

TEST_F(UtilsDeathTest, ObjectNeverHandedOutAborts) {
    EXPECT_DEATH(delete new Plain, "SharedRefBase: no ref created during lifetime");
}

TEST_F(UtilsDeathTest, ObjectDeletedWhileSharedAborts) {
    EXPECT_DEATH(
        {
            std::shared_ptr<Plain> owner = ::ndk::SharedRefBase::make<Plain>();
            delete owner.get();
        },
        "SharedRefBase: destructed but still able to lock weak_ptr\\. Is this object double-owned\\?");
}

TEST_F(UtilsDeathTest, ReferenceChangedWhileResetAborts) {
    EXPECT_DEATH(
        {
            AIBinder_Class* racing = AIBinder_Class_define("test.Racing", nullptr, intrude, noTransactions);
            AIBinder_Class* quiet = AIBinder_Class_define("test.Quiet", nullptr, nullptr, noTransactions);
            ::ndk::SpAIBinder dropping(AIBinder_new(racing, nullptr));
            ::ndk::SpAIBinder intruder(AIBinder_new(quiet, nullptr));
            gDropping = &dropping;
            gIntruder = intruder.get();
            dropping.set(nullptr);
        },
        "Race detected\\.");
}

TEST_F(UtilsDeathTest, UnionWithoutMemberCannotBeWritten) {
    EXPECT_DEATH(
        {
            nt::Capability::Choice choice;
            try {
                choice.set<nt::Capability::Choice::Tag::scalars>(Failing{});
            } catch (int) {
            }
            ::ndk::ScopedAParcel parcel(AParcel_create());
            choice.writeToParcel(parcel.get());
        },
        "vendor/host/ndktest/Capability\\.cpp:[0-9]+: .*Capability::Choice::writeToParcel.*can't reach here");
}

TEST(ScopedFileDescriptor, FailedCloseIsLogged) {
    const int fd = ::dup(0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::close(fd), 0);
    ::platform::log::Capture capture;
    { ::ndk::ScopedFileDescriptor stale(fd); }
    EXPECT_TRUE(capture.contains("Could not close FD " + std::to_string(fd) + ": Bad file descriptor"));
    // A descriptor that closes says nothing.
    capture.clear();
    { ::ndk::ScopedFileDescriptor fine(::dup(0)); }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(BinderReferences, StrongAndWeakCounts) {
    // Classes live as long as the process.
    static AIBinder_Class* clazz = AIBinder_Class_define("test.Counted", nullptr, nullptr, noTransactions);
    ::ndk::SpAIBinder binder(AIBinder_new(clazz, nullptr));
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
    {
        ::ndk::SpAIBinder copy = binder;
        EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
    }
    ::ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder.get()));
    EXPECT_EQ(weak.promote(), binder);
    EXPECT_FALSE(AIBinder_isRemote(binder.get()));
    EXPECT_EQ(AIBinder_getClass(binder.get()), clazz);
    EXPECT_STREQ(AIBinder_Class_getDescriptor(clazz), "test.Counted");
    binder.set(nullptr);
    EXPECT_EQ(weak.promote().get(), nullptr);  // gone with its last strong reference
}

TEST(BinderReferences, StubBinderLivesWhileReferencedAndIsMadeAgainAfter) {
    auto service = ::ndk::SharedRefBase::make<ShapesService>();
    AIBinder* first = nullptr;
    {
        ::ndk::SpAIBinder b = service->asBinder();
        first = b.get();
        EXPECT_EQ(AIBinder_getUserData(b.get()) != nullptr, true);
    }
    ::ndk::SpAIBinder again = service->asBinder();
    ASSERT_NE(again.get(), nullptr);
    (void)first;  // the first binder is gone; a new one serves the same object
    EXPECT_EQ(nt::IShapes::fromBinder(again), service);
}

}  // namespace
}  // namespace ndktest
