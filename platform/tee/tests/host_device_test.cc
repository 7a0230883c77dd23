// A tee-host device's root key and the protection of its processes: the key kept in the device
// folder across restarts, processes nobody else can read or dump, no keys left on the command
// line.

#include "host_fixture.h"

#include <sys/stat.h>

#include <dirent.h>

namespace tee_host_test {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes whose parent is `parent` (tee-host's application processes).
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        size_t close_paren = stat.rfind(')');  // the name may hold spaces and parentheses
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(close_paren + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) found.push_back(pid);
    }
    if (proc) closedir(proc);
    return found;
}

Launch in_folder(const std::string& vendor_root, const std::string& stderr_path = {}) {
    Launch launch;
    launch.vendor_root = vendor_root;
    launch.stderr_path = stderr_path;
    return launch;
}

uid_t owner(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// "Max core file size  <soft>  <hard>  bytes" from /proc/<pid>/limits.
std::string core_limits(pid_t pid) {
    std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Max core file size")) continue;
        std::istringstream fields(line.substr(std::strlen("Max core file size")));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "?";
}

TEST_F(HostTest, DeviceFolderKeepsTheRootKeyAcrossRestartsAndTwoFoldersAreTwoDevices) {
    const std::string one = dir_ + "/one", two = dir_ + "/two";
    const Bytes content = {'k', 'e', 'p', 't'};
    Bytes object, opened;
    {
        Device device(dir_, "a", in_folder(one));
        ASSERT_TRUE(device.running());
        Client maker(device, 1);
        ASSERT_EQ(maker.call(kWrapFor, content, probe_bytes(2), &object), TEEC_SUCCESS);
    }
    const std::string key_file = one + "/data/vendor/muraven_tee/root_key";
    struct stat st{};
    ASSERT_EQ(stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(owner(one + "/data/vendor/muraven_tee"), getuid());
    {
        Device restarted(dir_, "a", in_folder(one));
        Client target(restarted, 2);
        ASSERT_EQ(target.call(kUnwrapFrom, object, probe_bytes(1), &opened), TEEC_SUCCESS);
        EXPECT_EQ(opened, content);
    }
    {
        Device other(dir_, "b", in_folder(two));
        Client target(other, 2);
        EXPECT_NE(target.call(kUnwrapFrom, object, probe_bytes(1), &opened), TEEC_SUCCESS);
    }
    // A key file others could read is no device secret: tee-host refuses it rather than use it.
    ASSERT_EQ(chmod(key_file.c_str(), 0644), 0);
    const std::string log = dir_ + "/refused.txt";
    Device refused(dir_, "c", in_folder(one, log));
    EXPECT_FALSE(refused.running());
    EXPECT_NE(read_text(log).find("is open to other users"), std::string::npos) << read_text(log);
}

// Started as an ordinary user (nobody, when the test runs as root) with cores allowed as far as
// the hard limit goes: tee-host and its application processes still belong to root in /proc,
// keep no core limit, and a panic writes no core to their working folder.
TEST_F(HostTest, ProcessesAreNotDumpableAndAPanicLeavesNoCore) {
    const std::string cwd = dir_ + "/cwd", root = dir_ + "/root";
    std::filesystem::create_directories(cwd);
    std::filesystem::create_directories(root);
    for (const std::string& d : {dir_, cwd, root}) {
        ASSERT_EQ(chmod(d.c_str(), 0755), 0);
        if (getuid() == 0) {
            ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
        }
    }
    const std::string log = dir_ + "/stderr.txt";
    Launch launch = in_folder(root, log);
    launch.cwd = cwd;
    launch.as_nobody = true;
    launch.allow_cores = true;
    Device device(dir_, "a", launch);
    ASSERT_TRUE(device.running()) << read_text(log);
    Client client(device, 1);
    std::vector<pid_t> apps = children_of(device.pid());
    ASSERT_EQ(apps.size(), 1u);
    for (pid_t pid : {device.pid(), apps[0]}) {
        const std::string proc = "/proc/" + std::to_string(pid);
        EXPECT_EQ(owner(proc + "/status"), 0u) << proc;
        EXPECT_EQ(owner(proc + "/mem"), 0u) << proc;
        EXPECT_EQ(core_limits(pid), "0 0") << proc;
    }
    TEEC_Operation op{};
    EXPECT_EQ(client.invoke(kPanic, op), TEEC_ERROR_TARGET_DEAD);
    for (const auto& entry : std::filesystem::directory_iterator(cwd))
        ADD_FAILURE() << "left in the working folder: " << entry.path();
}

TEST_F(HostTest, KeysAreWipedFromTheCommandLineAndASeedIsWarnedAbout) {
    const std::string log = dir_ + "/stderr.txt";
    const std::string gatekeeper(64, 'c');
    Device device(dir_, "a", kRootA, {"--gatekeeper-key", gatekeeper, "--random-seed", "0102"}, log);
    ASSERT_TRUE(device.running());
    Client client(device, 1);
    std::string cmdline = read_text("/proc/" + std::to_string(device.pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("--root-key"), std::string::npos);
    EXPECT_EQ(cmdline.find(kRootA), std::string::npos);
    EXPECT_EQ(cmdline.find(gatekeeper), std::string::npos);
    EXPECT_NE(read_text(log).find("tee-host: warning: --random-seed makes every key, nonce and handle of this "
                                  "device predictable; for tests only\n"),
              std::string::npos)
        << read_text(log);
}

}  // namespace
}  // namespace tee_host_test
