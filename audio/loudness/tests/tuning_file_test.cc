/*
 * Drives the tuning parser with short text lines and checks which array element each value
 * reaches. Most tests hand a single line straight to the line parser or the number parser; the
 * last one goes through the file reader, which cuts its input into lines first. A refused line
 * must leave the whole structure as it was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "interface/tuning_file.h"

namespace {

using plenivox::Tuning;

void Apply(Tuning& t, const std::string& line) {
    plenivox::ApplyTuningLine(t, line.data(), line.size());
}

// The first letter picks the set, A to D for 0 to 3, and the second the record in it. One Tuning
// serves the whole test, so earlier values stay in place.
TEST(TuningFile, KeysFillTheirRecordsAndRanges) {
    Tuning t;
    Apply(t, "AL,1,2\n");
    EXPECT_EQ(t.sets[0].L[0], 1);
    EXPECT_EQ(t.sets[0].L[1], 2);
    EXPECT_EQ(t.sets[0].L[2], 0);  // missing values leave fields untouched

    Apply(t, "AHX,5,6,7,8");  // third character ignored, surplus value ignored
    EXPECT_EQ(t.sets[0].H[0], 5);
    EXPECT_EQ(t.sets[0].H[2], 7);

    Apply(t, "Sxyz,1,,2, -3,4abc");  // any key starting with S; empty fields skipped
    EXPECT_EQ(t.S[0], 1);
    EXPECT_EQ(t.S[1], 2);
    EXPECT_EQ(t.S[2], -3);
    EXPECT_EQ(t.S[3], 4);

    // For M the third letter is the row, counted from A, so P is row 15, the last one accepted.
    Apply(t, "BMP,9,8");
    EXPECT_EQ(t.sets[1].M[15][0], 9);
    Apply(t, "DF,1");
    EXPECT_EQ(t.sets[3].F[0], 1);

    Apply(t, "CAC,1,2,3");
    EXPECT_EQ(t.sets[2].A[0][6], 1);
    EXPECT_EQ(t.sets[2].A[0][8], 3);
    // This key covers the eight elements 24 to 31. The ninth value is dropped and does not spill
    // into element 32, which belongs to ACU.
    Apply(t, "ACM,1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(t.sets[0].A[1][24], 1);
    EXPECT_EQ(t.sets[0].A[1][31], 8);
    EXPECT_EQ(t.sets[0].A[1][32], 0);
    Apply(t, "ACU,1");
    EXPECT_EQ(t.sets[0].A[1][32], 1);
}

TEST(TuningFile, LinesNamingNoRecordAreRefused) {
    const char* refused[] = {"AMQ,1,2", "AM,1", "EL,1", "A,1",  "AX,1",
                             "AAZ,1",   "",     ",,,",  "#S,1", "aL,1"};
    for (const char* line : refused) {
        Tuning t;
        EXPECT_FALSE(plenivox::ApplyTuningLine(t, line, std::strlen(line))) << line;
        Tuning empty;
        // A fresh object for each line and a comparison of all its bytes catch a stray write to
        // any field.
        EXPECT_EQ(std::memcmp(&t, &empty, sizeof(t)), 0) << line;
    }
}

TEST(TuningFile, ValuesReadLikeAtoiButSaturate) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
            {"  42\n", 42},
            {"-7x", -7},
            {"+3", 3},
            {"abc", 0},
            {"", 0},
            {"2147483647", 2147483647},
            {"-2147483648", -2147483648LL},
            {"99999999999999999999", 2147483647},
            {"-99999999999999999999", -2147483648LL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plenivox::ParseTuningValue(c.text, std::strlen(c.text)), c.value) << c.text;
}

TEST(TuningFile, LongLinesContinueAsTheNextLine) {
    // A line longer than 1022 characters is read in pieces; the second piece starts with "AH".
    std::string text = "AL,1" + std::string(1022 - 4, ' ') + "AH,5\nS,9\n";
    // The padding brings the first piece to exactly 1022 characters, so the cut falls right before
    // AH and the rest parses as a line of its own.
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(f, nullptr);
    Tuning t;
    plenivox::ReadTuningFile(t, f);
    std::fclose(f);
    EXPECT_EQ(t.sets[0].L[0], 1);
    EXPECT_EQ(t.sets[0].H[0], 5);
    EXPECT_EQ(t.S[0], 9);
}

}  // namespace
