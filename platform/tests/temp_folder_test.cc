#include <gtest/gtest.h>
#include <platform/temp_folder.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The folder is new, private to its owner, and goes with all it holds, nested folders included.
TEST(TempFolder, FreshFolderRemovedWithItsContents) {
    std::string kept;
    {
        platform::TempFolder a("temp-folder-test"), b("temp-folder-test");
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(fs::status(a.path()).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::create_directories(a / "deep/er");
        std::ofstream(a / "deep/er/file") << "x";
        EXPECT_EQ(a / "deep", a.path() + "/deep");
        kept = a.path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

// Moving hands the folder over: only the last owner removes it.
TEST(TempFolder, MovedFolderGoesWithItsLastOwner) {
    platform::TempFolder first("temp-folder-test");
    const std::string path = first.path();
    {
        platform::TempFolder second(std::move(first));
        EXPECT_FALSE(first.ok());
        EXPECT_EQ(second.path(), path);
        platform::TempFolder third("temp-folder-test");
        const std::string replaced = third.path();
        third = std::move(second);
        EXPECT_FALSE(fs::exists(replaced));
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempFolder, ParentIsChosenAndAFailureIsReported) {
    platform::TempFolder parent("temp-folder-test");
    platform::TempFolder inside("child", parent.path());
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(fs::path(inside.path()).parent_path(), parent.path());
    platform::TempFolder nowhere("child", parent / "missing");
    EXPECT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.path(), "");
}

// $VENDOR_ROOT names the folder while it lives and gets back whatever it was before, set or not.
TEST(TempVendorRoot, SetsAndRestoresVendorRoot) {
    for (const char* before : {static_cast<const char*>(nullptr), "/tmp/earlier-root"}) {
        if (before) setenv("VENDOR_ROOT", before, 1);
        else unsetenv("VENDOR_ROOT");
        {
            platform::TempVendorRoot root("temp-folder-test");
            ASSERT_TRUE(root.ok());
            ASSERT_NE(getenv("VENDOR_ROOT"), nullptr);
            EXPECT_EQ(root.path(), getenv("VENDOR_ROOT"));
        }
        const char* after = getenv("VENDOR_ROOT");
        if (before) EXPECT_STREQ(after, before);
        else EXPECT_EQ(after, nullptr);
    }
    unsetenv("VENDOR_ROOT");
}

}  // namespace
