// The configuration database: line rules, layers, typed reads, MCD and carrier keys, the
// directory rule, serialisation, and the duplicate-key assertion.

#include "tests/gnss_test_support.h"
#include "util/cfgfile.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <string>

namespace {

// The same path serves for writing through the vendor root and for loading, so the two must stay
// identical.
constexpr char kMainFile[] = "/vendor/etc/gnss/gps.cfg";

// One file exercising the line rules; each row of the table below reads one key of it.
constexpr char kMainContent[] =
    "  debug_enable  =  TRUE  \n"
    "# commented=1\n"
    "   #indented_comment=1\n"
    "hash_value=abc#def\n"
    "=starts_with_equals\n"
    "no_equals_line\n"
    "empty_value=\n"
    "x\n"
    "SUPL_HOST=supl.file.test\n"
    "hex_value=0x1F\n"
    "octal_value=010\n"
    "negative_value=-12\n"
    "letters_value=12ab\n"
    "bad_octal=08\n"
    "address_value=0xFFFFFFFF\n"
    "big_value=123456789012\n"
    "bool_one=1\n"
    "bool_false=FALSE\n"
    "bool_two=2\n"
    "bool_word=yes\n"
    "layered=4\n"
    "gnss_data_dir=/data/vendor/gps/\n"
    "debug_dir=/data/vendor/../etc/\n"
    "other_dir=/etc/\n"
    "IsUeInEmergency=SMS\n"
    "csv=1,2,,3,-4\n"
    "port_name=first\n"
    "port_name=second\n"
    "GNSS_CARRIER_CONFIG_BEGIN\n"
    "ENABLE_LPP_CP=1\n"
    "GNSS_CARRIER_ID=3\n"
    "ENABLE_LPP_CP=1\n"
    "GNSS_CARRIER_ID=9\n"
    "SUPL_UT2_SEC=20\n"
    "carrier_word=maybe\n"
    "GNSS_CARRIER_CONFIG_END\n"
    "after_block=1\n";

// Gives each test a reset state with the main file loaded in its own layer. The root and the
// recorder are members, so they exist before SetUp writes the file and starts the logger.
class ConfigDb : public ::testing::Test {
protected:
    void SetUp() override {
        gnss_test::reset_gnss_state();
        initialize_lal_logger();  // lines go to the recorder
        root_.write(kMainFile, kMainContent);
        ASSERT_EQ(config_set_file(kMainFile, CONFIG_MAIN_DB), 1);
    }
    // Resets again so that layers, carrier tables and logger state do not reach the next test.
    void TearDown() override { gnss_test::reset_gnss_state(); }

    // Compares whole log texts, so a trailing newline in an expected message counts: some of the
    // messages checked here end in one and others do not.
    bool logged(const std::string& text) const {
        auto texts = router_.log_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    gnss_test::VendorRoot root_;
    gnss_test::RouterRecorder router_;
};

// Building a std::string from a null pointer is undefined, so null becomes a visible text that
// fails the comparison.
std::string str(const char* s) { return s ? s : "(null)"; }

// Turns each read into text so that strings, integers and presence flags fit one table.
TEST_F(ConfigDb, MainFileRules) {
    struct Case {
        const char* what;
        std::function<std::string()> read;
        std::string expected;
    };
    // Rows that expect a stored value pass a different default, so a silent fallback would show:
    // 010 is read as octal 8 against a default of 0. Rows for rejected values expect the default
    // itself, as with 08, which is no octal number and gives 77. bool_two is read with both
    // defaults to prove that the result follows the default.
    const Case cases[] = {
        {"blanks trimmed, TRUE is 1", [] { return str(config_string("debug_enable", "d")); }, "1"},
        {"FALSE is 0", [] { return std::to_string(config_bool("bool_false", 1)); }, "0"},
        {"# line ignored", [] { return std::to_string(config_key_present("# commented")); }, "0"},
        {"indented # line ignored", [] { return std::to_string(config_key_present("#indented_comment")); }, "0"},
        {"# inside a value kept", [] { return str(config_string("hash_value", "d")); }, "abc#def"},
        {"line starting with = ignored", [] { return std::to_string(config_key_present("")); }, "0"},
        {"line without = ignored", [] { return std::to_string(config_key_present("no_equals_line")); }, "0"},
        {"one-character line ignored", [] { return std::to_string(config_key_present("x")); }, "0"},
        {"key= stores an empty value", [] { return "[" + str(config_string("empty_value", "d")) + "]"; }, "[]"},
        {"MCD key kept as written", [] { return str(config_string("SUPL_HOST", "d")); }, "supl.file.test"},
        {"...and not translated", [] { return str(config_string("Agnss_ServerAddress", "d")); }, "d"},
        {"hexadecimal", [] { return std::to_string(config_int("hex_value", 0)); }, "31"},
        {"octal", [] { return std::to_string(config_int("octal_value", 0)); }, "8"},
        {"negative", [] { return std::to_string(config_int("negative_value", 0)); }, "-12"},
        {"letters give the default", [] { return std::to_string(config_int("letters_value", 77)); }, "77"},
        {"bad octal gives the default", [] { return std::to_string(config_int("bad_octal", 77)); }, "77"},
        {"unsigned 32-bit wraps", [] { return std::to_string(static_cast<uint32_t>(config_int("address_value", 0))); },
         "4294967295"},
        {"int64", [] { return std::to_string(config_int64("big_value", 0)); }, "123456789012"},
        {"absent int", [] { return std::to_string(config_int("nothing", 5)); }, "5"},
        {"bool 1", [] { return std::to_string(config_bool("bool_one", 0)); }, "1"},
        {"bool 2 gives the default 1", [] { return std::to_string(config_bool("bool_two", 1)); }, "1"},
        {"bool 2 gives the default 0", [] { return std::to_string(config_bool("bool_two", 0)); }, "0"},
        {"bool word gives false", [] { return std::to_string(config_bool("bool_word", 1)); }, "0"},
        {"data dir under /data/vendor taken", [] { return str(config_string("gnss_data_dir", "d")); },
         "/data/vendor/gps/"},
        {"debug dir with .. refused", [] { return str(config_string("debug_dir", "d")); }, "d"},
        {"...but readable by occurrence", [] { return str(config_string_iteration("debug_dir", 0, "d")); },
         "/data/vendor/../etc/"},
        {"other keys have no directory rule", [] { return str(config_string("other_dir", "d")); }, "/etc/"},
        {"second occurrence", [] { return str(config_string_iteration("port_name", 1, "d")); }, "second"},
        {"no third occurrence", [] { return std::to_string(config_key_present_iteration("port_name", 2)); }, "0"},
        {"duplicate: string gives the first", [] { return str(config_string("port_name", "d")); }, "first"},
        {"carrier line kept out of the main layer", [] { return std::to_string(config_key_present("ENABLE_LPP_CP")); },
         "0"},
        {"line after the block", [] { return std::to_string(config_int("after_block", 0)); }, "1"},
        {"per-layer read", [] { return std::to_string(config_int_in_db("hex_value", 0, CONFIG_MAIN_DB)); }, "31"},
        {"per-layer read, other layer", [] { return std::to_string(config_int_in_db("hex_value", 9, 2)); }, "9"},
    };
    // The reads run here, not when the table is built, and the checks on logged warnings below
    // rely on letters_value and bool_two having been read.
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.what;

    EXPECT_TRUE(logged("Converting MCD Key SUPL_HOST to Local Key Agnss_ServerAddress"));
    EXPECT_TRUE(logged("Unable to Parse Key letters_value using retrived Value 12ab into an int, Please double "
                       "check your Configuration!!!\n"));
    EXPECT_TRUE(logged("Key bool_two using retrived Value 2 which doesn't translate into a bool value, Please double "
                       "check your Configuration!!!\n"));
}

TEST_F(ConfigDb, EmergencySmsBecomesItsStartTime) {
    // Whole seconds, to match the stored time. The file was loaded in SetUp, just before this
    // moment, and the string update comes just after it, hence a tolerance of 2 in both
    // directions.
    const int64_t now = getSystemTimeMS() / 1000;
    // From the file (kept key) and from a string (MCD key translated first).
    EXPECT_FALSE(config_key_present("IsUeInEmergency"));
    // The default of -1 is far from the present time, so a missing key fails the check as well.
    EXPECT_NEAR(config_int64("EmergencySmsTime", -1), now, 2);
    // Both lines name the same key with different outcomes: SMS is turned into a start time under
    // another key, while 1 is stored as an ordinary value. Both results must be readable
    // afterwards.
    char update[] = "EMERGENCY_STATE=SMS\nEMERGENCY_STATE=1";
    config_update_string(update, 1);
    EXPECT_NEAR(config_int64_iteration("EmergencySmsTime", 0, -1), now, 2);
    EXPECT_EQ(config_int("IsUeInEmergency", 0), 1);
}

TEST_F(ConfigDb, StringUpdatesTranslateReplaceAndOverrideLowerLayers) {
    // The last line has blanks around its key and value and no newline at its end, so it also
    // tests trimming and an unterminated final line.
    char update[] = "SUPL_HOST=supl.string.test\nlayered=2\nlayered=22\n# note=1\n  gnss_data_dir = /etc/gps/ ";
    config_update_string(update, 2);
    // A string update stores the key under its local name, whereas the main file keeps SUPL_HOST
    // as written.
    EXPECT_STREQ(config_string("Agnss_ServerAddress", "d"), "supl.string.test");
    EXPECT_EQ(config_int("layered", 0), 22);  // layer 2 over 4; the later line replaced the earlier
    // Occurrence 1 would be a second entry. Its absence shows that a repeated key in a string
    // replaces the first, unlike port_name in the main file, which keeps both.
    EXPECT_FALSE(config_key_present_iteration_in_db("layered", 1, 2));
    EXPECT_FALSE(config_key_present("note"));
    // The refused value in layer 2 lets the search go on to layer 4.
    EXPECT_STREQ(config_string("gnss_data_dir", "d"), "/data/vendor/gps/");
    EXPECT_TRUE(logged("ConfigurationInterface Key Updated ==> KEY => layered <==> Value => 22"));

    config_replace_db("layered", "3", 2);
    EXPECT_EQ(config_int("layered", 0), 3);
    // Removing layer 2 uncovers the main file's 4, so overriding a value never changed the layer
    // below.
    config_drop_database(2);
    EXPECT_EQ(config_int("layered", 0), 4);
}

TEST_F(ConfigDb, DirectoryRule) {
    struct Case {
        const char* value;
        bool taken;
    };
    // A value is taken when it begins with /data/vendor/, closing slash included, and has no
    // component that is exactly two dots. So /data/vendor alone is refused, and so is a path that
    // ends in /.. without a further slash.
    const Case cases[] = {
        {"/data/vendor/gps/", true},          {"/data/vendor/gps/logs/", true},
        {"/data/vendor/../etc/", false},      {"/data/vendor/gps/..", false},
        {"/data/vendor/gps/../../x/", false}, {"/etc/data/vendor/", false},
        {"/data/vendor", false},              {"/data/vendor/..gps/", true},  // a name, not a component
    };
    for (const auto& c : cases) {
        // Layer 1 is searched first. When its value is refused, the search reaches the main file's
        // debug_dir, which contains .. and is refused too, so the default comes back.
        config_replace_db("debug_dir", c.value, 1);
        EXPECT_STREQ(config_string("debug_dir", "default"), c.taken ? c.value : "default") << c.value;
    }
}

TEST_F(ConfigDb, CarrierBlocks) {
    // Before any valid id the line is dropped; id 3 takes the translated keys; id 9 is ignored.
    for (int id = 0; id < CFG_CARRIER_TABLES; id++)
        EXPECT_EQ(carrier_config_key_present(id, "Agnss_IsLppCPEnable"), id == 3) << id;
    EXPECT_EQ(carrier_config_int(3, "Agnss_IsLppCPEnable", 0), 1);
    // SUPL_UT2_SEC follows the ignored id 9 in the file, so the value 20 shows that carrier 3
    // stayed selected.
    EXPECT_EQ(carrier_config_int(3, "SETCaps_SuplUT2", 0), 20);
    // The id line only selects a table and is not stored as a key in it.
    EXPECT_FALSE(carrier_config_key_present(3, "GNSS_CARRIER_ID"));
    // A word that is no boolean reads as 0 despite the default of 1, the same as bool_word in the
    // main layer.
    EXPECT_EQ(carrier_config_bool(3, "carrier_word", 1), 0);
    EXPECT_STREQ(carrier_config_string(3, "carrier_word", "d"), "maybe");
    // An id without a table must give the default.
    EXPECT_EQ(carrier_config_int(9, "SETCaps_SuplUT2", -1), -1);
    EXPECT_TRUE(logged("carrier_cfgfile_parse_and_add: cur_id=3"));
    EXPECT_TRUE(logged("cc[3] Key Added KEY:Agnss_IsLppCPEnable <==> Value:1"));

    char text[256];
    // The result is the number of entries, here three, not the length of the text. Carrier entries
    // are written under their local names, while config_serialize_db writes the MCD names.
    EXPECT_EQ(carrier_config_serialize_by_id(3, text, sizeof text), 3);
    EXPECT_STREQ(text, "Agnss_IsLppCPEnable=1\nSETCaps_SuplUT2=20\ncarrier_word=maybe\n");

    // The current id carries over into the next file.
    root_.write("/vendor/etc/gnss/gps2.cfg", "GNSS_CARRIER_CONFIG_BEGIN\nENABLE_LPP_UP=1\nGNSS_CARRIER_CONFIG_END\n");
    // This 3 is a layer and not a carrier id. The new file has no id line, so its key reaches
    // carrier 3 only through the id remembered from the first file.
    ASSERT_EQ(config_set_file("/vendor/etc/gnss/gps2.cfg", 3), 1);
    EXPECT_EQ(carrier_config_int(3, "Agnss_IsLppUPEnable", 0), 1);
}

TEST_F(ConfigDb, HelpersOverOneKey) {
    int32_t values[8] = {};
    // The value is 1,2,,3,-4: the empty field is skipped and takes no slot, which leaves four
    // numbers with 3 at index 2.
    EXPECT_EQ(config_csv_int32_values("csv", 8, values), 4);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[2], 3);
    EXPECT_EQ(values[3], -4);
    // The second argument is the capacity of the array, so reading stops after two numbers.
    EXPECT_EQ(config_csv_int32_values("csv", 2, values), 2);
    EXPECT_EQ(config_csv_int32_values("absent", 8, values), 0);
    EXPECT_TRUE(logged("KEY csv: TokenCount=4\n"));
    EXPECT_TRUE(logged("KEY absent: Nothing Found!\n"));

    char out[8];
    // Parses one line outside the database: blanks around the equals sign are trimmed and the MCD
    // key is translated before it is compared with the requested local key.
    EXPECT_EQ(config_tmp_value("Agnss_ServerAddress", "SUPL_HOST = a.test", out, sizeof out), 1);
    EXPECT_STREQ(out, "a.test");
    // The buffer holds 8 bytes, so seven characters and the terminator fit. A cut value still
    // counts as found and returns 1.
    EXPECT_EQ(config_tmp_value("Agnss_ServerAddress", "SUPL_HOST=a.much.longer.test", out, sizeof out), 1);
    EXPECT_STREQ(out, "a.much.");  // cut and terminated
    EXPECT_EQ(config_tmp_value("other", "SUPL_HOST=a", out, sizeof out), 0);
    EXPECT_TRUE(logged("Sorry the requested key doesn't match the key that was requested!!! Requested => other "
                       "<==> Retrieved =>Agnss_ServerAddress\n"));

    char blank[] = "blankish=";
    // Leaves an empty value in layer 1 above a real one in layer 3. The blank-ignoring reads must
    // pass over the empty entry and go on to the lower layer.
    config_update_string(blank, 1);
    config_replace_db("blankish", "value", 3);
    EXPECT_STREQ(config_string_ignore_blank("blankish", "d"), "value");
    EXPECT_TRUE(config_key_present_ignore_blank("blankish"));
    EXPECT_FALSE(config_key_present_ignore_blank("never"));
}

TEST_F(ConfigDb, SerialiseWritesMcdKeysAndSkipsWhatDoesNotFit) {
    config_replace_db("Agnss_ServerAddress", "s.test", 1);
    config_replace_db("a_very_long_key_that_will_not_fit", "0123456789", 1);
    config_replace_db("k", "v", 1);
    // The first line takes 17 bytes and the long entry would need 45 more, so it is skipped whole.
    // The short entry after it still fits, which shows that one oversized entry does not end the
    // loop.
    char text[32];
    EXPECT_EQ(config_serialize_db(text, sizeof text, 1), 3);
    EXPECT_STREQ(text, "SUPL_HOST=s.test\nk=v\n");
    EXPECT_TRUE(logged("cfgfile_serialize_db: SUPL_HOST=s.test"));
    char tiny[4];
    // The result stays 3 although nothing is written: it counts the entries in the layer, not
    // those that fitted.
    EXPECT_EQ(config_serialize_db(tiny, sizeof tiny, 1), 3);
    EXPECT_STREQ(tiny, "");  // "k=v\n" needs 5 with its terminator
}

TEST_F(ConfigDb, LongLinesAreCutAndTheirTailIsNotALine) {
    // No newline stands between the run of letters and injected=1, so they form one line. If the
    // part beyond the cut were read as a new line, it could plant a key of its own.
    std::string content = "long_key=" + std::string(1500, 'a') + "injected=1\nnext=2\n";
    root_.write(kMainFile, content);
    ASSERT_EQ(config_set_file(kMainFile, CONFIG_MAIN_DB), 1);
    // The kept line is 1023 characters and the key with its equals sign takes 9, which leaves 1014
    // for the value.
    EXPECT_EQ(strlen(config_string("long_key", "")), 1023u - 9u);
    EXPECT_FALSE(config_key_present("injected"));
    EXPECT_FALSE(config_key_present(std::string(1000, 'a').c_str()));
    // Only the rest of the long line is thrown away; the line after it is read as usual.
    EXPECT_EQ(config_int("next", 0), 2);
}

TEST_F(ConfigDb, MissingFileLeavesDefaults) {
    // A failed load still empties the layer: hex_value was 31 after SetUp and must now give the
    // default 5.
    EXPECT_EQ(config_set_file("/vendor/etc/gnss/none.cfg", CONFIG_MAIN_DB), 0);
    EXPECT_EQ(config_int("hex_value", 5), 5);
    EXPECT_TRUE(logged("Either the file supplied was invalid or you didn't supply a file path: "
                       "/vendor/etc/gnss/none.cfg\n"));
    // A null path reports success, unlike a path that names no file.
    EXPECT_EQ(config_set_file(nullptr, 1), 1);
    EXPECT_EQ(config_set_file(kMainFile, 7), 0);  // no such layer
    config_update_string(nullptr, 1);
    // A layer number below the range must give the default, just as loading into layer 7 must be
    // refused.
    EXPECT_EQ(config_int_in_db("x", 3, -1), 3);
}

// Needs a child process, because a repeated key in the main layer ends the process that reads it.
// The file is loaded only inside the child, so the fixture's own database never holds the
// duplicate.
TEST_F(ConfigDb, DuplicateKeyInMainFileGivesDefaultThenEndsWith12) {
    struct Case {
        const char* what;
        const char* content;
        std::function<bool()> check;
    };
    const Case cases[] = {
        {"ordinary key", "dup_key=1\ndup_key=2\n",
         [] {
             // The integer read gives its default and the presence and boolean reads give 0, while
             // the string read still returns the first value.
             return config_int("dup_key", 7) == 7 && config_key_present("dup_key") == 0 &&
                    config_bool("dup_key", 0) == 0 && std::string(config_string("dup_key", "d")) == "1";
         }},
        // The assertion logs, the log reads this key: the check must not recurse forever.
        {"the logger's own key", "force_instant_logging=1\nforce_instant_logging=1\n",
         [] { return config_int("force_instant_logging", 5) == 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root_.write(kMainFile, c.content);
        gnss_test::ChildResult r = gnss_test::run_in_child([&] {
            // Each way to fail has its own exit code: 1 for the load, 2 for a wrong read and 3 for
            // outliving the sleep. None of them equals the expected 12.
            if (config_set_file(kMainFile, CONFIG_MAIN_DB) != 1) _exit(1);
            if (!c.check()) _exit(2);
            sleep(30);
            _exit(3);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 12);
        // The lower bound shows that the end is delayed by about a second, so the reads can return
        // first. The upper bound lies well below the 30-second sleep.
        EXPECT_GE(r.elapsed_ms, 950);
        EXPECT_LT(r.elapsed_ms, 10000);
    }
}

TEST_F(ConfigDb, ReadingWhileTheLoggerStartsDoesNotDeadlock) {
    // Reading logs under the configuration mutex into the pre-start queue; starting the
    // logger empties that queue and logs, which reads the configuration.
    for (int round = 0; round < 20; round++) {
        // Puts the logger back to its state before the start, so each round goes through the start
        // again while the other thread loads the file. Twenty rounds give the two threads more
        // chances to interleave differently.
        lal_logger_reset();
        std::thread reader([] {
            for (int i = 0; i < 5; i++) config_set_file(kMainFile, 3);
        });
        std::thread starter([] { initialize_lal_logger(); });
        // A deadlock shows up as a join that does not return, not as a failed expectation.
        reader.join();
        starter.join();
    }
    EXPECT_EQ(config_int_in_db("hex_value", 0, 3), 31);
}

TEST_F(ConfigDb, TextHelpers) {
    char text[] = " \t\v key \r\n";
    // Tabs, vertical tabs and line ends are trimmed along with spaces, on both sides.
    EXPECT_STREQ(removewhitespace(text), "key");
    EXPECT_STREQ(convert_Value("TRUE"), "1");
    EXPECT_STREQ(convert_Value("FALSE"), "0");
    // Only the spelling in capitals is converted; other text comes back unchanged.
    EXPECT_STREQ(convert_Value("True"), "True");
    EXPECT_STREQ(get_MCD_Equivalent("NMEA_ALLOWED"), "Nmea_Allowed");
    // Translation goes one way, from MCD to local name. A local name gives null, which callers
    // must check before using the result.
    EXPECT_EQ(get_MCD_Equivalent("Nmea_Allowed"), nullptr);
}

}  // namespace
