// Fault reports and memory dumps of the chip family: the decoding of each fault type as the
// COMMON 8/1 report a LAL user receives, the dump files in a temporary debug directory, the
// remote dump chunks, and the three device-error callbacks on the simulated chip driver and
// modem.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <platform/gnss_devnode_sim.h>
#include <platform/gnss_sim_chip.h>
#include <platform/gnss_sim_modem.h>

#include "codec/osp_codec.h"
#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "lal/lal_router.h"
#include "lal/lal_state_internal.h"
#include "tests/lal_test_support.h"
#include "util/config_mgr.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_router_calls.h"
#include "util/xport/xport_device.h"
#include "zelmar/zel_fault.h"
#include "zelmar/zel_memdump.h"

namespace gnss_test {
namespace {

namespace sim = platform::gnss;
using Words = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

// Path as the code under test sees it; tests reach the real directory through root.host().
constexpr char kDebugDir[] = "/data/vendor/gps";
constexpr uint16_t kDumpChunk = 509;  // OSP 253/1

// A record of `n` words: word 0 the type, word i base + i.
Words record(uint16_t type, size_t n, uint32_t base) {
    Words w(n);
    w[0] = type;
    for (size_t i = 1; i < n; i++) w[i] = base + static_cast<uint32_t>(i);
    return w;
}

// Copies the closing NUL too, so the record needs text.size() + 1 bytes from `word` on: "abc"
// fills exactly one word, "stack overflow" takes 15 bytes and so reaches into a fourth word.
void put_text(Words& w, size_t word, const std::string& text) {
    memcpy(reinterpret_cast<char*>(w.data() + word), text.c_str(), text.size() + 1);
}

// The bytes keep the host's word order, the same layout the decoder sees when it is handed the
// words directly.
Bytes as_bytes(const Words& w) {
    const auto* p = reinterpret_cast<const uint8_t*>(w.data());
    return Bytes(p, p + w.size() * 4);
}

// The i >> 8 term makes neighbouring 256-byte blocks differ, because i * 7 alone repeats after 256
// bytes. With seed 5, byte 0 is 5 and byte 256 is 5 + 1792 + 1, which is 6 modulo 256. A block
// saved at the wrong offset therefore shows up in a comparison.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// The router up in a child of its own, a recording local user and the log captured.
struct Rig {
    RouterRecorder log;
    // Points at a local of with_router, so it is valid only while the test body runs.
    LocalUser* user = nullptr;

    // The messages of one kind the user has received so far, as their structures.
    template <typename T>
    std::vector<T> received(unsigned proto, uint16_t msgid) const {
        // Queued router work is run first, so a report raised just before the call is already
        // counted. The result covers everything since the user joined, which is why tests compare
        // totals or look at back().
        lal_router_process_pending(false);
        std::vector<T> out;
        for (const auto& m : user->got(proto, msgid)) {
            // A wrong size is recorded as a failure, yet the copy stays within both buffers: a
            // short message leaves zeros at the end of the structure and a long one is cut.
            EXPECT_EQ(m.data.size(), sizeof(T));
            T item;
            memset(&item, 0, sizeof item);
            memcpy(&item, m.data.data(), std::min(m.data.size(), sizeof item));
            out.push_back(item);
        }
        return out;
    }
    std::vector<lal_common_fault_t> reports() const {
        return received<lal_common_fault_t>(LAL_COMMON_PROTO, LAL_COMMON_FAULT_MSGID);
    }
    std::vector<osp_dump_chunk_t> chunks() const { return received<osp_dump_chunk_t>(KAXO_PARSER_OSP, kDumpChunk); }
    // Matches a whole log line exactly, not a part of one.
    bool logged(const std::string& text) const {
        const auto t = log.log_texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    bool logged_prefix(const std::string& prefix) const {
        for (const auto& t : log.log_texts())
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// Runs `body` in a child process, so router, configuration and device state set by one test do not
// reach the next. The recorder exists before the logger and router start, and the local user joins
// only after the router is up. The parent then requires a normal exit with status 0, so a crash in
// the body fails the test too.
void with_router(const VendorRoot& root, const std::function<void(Rig&)>& body) {
    const ChildResult r = run_isolated([&] {
        reset_gnss_state();
        root.mkdirs(kDebugDir);
        Rig rig;
        initialize_lal_logger();
        lal_router_init();
        LocalUser user(0);
        rig.user = &user;
        lal_router_process_pending(false);
        body(rig);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

// Dump files in the debug directory, sorted.
std::vector<std::string> dump_files(const VendorRoot& root) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as one without dumps.
    if (DIR* d = opendir(root.host(kDebugDir).c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order, and callers compare the list with a sorted expectation.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that is missing or cannot be opened gives no bytes, so comparing it with a non-empty
// image fails instead of crashing. This also covers the empty path dump_named returns when it
// finds nothing.
Bytes file_bytes(const std::string& host_path) {
    std::ifstream f(host_path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The file of the debug directory whose name ends with `suffix` and starts with `start`.
std::string dump_named(const VendorRoot& root, const std::string& start, const std::string& suffix) {
    // Takes the first match in sorted order. Digits sort before letters, so with the start
    // "memdump_" a file such as memdump_10_20_30_code_ram.bin is found before its memdump_first_
    // counterpart. The size test keeps the subtraction for the suffix position from wrapping on
    // short names.
    for (const auto& n : dump_files(root))
        if (n.rfind(start, 0) == 0 && n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            return root.host(std::string(kDebugDir) + "/" + n);
    return "";
}

void enable_dumps(bool on) { config_replace_db("mem_dump_enable", on ? "1" : "0", 0); }

// Each case hands one record to zelmar_log_fault and checks both results: the returned location
// and the report that arrives at the local user. Records count upwards from a base, so every
// printed value tells which word it came from: with base 0x2000, 0000201A is word 26.
TEST(ZelmarFault, DecodeKnownAnswersAsTheReportAUserReceives) {
    struct Case {
        const char* name;
        Words words;
        uint32_t size;  // bytes; words.size() * 4 when 0xFFFFFFFF
        // Index of the first word after the fault record, where images would begin, or -1 when
        // nothing was decoded. Type 1 with "abc" uses the type word and one text word, so it gives
        // 2.
        int location;
        uint16_t type;
        // Program counter for the types that carry registers: word 8 for type 0 (0x108), word 7
        // for type 2 (0x2007) and word 14 for type 8 (0x80E). The other types report 0.
        uint32_t address;
        std::string text;
    };
    constexpr uint32_t kAll = 0xFFFFFFFF;
    // The second word only reserves room for the text and its NUL.
    Words sw = {1, 0};
    put_text(sw, 1, "abc");
    Words m7 = record(2, 52, 0x2000);
    // Word 50 is printed as EXCEPTRET and word 51 as SP (0x2033). Bit 4 of the exception return
    // value is clear when the processor stacked floating-point registers: 0xFFFFFFFD has it set,
    // 0xFFFFFFED has it clear. Only the second record is expected to print the S registers.
    m7[50] = 0xFFFFFFFD;
    Words m7fp = m7;
    m7fp[50] = 0xFFFFFFED;
    Words sw8 = record(8, 49, 0x800);
    // Words 1 to 16 hold registers and words 17 to 48 the text. Clearing the text area removes the
    // counting values, so nothing but zeros follows the message.
    for (size_t i = 17; i < 49; i++) sw8[i] = 0;
    put_text(sw8, 17, "stack overflow");
    Words unterminated = {1, 0x64636261, 0x68676665};  // "abcdefgh" up to the record's end
    // Registers are printed by number, not in the order of the record: R0-R3 are words 1 to 4, R12
    // to xPSR words 5 to 8, and R4-R11 words 26 to 33.
    const std::string m7_head =
        "ZEL M7 HARDFAULT. R0-R3 00002001 00002002 00002003 00002004  R4-R7 0000201A 0000201B 0000201C 0000201D "
        " R8-R11 0000201E 0000201F 00002020 00002021  R12,LR,PC,xPSR 00002005 00002006 00002007 00002008 ";
    // S0-S15 come from words 9 to 24 and FPSCR from word 25, while S16-S31 come from words 34 to
    // 49, after R4-R11. Swapping those two groups in the decoder would show here at once.
    const std::string m7_fp =
        " S0-S3 00002009 0000200A 0000200B 0000200C S4-S7 0000200D 0000200E 0000200F 00002010"
        " S8-S11 00002011 00002012 00002013 00002014 S12-S15 00002015 00002016 00002017 00002018"
        " S16-S19 00002022 00002023 00002024 00002025 S20-S23 00002026 00002027 00002028 00002029"
        " S24-S27 0000202A 0000202B 0000202C 0000202D S28-S31 0000202E 0000202F 00002030 00002031 FPSCR 00002019";
    // In the undecoded cases the two numbers in the text are size in bytes and type. With fewer
    // than 4 bytes the type cannot be read and appears as 65535, as in "3:65535". With 36 bytes
    // the type 0 is readable, but only nine of its ten words are there, so the text says "36:0".
    // All of these are reported as fault type 7.
    const Case cases[] = {
        {"type 0", record(0, 10, 0x100), kAll, 10, 0, 0x108,
         "ZEL M0 HARDFAULT.iPSR 00000101 R0 00000102 R1 00000103 R2 00000104 R3 00000105 R12 00000106 LR 00000107 "
         "PC 00000108 xPSR 00000109 ,C"},
        {"type 1 abc", sw, kAll, 2, 1, 0, "ZEL SW FAULT: \"abc\".,C"},
        {"type 1 text to the record's end", unterminated, kAll, 3, 1, 0, "ZEL SW FAULT: \"abcdefgh\".,C"},
        {"type 2 no FP frame", m7, kAll, 52, 2, 0x2007, m7_head + " SP,EXCEPTRET 00002033 FFFFFFFD ,C"},
        {"type 2 FP frame", m7fp, kAll, 52, 2, 0x2007, m7_head + m7_fp + " SP,EXCEPTRET 00002033 FFFFFFED ,C"},
        {"type 3", record(3, 1, 0), kAll, 1, 3, 0, "ZEL FAULT: (UNHANDLED TYPE:3).,C"},
        {"type 4", record(4, 4, 0x9), kAll, 4, 4, 0,
         "ZEL RAM ARB ADDRESS FAULT: \"0x0000000A\". SS2 CHAN REC ID: \"0x0000000B\". SS3 CHAN REC ID: \"0x0000000C\".,C"},
        {"type 5", record(5, 6, 0x50), kAll, 6, 5, 0,
         "ZEL BAAW ADDRESS FAULT: \"0x00000051,0x00000052,0x00000053,0x00000054,0x00000055\".,C"},
        {"type 6", record(6, 12, 0x60), kAll, 12, 6, 0,
         "ZEL WRTT BUS ERROR FAULT: \"0x00000061,0x00000062,0x00000063,0x00000064,0x00000065,0x00000066,0x00000067,"
         "0x00000068,0x00000069,0x0000006A,0x0000006B\".,C"},
        {"type 8", sw8, kAll, 49, 8, 0x80E,
         "ZEL SW FAULT: \"stack overflow\". R0-R3 00000801 00000802 00000803 00000804  R4-R7 00000805 00000806 "
         "00000807 00000808  R8-R11 00000809 0000080A 0000080B 0000080C  R12,PC,xPSR 0000080D 0000080E 0000080F  "
         "W16 00000810 ,C"},
        {"type 12", record(12, 2, 0), kAll, -1, 7, 0, "ZEL FAULT: crash. 8:12 returned from fault data,C"},
        {"size 0", record(0, 10, 0x100), 0, -1, 7, 0, "ZEL FAULT: crash. 0:65535 returned from fault data,C"},
        // Bad input: a record shorter than its type needs is not decoded.
        {"type 2 of 10 words", record(2, 10, 0x2000), kAll, -1, 7, 0, "ZEL FAULT: crash. 40:2 returned from fault data,C"},
        {"type 0 of 9 words", record(0, 10, 0x100), 36, -1, 7, 0, "ZEL FAULT: crash. 36:0 returned from fault data,C"},
        {"part of word 0", record(0, 1, 0), 3, -1, 7, 0, "ZEL FAULT: crash. 3:65535 returned from fault data,C"},
    };
    VendorRoot root;
    with_router(root, [&](Rig& rig) {
        size_t n = 0;
        for (const Case& c : cases) {
            // Exactly the record's bytes on the heap: a read past its size is caught.
            const uint32_t size = c.size == kAll ? static_cast<uint32_t>(c.words.size() * 4) : c.size;
            // The count is rounded up to whole words: 36 bytes copy nine words, 3 bytes copy one
            // and 0 bytes copy none.
            std::vector<uint32_t> heap(c.words.begin(), c.words.begin() + (size + 3) / 4);
            lal_common_fault_t report;
            EXPECT_EQ(zelmar_log_fault("crash", heap.data(), size, &report), c.location) << c.name;
            const auto got = rig.reports();
            // One call must give exactly one report. On a mismatch the assertion leaves the body,
            // since the following checks read back() and would otherwise look at another case's
            // report or at an empty list.
            ASSERT_EQ(got.size(), ++n) << c.name;
            EXPECT_EQ(got.back().address, c.address) << c.name;
            EXPECT_EQ(got.back().fault_type, c.type) << c.name;
            EXPECT_EQ(std::string(got.back().text), c.text) << c.name;
        }
        EXPECT_TRUE(rig.logged(lal_version_text()));
        EXPECT_TRUE(rig.logged(std::string("Commit: ") + lal_source_revision()));
        // The log line carries the text without the ",C" that ends the report.
        EXPECT_TRUE(rig.logged("ZEL SW FAULT: \"abc\"."));

        // No information at all, and a text that fills the report: cut to 1021 plus ",C".
        lal_common_fault_t report;
        // A null pointer counts as no data whatever size comes with it: the text says 0 bytes, not
        // 40.
        EXPECT_EQ(zelmar_log_fault("none", nullptr, 40, &report), -1);
        EXPECT_EQ(std::string(rig.reports().back().text), "ZEL FAULT: none. 0:65535 returned from fault data,C");
        // The text is appended to what the buffer already holds, so it must start empty.
        memset(&report, 0, sizeof report);
        const std::string line(192, 'x');
        // Each line is 196 characters, but the expected text contains no "tail": a call adds at
        // most the first 192. Five calls give 960 characters, and the sixth has room for only 63
        // more, which makes 1023.
        for (int i = 0; i < 6; i++) logtxt_and_buffer(LAL_LOG_DEBUG, &report, "%s", (line + "tail").c_str());
        EXPECT_EQ(strlen(report.text), 1023u);
        // Finishing also delivers the report, so the next reports() call already includes it. The
        // last two x characters give way to ",C", and the length stays 1023.
        zel_finish_report(&report);
        EXPECT_EQ(std::string(rig.reports().back().text), std::string(1021, 'x') + ",C");
    });
}

// Covers the naming and cleanup helpers directly. No router is needed, so the body runs in a plain
// isolated child.
TEST(ZelmarFault, DumpFileNamesAndCleanupKeepTheFirstSet) {
    VendorRoot root;
    root.mkdirs(kDebugDir);
    const ChildResult r = run_isolated([&] {
        reset_gnss_state();
        char prefix[ZEL_PREFIX_SIZE];
        // The last argument decides the name: 0 marks the first set with "first", while 3 gives
        // the time alone.
        get_date_str("memdump", prefix, 0);
        // The tens digit of the seconds may be 6, because a broken-down time can hold a leap
        // second.
        EXPECT_TRUE(std::regex_match(prefix, std::regex("memdump_first_[0-2][0-9]_[0-5][0-9]_[0-6][0-9]_"))) << prefix;
        get_date_str("memdump", prefix, 3);
        EXPECT_TRUE(std::regex_match(prefix, std::regex("memdump_[0-2][0-9]_[0-5][0-9]_[0-6][0-9]_"))) << prefix;

        for (const char* name : {"memdump_first_01_02_03_code_ram.bin", "memdump_04_05_06_code_ram.bin",
                                 "memdump_04_05_06_memdumpfault.bin", "memdump_first_notes.txt", "rawbinlog.out",
                                 "other.bin"})
            root.write(std::string(kDebugDir) + "/" + name, "x");
        // The result counts the matching .bin files found, including those that are kept. Here it
        // is 3, although only the two memdump_04_05_06_ files are deleted; the text file and the
        // names with another start are neither counted nor touched.
        EXPECT_EQ(remove_old_memdump_files("memdump"), 3);
        EXPECT_EQ(dump_files(root), (std::vector<std::string>{"memdump_first_01_02_03_code_ram.bin",
                                                              "memdump_first_notes.txt", "other.bin", "rawbinlog.out"}));
        // Only the kept first-set file is left to count, so a second pass returns 1 and not 0.
        EXPECT_EQ(remove_old_memdump_files("memdump"), 1);

        // The settings: either key enables dumps; a debug directory outside /data/vendor/ is
        // not taken, the files stay in the default one.
        EXPECT_FALSE(memdump_enabled());
        config_replace_db("debug_enable", "1", 0);
        EXPECT_TRUE(memdump_enabled());
        config_replace_db("debug_enable", "0", 0);
        enable_dumps(true);
        EXPECT_TRUE(memdump_enabled());
        // The value starts with the permitted directory, but its ".." parts lead to /etc, so
        // comparing the start of the string would not be enough to reject it.
        config_replace_db("debug_dir", "/data/vendor/../../etc", 0);
        save_memdump("memdump_first_00_00_00_", "dsp_ram", "abcd", 4, false);
        EXPECT_EQ(file_bytes(root.host("/data/vendor/gps/memdump_first_00_00_00_dsp_ram.bin")), (Bytes{'a', 'b', 'c', 'd'}));
        // A name too long for the path is refused, never cut.
        const std::string long_prefix(300, 'p');
        EXPECT_EQ(get_ram_file(long_prefix.c_str(), "code_ram"), nullptr);
    });
    EXPECT_EQ(r.status, 0);
}

// Covers the step after decoding: with the location from zelmar_log_fault, zelmar_save_ram_dumps
// reads the image sizes that follow the record, finds the layout that fits the total size and
// writes one file per image.
TEST(ZelmarFault, ImagesFollowingTheFaultInformation) {
    VendorRoot root;
    with_router(root, [&](Rig& rig) {
        enable_dumps(true);
        const char* prefix = "memdump_first_00_00_00_";
        // Type 1 "abc" (images location 2), then the sizes and the images.
        auto info = [](const Words& sizes, const std::vector<Bytes>& images, size_t trailing_words) {
            // Builds two words of fault record, then the sizes, then the images back to back, then
            // filler.
            Words w = {1, 0};
            put_text(w, 1, "abc");
            w.insert(w.end(), sizes.begin(), sizes.end());
            for (const Bytes& b : images) {
                // Image lengths must be multiples of 4, otherwise the copy below would write past
                // the rounded-down vector.
                Words iw(b.size() / 4);
                memcpy(iw.data(), b.data(), b.size());
                w.insert(w.end(), iw.begin(), iw.end());
            }
            w.resize(w.size() + trailing_words, 0xEEEEEEEE);
            return w;
        };
        // These lengths are the corrected sizes: 0x200000 stands for 0x20000 bytes of code, and
        // 0x20000000 for 0x30000 bytes of data on chip type 17 but 0x25000 on type 12.
        const Bytes code = pattern(0x20000, 0x11), data = pattern(0x30000, 0x22), data12 = pattern(0x25000, 0x33);
        const Bytes a = pattern(64, 1), b = pattern(32, 2), c = pattern(16, 3), d = pattern(8, 4);
        struct Case {
            const char* name;
            int chip_type;
            Words words;
            std::vector<std::pair<const char*, Bytes>> files;  // besides the report
            const char* logged;
        };
        // Worked sizes: four images need 8 + 16 + 120 = 144 bytes, and the short case has only 8 +
        // 16 + 96 = 120. In the wrapping case 0xFFFFFFFC + 8 is 4 in 32 bits, and with the 16
        // bytes before the images that makes 20, exactly the size of the record; a sum kept in 32
        // bits would accept it. The last case ends at the fault record, so there are no sizes to
        // read.
        const Case cases[] = {
            // Sizes 0x200000 and 0x20000000 are corrected for the chip type.
            {"corrected two", 17, info({0x200000, 0x20000000}, {code, data}, 0), {{"code_ram", code}, {"data_ram", data}}, nullptr},
            {"corrected two, type 12", 12, info({0x200000, 0x20000000}, {code, data12}, 0),
             {{"code_ram", code}, {"data_ram", data12}}, nullptr},
            {"four", 17, info({64, 32, 16, 8}, {a, b, c, d}, 0),
             {{"code_ram", a}, {"data_ram", b}, {"dsp_ram", c}, {"mp_ant1_ram", d}}, nullptr},
            {"four and trailing words", 17, info({64, 32, 16, 8}, {a, b, c, d}, 3),
             {{"code_ram", a}, {"data_ram", b}, {"dsp_ram", c}, {"mp_ant1_ram", d}}, nullptr},
            {"short of the sizes", 17, info({64, 32, 16, 8}, {a, b}, 0), {},
             "ZEL FAULT: unknown data following generic fault info (fault_info_images_location 2 size0 64 size1 32 "
             "fault_info_size 120)"},
            // Bad input: sizes whose 32-bit sum wraps onto the information size match nothing.
            {"wrapping sizes", 17, info({0xFFFFFFFC, 8, 0}, {}, 0), {},
             "ZEL FAULT: unknown data following generic fault info (fault_info_images_location 2 size0 4294967292 "
             "size1 8 fault_info_size 20)"},
            {"sizes past the end", 17, info({}, {}, 0), {}, nullptr},
        };
        for (const Case& k : cases) {
            // All cases share one prefix and the file list is compared exactly, so leftovers of
            // the previous case must go first.
            for (const auto& n : dump_files(root)) unlink(root.host(std::string(kDebugDir) + "/" + n).c_str());
            // The size correction depends on the chip type, so it must be set before the dumps are
            // saved.
            lal_Get_Device_Opstate()->chip_type = static_cast<uint8_t>(k.chip_type);
            std::vector<uint32_t> heap = k.words;
            lal_common_fault_t report;
            const int location = zelmar_log_fault("crash", heap.data(), static_cast<uint32_t>(heap.size() * 4), &report);
            ASSERT_EQ(location, 2) << k.name;
            zelmar_save_ram_dumps(prefix, heap.data(), static_cast<uint32_t>(heap.size() * 4), location, &report, false);
            std::vector<std::string> expected;
            // The report file is written whenever data follows the fault record, even if no image
            // layout matches. With nothing after the record, no file appears at all.
            if (location < static_cast<int>(heap.size())) expected.push_back(std::string(prefix) + "memdumpfault.bin");
            for (const auto& f : k.files) expected.push_back(std::string(prefix) + f.first + ".bin");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(dump_files(root), expected) << k.name;
            for (const auto& f : k.files) {
                const Bytes saved = file_bytes(root.host(std::string(kDebugDir) + "/" + prefix + f.first + ".bin"));
                EXPECT_TRUE(saved == f.second) << k.name << " " << f.first;
            }
            if (location < static_cast<int>(heap.size())) {
                const Bytes saved = file_bytes(root.host(std::string(kDebugDir) + "/" + prefix + "memdumpfault.bin"));
                ASSERT_EQ(saved.size(), sizeof report) << k.name;
                // The file is the report structure itself, byte for byte, not its text.
                EXPECT_EQ(memcmp(saved.data(), &report, sizeof report), 0) << k.name;
            }
            if (k.logged) {
                EXPECT_TRUE(rig.logged(k.logged)) << k.name;
            }
        }
        // DSP images off: the four-image layout no longer matches and only two are saved.
        config_replace_db("ChipCfg_DspMemdumpEnable", "0", 0);
        for (const auto& n : dump_files(root)) unlink(root.host(std::string(kDebugDir) + "/" + n).c_str());
        Words four = info({64, 32, 16, 8}, {a, b, c, d}, 0);
        lal_common_fault_t report;
        zelmar_save_ram_dumps(prefix, four.data(), static_cast<uint32_t>(four.size() * 4), 2, &report, false);
        // Two images and the report file.
        EXPECT_EQ(dump_files(root).size(), 3u);
        // With only two sizes read, the images start at word 4, after two record words and two
        // size words. The saved code image therefore begins with the words 16 and 8, which the
        // four-image layout would read as the third and fourth sizes.
        const auto* from_word4 = reinterpret_cast<const uint8_t*>(four.data() + 4);
        EXPECT_EQ(file_bytes(dump_named(root, prefix, "code_ram.bin")), Bytes(from_word4, from_word4 + 64));
    });
}

// With dump files disabled, the remote flag alone decides whether an image leaves as stream
// chunks. The body checks the flag itself first, then the split, then the name limit.
TEST(ZelmarFault, DumpsOffAndRemoteFlagOnStreamChunks) {
    VendorRoot root;
    with_router(root, [&](Rig& rig) {
        // The remote logging connection sets and clears the flag through the library's router
        // calls (the recorder stands aside meanwhile).
        const lal_router_calls_t* recorder = lal_router_calls_set(nullptr);
        EXPECT_FALSE(zelmar_remote_memdump_enabled());
        lal_router_calls()->remote_memdump(1);
        EXPECT_TRUE(zelmar_remote_memdump_enabled());
        lal_router_calls()->remote_memdump(0);
        EXPECT_FALSE(zelmar_remote_memdump_enabled());
        lal_router_calls_set(recorder);
        // Another non-zero value turns the flag on as well, and the call answers 1 rather than the
        // 3 it was given.
        EXPECT_EQ(zelmar_remote_memdump_enable(3), 1);
        EXPECT_TRUE(zelmar_remote_memdump_enabled());

        const Bytes image = pattern(5000, 9);
        save_memdump("memdump_first_10_20_30_", "data_ram", image.data(), 5000, true);
        const auto chunks = rig.chunks();
        ASSERT_EQ(chunks.size(), 3u);
        // 5000 bytes split into two full chunks of 2048 and a rest of 904. Each chunk repeats the
        // full image length, so a receiver can tell when it has everything.
        const uint16_t lengths[3] = {2048, 2048, 904};
        Bytes joined;
        for (size_t i = 0; i < 3; i++) {
            EXPECT_STREQ(chunks[i].image_name, "memdump_first_10_20_30_data_ram");
            EXPECT_EQ(chunks[i].total_length, 5000u);
            EXPECT_EQ(chunks[i].chunk_length, lengths[i]);
            joined.insert(joined.end(), chunks[i].data, chunks[i].data + chunks[i].chunk_length);
        }
        EXPECT_EQ(joined, image);
        // The data field has a fixed size, so the unused part of the last chunk must be zero and
        // not leftovers of the chunk before.
        EXPECT_TRUE(std::all_of(chunks[2].data + 904, chunks[2].data + 2048, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(dump_files(root).empty());

        // The name is cut to 63 characters; without the flag nothing is streamed or written.
        const std::string long_prefix(80, 'p');
        save_memdump(long_prefix.c_str(), "code_ram", image.data(), 10, true);
        // The prefix alone fills the limit, so the image name "code_ram" is lost entirely.
        EXPECT_EQ(std::string(rig.chunks().back().image_name), std::string(63, 'p'));
        save_memdump("memdump_", "code_ram", image.data(), 10, false);
        // Three chunks of the first image and one of the long name; the call with the last
        // argument false adds none, although the remote flag is still set.
        EXPECT_EQ(rig.chunks().size(), 4u);
        EXPECT_TRUE(dump_files(root).empty());
    });
}

// The chip driver as the device connection (kind 2) for chip type `type`.
void open_driver_port(int type) {
    // Edits the shared host configuration in place, so the fields must be set before the port is
    // opened. A failed assertion leaves only this helper, and the calling test goes on.
    lal_device_config_t& dev = lal_get_host_config()->device_cfg;
    dev.type = type;
    dev.data_port.type = LAL_PORT_SHMIPC;
    dev.data_port.port.shmipc.device = "/dev/gnss_zeldrv";
    ASSERT_TRUE(lal_open_device_port());
}

// The small chip gives its fault as one block of ten words. Its decoder differs from
// zelmar_log_fault in the text: software faults appear without quotes, and the register line has a
// space after "HARDFAULT.".
TEST(ZelmarFault, SmallChipBlockOfFortyWords) {
    VendorRoot root;
    with_router(root, [&](Rig& rig) {
        sim::SimChipDriver driver;
        open_driver_port(4);
        Words sw(10, 0);
        sw[0] = 1;
        put_text(sw, 1, "boot assert");
        driver.set_fault(as_bytes(sw));
        T003_T004_device_error("crash");
        Words hard = record(0, 10, 0x300);
        hard[0] = 0;
        driver.set_fault(as_bytes(hard));
        T003_T004_device_error("crash");
        // Both errors are raised before the reports are read, so their order is checked as well.
        auto got = rig.reports();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].fault_type, 1);
        EXPECT_EQ(got[0].address, 0u);
        EXPECT_STREQ(got[0].text, "ZEL SW FAULT: boot assert.,C");
        EXPECT_EQ(got[1].fault_type, 0);
        EXPECT_EQ(got[1].address, 0x308u);
        EXPECT_STREQ(got[1].text,
                     "ZEL M0 HARDFAULT. iPSR 00000301 R0 00000302 R1 00000303 R2 00000304 R3 00000305 R12 00000306 "
                     "LR 00000307 PC 00000308 xPSR 00000309,C");
        // The block is ten words long; the 40 in this line is its size in bytes.
        EXPECT_TRUE(rig.logged("ZEL critical fault : 40 words available."));

        // A 36-byte text without its NUL stays inside the block.
        Words full(10, 0x41414141);
        driver.set_fault(as_bytes(full));
        T003_T004_device_error("crash");
        EXPECT_EQ(std::string(rig.reports().back().text), "ZEL SW FAULT: " + std::string(36, 'A') + ".,C");

        // A failed read: logged, no report.
        driver.script_ioctl(ZELDRV_IOCTL_READ_FAULT, -EIO);
        T003_T004_device_error("crash");
        // Still the two decoded faults and the block full of text.
        EXPECT_EQ(rig.reports().size(), 3u);
        EXPECT_TRUE(rig.logged("ZEL critical fault : No fault info avalible."));
        EXPECT_TRUE(dump_files(root).empty());

        // With debug output on, the shared RAM images at chip offset 0 are saved first.
        config_replace_db("debug_enable", "1", 0);
        // The shared memory starts with three 32-bit sizes, 12 bytes in all, and the images follow
        // without gaps: code at 12, data at 12 + 0x38000 and dsp at 12 + 0x40000, since 0x38000 +
        // 0x8000 is 0x40000.
        const uint32_t sizes[3] = {0x38000, 0x8000, 0x70000};
        const Bytes code = pattern(0x38000, 1), data = pattern(0x8000, 2), dsp = pattern(0x70000, 3);
        driver.memory().write(0, reinterpret_cast<const uint8_t*>(sizes), sizeof sizes);
        driver.memory().write(12, code.data(), code.size());
        driver.memory().write(12 + 0x38000, data.data(), data.size());
        driver.memory().write(12 + 0x40000, dsp.data(), dsp.size());
        driver.set_fault(as_bytes(sw));
        T003_T004_device_error("crash");
        // Three images only; this path writes no report file beside them.
        EXPECT_EQ(dump_files(root).size(), 3u);
        EXPECT_TRUE(file_bytes(dump_named(root, "memdump_first_", "_code_ram.bin")) == code);
        EXPECT_TRUE(file_bytes(dump_named(root, "memdump_first_", "_data_ram.bin")) == data);
        EXPECT_TRUE(file_bytes(dump_named(root, "memdump_first_", "_dsp_ram.bin")) == dsp);
        // With a third size of 0x1000 the sizes are not accepted: they are logged in hexadecimal
        // and no new set is written, so the count below stays at three.
        const uint32_t other[3] = {0x38000, 0x8000, 0x1000};
        driver.memory().write(0, reinterpret_cast<const uint8_t*>(other), sizeof other);
        T003_T004_device_error("crash");
        EXPECT_TRUE(rig.logged("ZEL SW FAULT: sizes:[38000,8000,1000]."));
        EXPECT_EQ(dump_files(root).size(), 3u);
        // The connection is closed while the simulated driver still exists; the driver goes away
        // when the body returns.
        lal_device_disconnect();
    });
}

// Follows zelmar_device_error through repeated faults on one connection: report only, first dump
// set, later sets, fault data found through the firmware information, failed reads and oversized
// data. The steps build on each other's files and reports, so their order matters.
TEST(ZelmarFault, ChipDriverFaultDumpsFirstAndLatestSets) {
    VendorRoot root;
    with_router(root, [&](Rig& rig) {
        sim::SimChipDriver driver;
        open_driver_port(17);
        lal_Get_Device_Opstate()->chip_type = 17;  // not of the J or K series: the DDR image too
        driver.set_mem_size(0x3000);
        const Bytes ddr = pattern(0x3000, 5);
        driver.memory().write(0, ddr.data(), ddr.size());
        Words info = record(0, 10, 0x100);
        const Words images = {64, 32};
        info.insert(info.end(), images.begin(), images.end());
        // Ten record words, two sizes and 24 filler words make 144 bytes. The filler is exactly
        // the 64 + 32 bytes the sizes announce, so the saved images consist of 0xAB bytes.
        info.resize(info.size() + 24, 0xABABABAB);
        driver.set_fault_info(as_bytes(info));
        // The port is the chip driver's, so the slim-SPI lookup gives no context and logs why.
        EXPECT_EQ(slim_spi_get_pcie_ctx(), nullptr);
        EXPECT_TRUE(rig.logged("slim_spi_get_pcie_ctx: incompatible device port type 2"));

        // Dumps off: the report only.
        zelmar_device_error("crash");
        EXPECT_EQ(rig.reports().size(), 1u);
        EXPECT_TRUE(dump_files(root).empty());
        EXPECT_TRUE(rig.logged("ZEL FAULT: unknown data following generic fault info (fault_info_images_location 10 "
                               "fault_info_size 144)"));

        enable_dumps(true);
        zelmar_device_error("crash");
        const std::vector<std::string> suffixes = {"code_ram.bin", "data_ram.bin", "memdumpfault.bin", "system_ram.bin"};
        // Counts the files of a set by the start of their names.
        auto set_of = [&](const std::string& start) {
            const auto names = dump_files(root);
            return std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(start, 0) == 0; });
        };
        // Code, data and report from the fault information, plus the DDR image read through the
        // driver.
        EXPECT_EQ(dump_files(root).size(), 4u);
        EXPECT_EQ(set_of("memdump_first_"), 4);
        EXPECT_TRUE(file_bytes(dump_named(root, "memdump_first_", "system_ram.bin")) == ddr);
        EXPECT_TRUE(file_bytes(dump_named(root, "memdump_first_", "code_ram.bin")) == Bytes(64, 0xAB));
        // Later faults: the first set stays, the newest set replaces the one before.
        root.write(std::string(kDebugDir) + "/memdump_23_59_59_code_ram.bin", "stale");
        zelmar_device_error("crash");
        EXPECT_EQ(set_of("memdump_first_"), 4);
        // If the new set happens to be taken at 23:59:59, it reuses the planted name. The file may
        // then exist, but it must hold dump data and not "stale".
        EXPECT_TRUE(dump_named(root, "memdump_23_59_59_", "code_ram.bin").empty() ||
                    file_bytes(dump_named(root, "memdump_23_59_59_", "code_ram.bin")) == Bytes(64, 0xAB));
        zelmar_device_error("crash");
        // Four files of the first set and four of the newest. Without cleanup, faults in different
        // seconds would add four more each time.
        EXPECT_EQ(dump_files(root).size(), 8u);
        for (const auto& s : suffixes) EXPECT_FALSE(dump_named(root, "memdump_", s).empty()) << s;

        // The fault data the firmware information points at, when the driver copied none.
        Words sw = {1, 0};
        put_text(sw, 1, "abc");
        // This record has no images behind it; only its decoded text is checked below.
        driver.place_fault_data(0x80000, as_bytes(sw));
        zelmar_device_error("crash");
        EXPECT_TRUE(rig.logged("firmware info read. Fault data at 0x80000"));
        EXPECT_STREQ(rig.reports().back().text, "ZEL SW FAULT: \"abc\".,C");

        // Failures give a report without decoded data.
        driver.script_ioctl(ZELDRV_IOCTL_READ_FAULT, -EIO);
        zelmar_device_error("read failed");
        EXPECT_TRUE(rig.logged("Failed on read fault size -1"));
        driver.script_ioctl(ZELDRV_IOCTL_READ_FIRMWARE, -EIO);
        zelmar_device_error("info failed");
        EXPECT_TRUE(rig.logged("Failed on firmware info read from CHIP CONFIG"));
        auto got = rig.reports();
        // The check before size() - 2, which would wrap around on a shorter list.
        ASSERT_GE(got.size(), 2u);
        EXPECT_STREQ(got[got.size() - 2].text, "ZEL FAULT: read failed. 0:65535 returned from fault data,C");
        EXPECT_STREQ(got.back().text, "ZEL FAULT: info failed. 0:65535 returned from fault data,C");
        EXPECT_EQ(got.back().fault_type, 7);

        // Fault information beyond the driver's 4 MiB buffer is cut to it.
        Words big = record(0, 10, 0x100);
        // Two words more than the limit: 4194304 + 8 = 4194312 bytes.
        big.resize(ZEL_FAULT_INFO_MAX / 4 + 2, 0);
        driver.set_fault_info(as_bytes(big));
        zelmar_device_error("big");
        EXPECT_TRUE(rig.logged("zelmar_device_error: fault information of 4194312 bytes cut to 4194304 bytes"));
        // The cut removes only the end, so the type 0 record at the front is still decoded.
        EXPECT_EQ(rig.reports().back().fault_type, 0);
        lal_device_disconnect();
    });
}

// Calls zel_common_dump_ddr directly, without a fault, to check how it reads the image in steps
// and where each step goes: into a file, or to the remote stream.
TEST(ZelmarFault, DdrImageThroughTheChipDriver) {
    VendorRoot root;
    with_router(root, [&](Rig& rig) {
        sim::SimChipDriver driver;
        open_driver_port(17);
        // 0x2100 is 8448 bytes, four steps of 2048 and a last one of 256. Reading a full step at
        // the end would make the file longer than the image.
        const Bytes ddr = pattern(0x2100, 6);  // the last step is shorter than 2048 bytes
        driver.memory().write(0, ddr.data(), ddr.size());
        driver.set_mem_size(0x2100);
        enable_dumps(true);
        zel_common_dump_ddr("memdump_first_01_01_01_");
        EXPECT_TRUE(file_bytes(dump_named(root, "memdump_first_01_01_01_", "system_ram.bin")) == ddr);

        // Dumps off, remote flag on: chunks named "mp_ant1_ram"; a failed step is lost alone.
        enable_dumps(false);
        zelmar_remote_memdump_enable(1);
        driver.set_mem_size(0x1000);
        // Hits the first of the two steps in 0x1000 bytes. The remaining chunk carries bytes 2048
        // to 4095, while its total length still says 0x1000, so a receiver can see that part of
        // the image is missing.
        driver.script_ioctl(ZELDRV_IOCTL_READ_FIRMWARE, -EIO);
        zel_common_dump_ddr("memdump_02_02_02_");
        const auto chunks = rig.chunks();
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_STREQ(chunks[0].image_name, "memdump_02_02_02_mp_ant1_ram");
        EXPECT_EQ(chunks[0].total_length, 0x1000u);
        EXPECT_EQ(Bytes(chunks[0].data, chunks[0].data + 2048), Bytes(ddr.begin() + 2048, ddr.begin() + 4096));
        EXPECT_TRUE(rig.logged("failure reading Zelmar firmware"));

        // No size from the driver: the default 4 MiB.
        enable_dumps(true);
        zelmar_remote_memdump_enable(0);
        driver.set_mem_size(0);
        zel_common_dump_ddr("memdump_03_03_03_");
        EXPECT_TRUE(rig.logged("zel_common_dump_ddr xport_zeldrv_mem_size unsupported; using default DDR image size (4194304)"));
        struct stat st;
        // Also fails when no file was found, since dump_named then returns an empty path and st
        // would stay unset.
        ASSERT_EQ(stat(dump_named(root, "memdump_03_03_03_", "system_ram.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0x400000);
        lal_device_disconnect();
    });
}

// The slim-SPI connection on the simulated modem as the device connection (kind 12).
void open_slim_spi_port() {
    // The simulated modem and SPI device must exist before this is called, because the port is
    // opened at once.
    lal_device_config_t& dev = lal_get_host_config()->device_cfg;
    dev.type = 17;
    dev.data_port.type = LAL_PORT_ZELSLIM;
    dev.data_port.port.zelslim.pcie_device = "/dev/gnss_ipc";
    dev.data_port.port.zelslim.spi_device = "/dev/gnss_slim_spi";
    dev.data_port.port.zelslim.shmipc_device = "/dev/gnss_shmipc";
    ASSERT_TRUE(lal_open_device_port());
}

// The modem's notification reaches the context asynchronously, so a test must wait for the size
// before it calls slim_spi_device_error; otherwise the handler could still see the previous value.
bool fault_size_is(pcie_ctx_t* ctx, int size) {
    return eventually([&] { return pcie_get_fault_size(ctx) == size; });
}

// Drives slim_spi_device_error through the values of the context's fault size: 0 for a watchdog, a
// positive size for fault data, a size beyond the limit and a negative one for nothing pending. It
// ends with the connection gone.
TEST(ZelmarFault, SlimSpiWatchdogAndFaultData) {
    VendorRoot root;
    with_router(root, [&](Rig& rig) {
        sim::SimModem modem;
        sim::SimSpiDevice spi("/dev/gnss_slim_spi");
        EXPECT_EQ(slim_spi_get_pcie_ctx(), nullptr);  // no device connection yet
        open_slim_spi_port();
        pcie_ctx_t* ctx = slim_spi_get_pcie_ctx();
        ASSERT_NE(ctx, nullptr);
        const Bytes ddr_head = pattern(4096, 7), ddr_tail = pattern(4096, 8);
        modem.write_cp_memory(0, ddr_head);
        // The default image is 0x600000 bytes. Marking its first and last 4096 bytes shows that
        // the dump starts at 0 and reaches the end without comparing all 6 MiB.
        modem.write_cp_memory(0x600000 - 4096, ddr_tail);

        // A hardware watchdog (fault size 0): type 9 "HW WD" and the DDR image, dumps disabled.
        modem.notify_fault(0);
        ASSERT_TRUE(fault_size_is(ctx, 0));
        slim_spi_device_error("watchdog");
        auto got = rig.reports();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].fault_type, 9);
        EXPECT_EQ(got[0].address, 0u);
        EXPECT_STREQ(got[0].text, "HW WD");
        EXPECT_TRUE(rig.logged("slim_spi_device_error: HW watchdog"));
        EXPECT_TRUE(rig.logged("slim_spi_dump_ddr xport_zeldrv_mem_size unsupported; using default DDR image size (6291456)"));
        // The watchdog image is written although dump files were never enabled in this test, and
        // it counts as the first set.
        const Bytes ddr = file_bytes(dump_named(root, "memdump_first_", "system_ram.bin"));
        ASSERT_EQ(ddr.size(), 0x600000u);
        EXPECT_TRUE(Bytes(ddr.begin(), ddr.begin() + 4096) == ddr_head);
        EXPECT_TRUE(Bytes(ddr.end() - 4096, ddr.end()) == ddr_tail);

        // Fault data at the CP's fault window, with images, dumps enabled.
        enable_dumps(true);
        // Two record words, four sizes (16, 8, 0, 0) and six data words make 48 bytes. The first
        // four data words are the code image and the last two the data image; the two zero sizes
        // announce nothing more.
        Words info = {1, 0, 16, 8, 0, 0, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
        put_text(info, 1, "abc");
        modem.write_cp_memory(PCIE_SHARED_WINDOW, as_bytes(info));
        modem.notify_fault(static_cast<int32_t>(info.size() * 4));
        ASSERT_TRUE(fault_size_is(ctx, 48));
        slim_spi_device_error("fault");
        EXPECT_STREQ(rig.reports().back().text, "ZEL SW FAULT: \"abc\".,C");
        // The first set holds no code, data or report file here, so the start "memdump_" finds the
        // files of this second fault.
        EXPECT_EQ(file_bytes(dump_named(root, "memdump_", "_code_ram.bin")), as_bytes({0x11111111, 0x22222222, 0x33333333, 0x44444444}));
        EXPECT_EQ(file_bytes(dump_named(root, "memdump_", "_data_ram.bin")), as_bytes({0x55555555, 0x66666666}));
        EXPECT_FALSE(dump_named(root, "memdump_", "_memdumpfault.bin").empty());

        // A size the CP reports beyond 4 MiB is cut before anything is allocated or read.
        pthread_mutex_lock(&ctx->device_error_lock);
        // Written directly into the context under its lock, because this tests the limit on the
        // number and needs no data of that size behind it. 4194304 + 4 gives the 4194308 in the
        // log line.
        ctx->fault_size = static_cast<int32_t>(ZEL_FAULT_INFO_MAX + 4);
        pthread_mutex_unlock(&ctx->device_error_lock);
        enable_dumps(false);
        slim_spi_device_error("big");
        EXPECT_TRUE(rig.logged("slim_spi_device_error: fault information of 4194308 bytes cut to 4194304 bytes"));
        // One report each for the watchdog, the fault data and the cut information.
        EXPECT_EQ(rig.reports().size(), 3u);

        // No pending fault, and no context.
        pthread_mutex_lock(&ctx->device_error_lock);
        // A negative size means no fault is pending: the handler logs it and sends no report.
        ctx->fault_size = -1;
        pthread_mutex_unlock(&ctx->device_error_lock);
        slim_spi_device_error("none");
        EXPECT_TRUE(rig.logged("slim_spi_device_error: invalid fault info size -1"));
        lal_device_disconnect();
        // After the disconnect there is no context to read a size from, so the call logs that and
        // returns; `ctx` is not used from here on.
        slim_spi_device_error("gone");
        EXPECT_TRUE(rig.logged("slim_spi_device_error pcie context is NULL"));
        // Neither of the last two calls added a report.
        EXPECT_EQ(rig.reports().size(), 3u);
    });
}

}  // namespace
}  // namespace gnss_test
