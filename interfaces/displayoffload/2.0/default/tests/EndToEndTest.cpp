// The display stack across processes: a client registers a face with bitmaps in shared
// memory, and the driver receives exactly the records and pixels that face defines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <vendor/tiskra_brennimar/displayoffload/2.0/IDisplayOffload.h>

#include "DisplayStack.h"
#include "ImageWriter.h"
#include "TestSupport.h"

namespace displayoffload_test {
namespace {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::vendor::tiskra_brennimar::displayoffload::implementation::ImageWriter;
using V2_0::Status;
using Numbers = std::vector<uint32_t>;

// The value is the id of a primitive to look up, not a coordinate: the icon's x is bound to id 50,
// which resolves to 2.9.
V2_0::BindableValue bound(uint32_t primitiveId) {
    V2_0::BindableValue b{};
    b.value = primitiveId;
    b.type = static_cast<V2_0::Type>(1);
    return b;
}

class EndToEndTest : public ::testing::Test {
protected:
    // The order of these members matters: the root directory must exist before the processes start
    // in it, and since members are destroyed in reverse, the processes end before it goes.
    VendorRoot root_;
    DisplayStack stack_;
};

TEST_F(EndToEndTest, FaceRegisteredByAClientReachesTheDriver) {
    ASSERT_TRUE(stack_.ok());
    sp<V2_0::IDisplayOffload> service = V2_0::IDisplayOffload::getService("default");
    ASSERT_NE(service, nullptr);
    // Guards the purpose of the test: a local object would pass the calls below without crossing a
    // process boundary.
    ASSERT_TRUE(service->isRemote());

    // A 5 x 5 screen: every screen-sized image takes 100 bytes, rounded to one page.
    const std::vector<uint32_t> background = countingPoints(5, 5);
    const std::vector<uint32_t> icon = {0x40302010u, 0x44332211u};  // 2 x 1
    EXPECT_EQ(service->reset(), Status(0));
    EXPECT_EQ(service->setScreenConfiguration(5, 5), Status(0));
    EXPECT_EQ(service->addBitmapDrawable(makeDrawable(1, makeBitmap(5, 5, background))), Status(0));
    EXPECT_EQ(service->addBitmapDrawable(makeDrawable(0x10001, makeBitmap(2, 1, icon))), Status(0));
    V2_0::Primitive x{};
    x.id = 50;
    x.value.floatVal(2.9f);  // places the icon at column 2
    EXPECT_EQ(service->addPrimitive(x), Status(0));
    V2_0::TranslationGroup iconGroup{};
    iconGroup.id = 0x10002;
    iconGroup.offsetX = bound(50);
    iconGroup.offsetY = bound(51);  // names no primitive: row 0
    EXPECT_EQ(service->addTranslationGroup(iconGroup), Status(0));
    V2_0::TranslationGroup root{};
    root.id = 0x10000;
    root.contents = {0x10002};
    EXPECT_EQ(service->addTranslationGroup(root), Status(0));
    EXPECT_EQ(service->setRootResourceId(0x10000), Status(0));

    // Again more points than the record's 20, this time carried through binder; the last five must
    // be missing from the driver's copy.
    hidl_vec<uint32_t> thresholds(25), values(25);
    hidl_vec<float> nits(25);
    for (uint32_t i = 0; i < 25; ++i) {
        thresholds[i] = 10 * i;
        values[i] = 100 + i;
        nits[i] = 1.5f * static_cast<float>(i);
    }
    EXPECT_EQ(service->setAutoBrightnessConfiguration(true, thresholds, values, nits), Status(0));
    EXPECT_EQ(service->sendCustomCommand({2, 4}), Status(0));

    // The first three come from the curve, which activates at once because nobody controls the
    // display. The last two come from the flush; registering drawables, groups and the root sent
    // nothing.
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{204, 203, 202, 203, 202}));
    const auto curve = lastRecord<lpd_brightness_meta>(root_.lpd(), 204);
    ASSERT_EQ(curve.count, 20u);
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(curve.points[i].brightness, 100 + i);
        EXPECT_EQ(curve.points[i].nits, static_cast<uint32_t>(1.5f * static_cast<float>(i)));
    }
    const auto meta = lastRecord<lpd_composer_meta>(root_.lpd(), 202);
    EXPECT_EQ(meta.enabled, 1u);
    ASSERT_EQ(meta.layerCount, 3u);
    const uint32_t offsets[3] = {0, 4096, 8192};
    // Background, colour layer and icon follow in that order, so entry i has type and kind i + 1.
    // The icon is listed with 100 bytes although its bitmap has two pixels, because it is sent as
    // a full-screen image.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(meta.layers[i].type, i + 1);
        EXPECT_EQ(meta.layers[i].size, 100u);
        EXPECT_EQ(meta.layers[i].offset, offsets[i]);
        EXPECT_EQ(meta.resources[i].kind, i + 1);
    }
    // Mode 0 is LPD_BRIGHTNESS_AUTO: automatic brightness is on and there is also a face to show.
    EXPECT_EQ(lastRecord<lpd_sensor_meta>(root_.lpd(), 203).brightnessMode, 0u);

    std::vector<uint32_t> expectedBackground;
    for (uint32_t v : background) expectedBackground.push_back(ImageWriter::swapRedBlue(v));
    EXPECT_EQ(driverPoints(root_.lpd(), 0, 25), expectedBackground);
    // Nothing in this face draws into the colour layer, so it must arrive as zeros and not as
    // leftover memory.
    EXPECT_EQ(driverPoints(root_.lpd(), 4096, 25), std::vector<uint32_t>(25, 0));
    std::vector<uint32_t> canvas(25, 0);
    // The x value 2.9 is cut to column 2 and y falls back to row 0, so the pixels land at 0 * 5 +
    // 2 and the next index. Red and blue change places on the way: 0x40302010 becomes 0x40102030.
    canvas[2] = 0x40102030u;
    canvas[3] = 0x44112233u;
    EXPECT_EQ(driverPoints(root_.lpd(), 8192, 25), canvas);

    // While the service controls the display a new curve waits for the end of control.
    root_.lpd().reset();
    EXPECT_EQ(service->beginDisplayControl(), Status(0));
    EXPECT_EQ(service->setAutoBrightnessConfiguration(false, {1, 2}, {3, 4}, {5.0f, 6.0f}), Status(0));
    EXPECT_TRUE(ioctlNumbers(root_.lpd()).empty());
    int calls = 0;
    // No sensors are configured, yet the callback must still run with an empty list. The ioctl
    // list checked after control ends has no 205, so the driver was not asked.
    EXPECT_TRUE(service->fetchDataSnapshot([&](const auto& snapshot) {
        ++calls;
        EXPECT_EQ(snapshot.size(), 0u);
    }).isOk());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(service->endDisplayControl().isOk());
    // Ending control sends the held curve and then activates. The layout goes out with 202, not
    // 102, because the service no longer controls the display.
    EXPECT_EQ(ioctlNumbers(root_.lpd()), (Numbers{204, 203, 202}));
    EXPECT_EQ(lastRecord<lpd_brightness_meta>(root_.lpd(), 204).count, 2u);
}

// Returns an empty string while the file does not exist yet, which lets the polling below start
// before the child has created its log.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ServiceProcessTest, ServiceThatCannotRegisterLogsAndStillServes) {
    VendorRoot root;
    // A service-manager path that nothing listens at: registration fails.
    std::ofstream(root.path() + "/dev/hwbinder").put('\n');
    const std::string errors = root.path() + "/service.log";
    const pid_t service = startProcess(DISPLAYOFFLOAD_SERVICE_PATH, errors);
    ASSERT_GT(service, 0);
    // The log lines reach the file through the child's standard error. Polling is needed because
    // the child starts and fails in its own time.
    EXPECT_TRUE(eventually([&] {
        return readFile(errors).find("E/vendor.tiskra_brennimar.displayoffload@2.0-service: could not register "
                                     "displayoffload -32\n") != std::string::npos;
    })) << readFile(errors);
    // Needs no polling: the service logs this line before it tries to register, so it precedes the
    // error already found.
    EXPECT_NE(readFile(errors).find("D/vendor.tiskra_brennimar.displayoffload@2.0-service: Starting\n"),
              std::string::npos);
    // With WNOHANG, waitpid returns 0 while the child is still running; an exited child would give
    // its pid here.
    EXPECT_EQ(::waitpid(service, nullptr, WNOHANG), 0) << "the process joined its pool";
    stopProcess(service);
}

}  // namespace
}  // namespace displayoffload_test
