// Splitting and parsing of the output formats of digit and sensor strings.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <string>
#include <vector>

#include "DataSourceFormat.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {
namespace {

// Tests the two steps that turn a custom format into digit settings: the first cuts the text into
// pieces, the second reads one piece into a zero-padding flag and a width. The splitter does not
// judge the pieces, so "%dh%dm" passes it whole and is refused only by the parser. A refused piece
// returns false and leaves exactly one log line.
struct SplitCase {
    std::string format;
    bool ok;
    std::vector<std::string> pieces;
};

TEST(DataSourceFormat, SplitsAtEveryDelimiterWithoutEmptyPieces) {
    // Colon, dot and both kinds of quote separate pieces; letters do not. A text of delimiters
    // alone succeeds with no pieces, and only the empty text is refused.
    const SplitCase cases[] = {
        {"%02d:%02d", true, {"%02d", "%02d"}},
        {"%d.%d", true, {"%d", "%d"}},
        {"\"%d\"", true, {"%d"}},
        {"'%d'", true, {"%d"}},
        {"%d::%d", true, {"%d", "%d"}},
        {"%dh%dm", true, {"%dh%dm"}},
        {":", true, {}},
        {"%d", true, {"%d"}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // Needs to be new for each row, since the splitter adds to the vector and does not clear
        // it.
        std::vector<std::string> out;
        EXPECT_EQ(split_format_string(c.format, out), c.ok) << c.format;
        EXPECT_EQ(out, c.pieces) << c.format;
    }
}

TEST(DataSourceFormat, SplitAppendsToWhatIsThere) {
    std::vector<std::string> out{"kept"};
    ASSERT_TRUE(split_format_string("%d:%3d", out));
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "%d", "%3d"}));
}

// zeroPad and max are compared only for accepted pieces, error only for refused ones.
struct ParseCase {
    std::string piece;
    bool ok;
    bool zeroPad;
    int32_t max;
    const char* error;  // the log line of a refusal
};

TEST(DataSourceFormat, ParsesOneDecimalConversion) {
    // One digit over the limit. Its value would not fit int32 either, so the expected message
    // shows that the length is checked first.
    const std::string longWidth = "%" + std::string(kMaxFormatWidthDigits + 1, '1') + "d";
    // Only the first 0 is the padding flag: "%010d" is padded with width 10, "%0d" padded with
    // width 0. A lone "%" is accepted without a width. Anything after the d is refused at its
    // first letter, so "%2dkm" names k. The widest value taken is 2147483647, the int32 maximum.
    const ParseCase cases[] = {
        {"%d", true, false, 0, nullptr},
        {"%02d", true, true, 2, nullptr},
        {"%3d", true, false, 3, nullptr},
        {"%0d", true, true, 0, nullptr},
        {"%", true, false, 0, nullptr},
        {"%010d", true, true, 10, nullptr},
        {"%x", false, false, 0, "%x is not supported yet"},
        {"%2dkm", false, false, 0, "%k is not supported yet"},
        {"%dh%dm", false, false, 0, "%h is not supported yet"},
        {"02d", false, false, 0, "format string must start with '%'"},
        {"", false, false, 0, "inFormatString is zero length"},
        {"%2147483647d", true, false, 2147483647, nullptr},
        {"%2147483648d", false, false, 0, "format width(2147483648) is out of range"},
        {longWidth, false, false, 0, "format width is longer than 31 digits"},
    };
    for (const auto& c : cases) {
        platform::log::Capture capture;
        DataSourceFormatInfo info;
        info.name = "kept";
        info.start = 7;
        EXPECT_EQ(parse_single_format_string(c.piece, &info), c.ok) << c.piece;
        if (c.ok) {
            EXPECT_EQ(info.zero_pad, c.zeroPad) << c.piece;
            EXPECT_EQ(info.max, c.max) << c.piece;
        } else {
            ASSERT_EQ(capture.lines().size(), 1u) << c.piece;
            const std::string line = capture.lines()[0].message;
            // The text proper follows the first " > "; cutting there keeps the source position out
            // of the comparison.
            EXPECT_EQ(line.substr(line.find(" > ") + 3), c.error) << c.piece;
            EXPECT_EQ(capture.lines()[0].priority, 6);
        }
        // Only the format fields belong to the parser.
        EXPECT_EQ(info.name, "kept");
        EXPECT_EQ(info.start, 7);
    }
}

TEST(DataSourceFormat, LogLinesCarryTheServicePrefix) {
    platform::log::Capture capture;
    DataSourceFormatInfo info;
    ASSERT_FALSE(parse_single_format_string("02d", &info));
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].tag, "displayoffload@2.0-service");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It ends at the colon, which leaves the position within the source file open.
    EXPECT_EQ(capture.lines()[0].message.rfind("[DataSourceFormat.cpp:", 0), 0u);
    EXPECT_NE(capture.lines()[0].message.find("] parse_single_format_string > "), std::string::npos);
}

}  // namespace
}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
