// Images in driver memory: page placement, the red/blue swap, sprites, the system icon, and
// client bitmaps that do not hold what they claim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/log_capture.h>
#include <platform/lpd_node.h>

#include "ForegroundImageManager.h"
#include "ImageWriter.h"
#include "SharedBitmap.h"
#include "TestSupport.h"

namespace displayoffload_test {
namespace {

using ::vendor::tiskra_brennimar::displayoffload::implementation::ForegroundImageManager;
using ::vendor::tiskra_brennimar::displayoffload::implementation::ImageWriter;
using ::vendor::tiskra_brennimar::displayoffload::implementation::SharedBitmap;

// Expected values made with this use the writer's own swap, so those tests prove placement; the
// swap itself is pinned by literal values in ClientPointsArriveWithRedAndBlueSwapped.
constexpr uint32_t swapped(uint32_t v) { return ImageWriter::swapRedBlue(v); }

class ImageWriterTest : public ::testing::Test {
protected:
    // root_ is a member, so the simulated node exists before the open here and outlives the close
    // in TearDown.
    void SetUp() override { fd_ = lpd_open(LPD_NODE_PATH, O_RDWR); ASSERT_GE(fd_, 0); }
    void TearDown() override { lpd_close(fd_); }
    VendorRoot root_;
    int fd_ = -1;
};

// A fill returns the offset for the next image, its own plus the size rounded up to 4096: 4097
// bytes at 8192 take two pages and give 16384.
TEST_F(ImageWriterTest, FillColorRoundsEachImageUpToWholePages) {
    struct Case { int size; int next; };
    for (Case c : {Case{100, 4096}, Case{4096, 4096}, Case{4097, 8192}, Case{3, 4096}}) {
        // Clears the previous case's points. The 3-byte case expects point 0 to be 0 and would
        // otherwise find the colour of the 4097-byte case there.
        root_.lpd().reset();
        EXPECT_EQ(ImageWriter::fillColor(fd_, 8192, c.size, 1, 2, 3, 4), 8192 + c.next) << c.size;
        // One point more than the image holds is read, so the last check sees the point just past
        // it. For size 100 that is point 25, after points 0 to 24.
        std::vector<uint32_t> points = driverPoints(root_.lpd(), 8192, c.size / 4 + 1);
        for (int k = 0; k < c.size / 4; ++k) ASSERT_EQ(points[k], 0x04010203u) << c.size << " point " << k;
        EXPECT_EQ(points[c.size / 4], 0u) << "only size / 4 points are written";
    }
}

TEST_F(ImageWriterTest, ClientPointsArriveWithRedAndBlueSwapped) {
    // Bytes R G B A = 10 20 30 40 arrive as 30 20 10 40.
    V2_0::BitmapDrawable drawable = makeDrawable(5, makeBitmap(2, 1, {0x40302010u, 0xFF0000AAu}));
    // The expected bytes are written out by hand. The second point, 0xFF0000AA, lies in memory as
    // AA 00 00 FF and arrives as 00 00 AA FF. Eight bytes still take a whole page, hence 4096.
    EXPECT_EQ(ImageWriter::fillBitmap(fd_, 0, 8, drawable), 4096);
    EXPECT_EQ(root_.lpd().memory(0, 8), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40, 0x00, 0x00, 0xAA, 0xFF}));

    const uint32_t raw[2] = {0x40302010u, 0x11223344u};
    // Raw points take the same swap: in 0x11223344 bytes 0 and 2 change places and the other two
    // stay, giving 0x11443322.
    EXPECT_EQ(ImageWriter::fillRawData(fd_, 4096, 8, raw), 8192);
    EXPECT_EQ(driverPoints(root_.lpd(), 4096, 2), (std::vector<uint32_t>{0x40102030u, 0x11443322u}));
}

TEST_F(ImageWriterTest, SpritesAreCutFromTheSheetOnePagePerSprite) {
    // A 40 x 10 sheet of four glyphs: sprite i is columns 10 i .. 10 i + 9.
    const std::vector<uint32_t> sheetPoints = countingPoints(40, 10);
    V2_0::GlyphSpritesResource sheet{};
    sheet.id = 9;
    sheet.glyphCodes = {'0', '1', '2', '3'};
    sheet.bitmap = makeBitmap(40, 10, sheetPoints);
    // The size passed is that of the whole sheet, 1600 bytes, or 400 for each of four sprites.
    // Each sprite still starts a page of its own, so the offset moves by four pages and not by the
    // one page 1600 bytes would fill.
    EXPECT_EQ(ImageWriter::fillSpritesBitmap(fd_, 4096, 40 * 10 * 4, 4, sheet), 4096 + 4 * 4096);
    for (int i = 0; i < 4; ++i) {
        std::vector<uint32_t> sprite = driverPoints(root_.lpd(), 4096 + 4096 * i, 100);
        // Point k of a sprite is row k / 10, column k % 10. For i = 2, k = 13 the sheet index is 1
        // * 40 + 20 + 3 = 63.
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(sprite[k], swapped(sheetPoints[(k / 10) * 40 + 10 * i + k % 10])) << i << "," << k;
    }
}

TEST_F(ImageWriterTest, FailedMappingLeavesTheOffsetForTheNextImage) {
    // The failure set here covers both fills below: each must hand back the offset it was given,
    // 4096 and then 0, so no gap is left in driver memory.
    root_.lpd().fail("mmap", 12);
    platform::log::Capture log;
    EXPECT_EQ(ImageWriter::fillColor(fd_, 4096, 100, 0, 0, 0, 0), 4096);
    EXPECT_TRUE(logged(log.lines(), R"(\[ImageWriter\.cpp:\d+\] fillColor > failed to mmap)"));
    V2_0::GlyphSpritesResource sheet{};
    sheet.glyphCodes = {1};
    sheet.bitmap = makeBitmap(2, 2, countingPoints(2, 2));
    EXPECT_EQ(ImageWriter::fillSpritesBitmap(fd_, 0, 16, 1, sheet), 0);
    EXPECT_TRUE(log.contains("failed to mmap")) << "sprites log the bare text";
}

TEST_F(ImageWriterTest, WritesOutsideTheDriverMemoryAreRefused) {
    // 4097 bytes need two pages and one is left before the end of the memory. A refusal looks like
    // a failed mapping to the caller: the offset comes back unchanged.
    EXPECT_EQ(ImageWriter::fillColor(fd_, LPD_MEMORY_SIZE - 4096, 4097, 1, 1, 1, 1), LPD_MEMORY_SIZE - 4096);
    EXPECT_EQ(ImageWriter::fillColor(fd_, 0, -4, 1, 1, 1, 1), 0);
    EXPECT_EQ(ImageWriter::fillColor(fd_, 100, 4, 1, 1, 1, 1), 100) << "offsets stay page-aligned";
    // 65536 x 65536 x 4 is 2^34, which a 32-bit product would wrap to 0 and pass off as an empty
    // image.
    EXPECT_EQ(ImageWriter::imageBytes(65536, 65536), -1);
    EXPECT_EQ(ImageWriter::imageBytes(UINT32_MAX, UINT32_MAX), -1);
    EXPECT_EQ(ImageWriter::imageBytes(-1, 10), -1);
    EXPECT_EQ(ImageWriter::imageBytes(400, 400), 640000);
}

// Client bitmaps that claim more than their region holds are never read past its end.
TEST_F(ImageWriterTest, BitmapsThatDoNotHoldTheirImageAreNotCopied) {
    struct Case {
        const char* what;
        V2_0::Bitmap bitmap{};
        const char* log;
    };
    V2_0::Bitmap otherKind = makeBitmap(4, 4, countingPoints(4, 4));
    // The size stays true, so the kind name is the one thing wrong with this bitmap.
    otherKind.data = renamedMemory(otherKind.data, "other", otherKind.data.size());
    V2_0::Bitmap noHandle = makeBitmap(4, 4, countingPoints(4, 4));
    noHandle.data = ::android::hardware::hidl_memory();
    V2_0::Bitmap claimsMore = makeBitmap(4, 4, countingPoints(4, 4));
    // The claimed 1048576 bytes cover the 64 the image needs, so the refusal has to come from the
    // real size of the region.
    claimsMore.data = renamedMemory(claimsMore.data, "ashmem", 1 << 20);
    // Each case names the log text of the check that must catch it. With rowBytes 32, 32 x 4 = 128
    // exceeds the 64 bytes held. With rowBytes 8, 8 x 4 = 32 matches the 32-byte region, yet a
    // packed 4 x 4 copy needs 64.
    const Case cases[] = {
        {"name other than ashmem", otherKind, "invalid HIDL memory type for mBitmap"},
        {"no handle", noHandle, "invalid HIDL memory handle for mBitmap"},
        {"rowBytes x height above the size", makeBitmap(4, 4, countingPoints(4, 4), 32),
         "insufficient size for ashmem-backed HIDL memory"},
        {"negative height", makeBitmap(4, -4, countingPoints(4, 4)), "invalid bitmap 4 x -4, rowBytes(16)"},
        {"size above the region", claimsMore, "ashmem region smaller than its size 1048576"},
        // rowBytes undercounts the row: the tightly packed copy would read past the region.
        {"rowBytes below 4 x width", makeBitmap(4, 4, countingPoints(4, 2), 8, 32),
         "bitmap id(1) does not hold 64 bytes"},
    };
    for (const Case& c : cases) {
        root_.lpd().reset();
        // Fills the place with a colour first, so that the zeros expected below show it was
        // cleared and does not keep the earlier image. Unlike a failed mapping, a refused bitmap
        // still takes up its page.
        ImageWriter::fillColor(fd_, 0, 64, 9, 9, 9, 9);
        platform::log::Capture log;
        EXPECT_EQ(ImageWriter::fillBitmap(fd_, 0, 64, makeDrawable(1, c.bitmap)), 4096) << c.what;
        EXPECT_EQ(driverPoints(root_.lpd(), 0, 16), std::vector<uint32_t>(16, 0)) << c.what;
        bool found = false;
        // Compares the end of the message after "> ", which leaves the file, line and function
        // before it free to change.
        for (const auto& line : log.lines()) found |= line.message.ends_with(std::string("> ") + c.log);
        EXPECT_TRUE(found) << c.what;
    }
}

TEST_F(ImageWriterTest, SheetsTooSmallForTheirSpritesAreNotCopied) {
    V2_0::GlyphSpritesResource sheet{};
    sheet.glyphCodes = {1, 2};
    // 4 columns over two codes make sprites of 2 x 2 points, 16 bytes each. A third would start at
    // column 4, while the sheet ends at column 3.
    sheet.bitmap = makeBitmap(4, 2, countingPoints(4, 2));
    // Three sprites of a two-glyph sheet reach past its last column.
    EXPECT_EQ(ImageWriter::fillSpritesBitmap(fd_, 0, 32 * 3 / 2, 3, sheet), 0);
    sheet.glyphCodes = {};
    EXPECT_EQ(ImageWriter::fillSpritesBitmap(fd_, 0, 32, 2, sheet), 0) << "no glyphs: no sprite width";
    EXPECT_EQ(ImageWriter::fillSpritesBitmap(fd_, 0, 32, 0, sheet), 0);
}

class ForegroundTest : public ImageWriterTest {
protected:
    // updateMeta writes through the pointer given to setMeta, so this record must outlive the
    // manager.
    lpd_composer_meta meta_{};
};

TEST_F(ForegroundTest, IconIsDrawnOntoTheCanvasAndAppendedAsTheLastLayer) {
    // Two entries already count as used, so the icon must land at index 2 and raise both counts to
    // 3.
    meta_.layerCount = 2;
    meta_.resourceCount = 2;
    ForegroundImageManager foreground(4, 3);
    foreground.setMeta(&meta_, fd_, 8192);
    foreground.setRotationType(2);
    const std::vector<uint32_t> icon = {0x11u, 0x22u};  // 1 x 2: drawn, only 1 x 1 is a dummy
    foreground.setSystemIcon(makeDrawable(0x10001, makeBitmap(1, 2, icon)), 3, 1);
    foreground.updateMeta();

    std::vector<uint32_t> expected(12, 0);
    // Canvas index is x + y * 4: the icon at (3, 1) covers indexes 7 and 11, the last column of
    // the lower two rows.
    expected[3 + 1 * 4] = swapped(0x11u);
    expected[3 + 2 * 4] = swapped(0x22u);
    EXPECT_EQ(driverPoints(root_.lpd(), 8192, 12), expected);
    // The canvas is 4 x 3 x 4 = 48 bytes. The layer records those 48, while the offset moves on by
    // a full page, 8192 + 4096.
    EXPECT_EQ(foreground.offset(), 12288);
    ASSERT_EQ(meta_.layerCount, 3u);
    EXPECT_EQ(meta_.layers[2].type, 3);
    EXPECT_EQ(meta_.layers[2].width, 4u);
    EXPECT_EQ(meta_.layers[2].height, 3u);
    EXPECT_EQ(meta_.layers[2].size, 48u);
    EXPECT_EQ(meta_.layers[2].offset, 8192u);
    EXPECT_EQ(meta_.layers[2].valid, 1);
    ASSERT_EQ(meta_.resourceCount, 3u);
    EXPECT_EQ(meta_.resources[2].kind, 3);
    EXPECT_EQ(meta_.resources[2].active, 1u);
    EXPECT_EQ(meta_.resources[2].rotation, 2u);
    EXPECT_EQ(meta_.resources[2].slotTypes[0], 3);
}

TEST_F(ForegroundTest, IconsAreClippedToTheCanvasAndDummiesSkipped) {
    ForegroundImageManager foreground(3, 3);
    // At (2, -1) the icon covers columns 2 and 3 and rows -1 and 0. Row -1 and column 3 fall off,
    // which leaves value 3 at canvas index 2. The canvas holds the client's byte order; the
    // swapped form is what reaches the driver.
    foreground.setSystemIcon(makeDrawable(0x10001, makeBitmap(2, 2, {1, 2, 3, 4})), 2, -1);
    std::vector<uint32_t> expected(9, 0);
    expected[2] = 3;  // only the icon's bottom-left point lies on the canvas
    EXPECT_EQ(std::vector<uint32_t>(foreground.canvas(), foreground.canvas() + 9), expected);

    platform::log::Capture log;
    // A dummy icon is not drawn, but setting it still wipes the icon drawn before.
    foreground.setSystemIcon(makeDrawable(0x10001, makeBitmap(1, 1, {7})), 0, 0);
    EXPECT_EQ(std::vector<uint32_t>(foreground.canvas(), foreground.canvas() + 9), std::vector<uint32_t>(9, 0));
    EXPECT_TRUE(logged(log.lines(), R"(\[ForegroundImageManager\.cpp:\d+\] setSystemIcon > skip background bg for system icon becaus its dummy resource)"));

    V2_0::Bitmap otherFormat = makeBitmap(2, 2, {1, 2, 3, 4});
    otherFormat.format = 2;
    foreground.setSystemIcon(makeDrawable(0x10001, otherFormat), 0, 0);
    EXPECT_TRUE(logged(log.lines(), R"(.* setSystemIcon > now only RGBA_8888 supported, format\(2\))"));

    ForegroundImageManager noMeta(2, 2);
    noMeta.updateMeta();
    EXPECT_TRUE(logged(log.lines(), R"(.* updateMeta > meta data is null)"));
}

}  // namespace
}  // namespace displayoffload_test
