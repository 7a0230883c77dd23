// Patches embedded in the running program: the default container is the program's own file,
// so the test appends images and info records to a copy of a small program that looks for
// its patch (tests/embedded_patch_probe.cc) and runs the copy.
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/lal_chipcfg.h"
#include "tests/codeload_test_support.h"

namespace gnss_test {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Copies the probe with `appended` at its end, runs the copy for chip `chip` and RFIC id
// `rfic`, and returns the lines it printed.
std::vector<std::string> run_probe(const VendorRoot& root, const std::string& appended, const char* chip,
                                   const char* rfic) {
    const std::string copy = root.path() + "/probe";
    {
        std::ofstream out(copy, std::ios::binary);
        out << read_file(GNSS_EMBEDDED_PATCH_PROBE) << appended;
    }
    chmod(copy.c_str(), 0755);
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 '" + copy + "' " + chip + " " + rfic;
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char line[1 << 16];
    while (fgets(line, sizeof line, p)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(text);
    }
    EXPECT_EQ(pclose(p), 0);
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& start) {
    for (const auto& l : lines)
        if (l.rfind(start, 0) == 0) return true;
    return false;
}

// An image holding a chip configuration block (with a marker) at `offset`.
std::string image_with_block(size_t size, size_t offset) {
    std::string image = test_pattern(size);
    lal_chipcfg_t block = {};
    block.structureSize = LAL_CHIPCFG_SIZE;
    block.GNSS_const_constraint = 0x1234;
    image.replace(offset, LAL_CHIPCFG_SIZE, reinterpret_cast<const char*>(&block), LAL_CHIPCFG_SIZE);
    return image;
}

TEST(EmbeddedPatch, TheRunningProgramFindsItsOwnImageAndRefusesABadRecord) {
    const std::string found = image_with_block(2000, 0x100), other = test_pattern(500).substr(3) + "abc",
                      later = std::string(300, 'L');
    struct Case {
        const char* name;
        std::string appended;
        std::vector<std::string> lines;  // the probe prints a line starting with each
    };
    const Case cases[] = {
        {"its own image",
         // Another chip's image, this chip's, then one of another RFIC that the walk skips.
         other + info_record("T017-500-0-55200001") + found + info_record("T019-2000-100-55200001") + later +
             info_record("T019-300-0-55250001"),
         {"item size=2000 offset=-2384 chipcfg_offset=0x100 address=0x100000", "image " + hex(found),
          "chipcfg from_file=1 constraint=4660"}},
        {"size beyond the file",
         found + info_record("T019-999999999-100-55200001"),
         {"none", "log: Critical Error: Patch size 999999999 reaches past the start of the container",
          "chipcfg from_file=0"}},
        {"chip configuration beyond the image",
         found + info_record("T019-2000-700-55200001"),
         {"item size=2000 offset=-2042 chipcfg_offset=0x700 address=0x100000", "image " + hex(found),
          "log: Critical Error: Chip cfg offset 0x700 lies outside the patch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VendorRoot root;
        const std::vector<std::string> lines = run_probe(root, c.appended, "T019", "55200001");
        for (const std::string& line : c.lines) EXPECT_TRUE(has(lines, line)) << line.substr(0, 120);
    }
}

}  // namespace
}  // namespace gnss_test
