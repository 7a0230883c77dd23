// The root key file of a device folder.

#include "root_key.h"

#include <platform/paths.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace muraven::host {
namespace {

constexpr char kKeyFile[] = "root_key";

// Reads errno, so call it right after the step that failed, before a close or unlink can change
// it.
std::string failed(const char* step, const std::string& path) {
    return std::string(step) + " " + path + ": " + std::strerror(errno);
}

// A read may return fewer bytes than asked: 32 bytes arriving as 20 and then 12 move `done` from 0
// to 20 to 32. End of file before `size` counts as failure.
bool read_all(int fd, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The key file must be ours and private: a key others can read or replace is no device secret.
bool read_key(const std::string& path, RootKey* key, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = failed("open", path);
        return false;
    }
    struct stat st{};
    bool ok = false;
    // The checks look at the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile. Mode 0640 & 077 leaves 040 and is refused; 0600
    // and 0400 pass.
    if (fstat(fd, &st) != 0) *why = failed("stat", path);
    else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) *why = path + " is not a file of this user";
    else if ((st.st_mode & 077) != 0) *why = path + " is open to other users (mode must be 0600)";
    else if (st.st_size != static_cast<off_t>(key->size())) *why = path + " does not hold a 32-byte key";
    else if (!read_all(fd, key->data(), key->size())) *why = failed("read", path);
    else ok = true;
    close(fd);
    return ok;
}

// A new key goes to a private temporary file and is linked into place, so a reader never sees
// half a key, and of two tee-hosts starting on one new folder both end up with the one linked.
bool create_key(const std::string& folder, const std::string& path, std::string* why) {
    RootKey fresh;
    if (getrandom(fresh.data(), fresh.size(), 0) != static_cast<ssize_t>(fresh.size())) {
        *why = failed("getrandom for", path);
        return false;
    }
    // Staged in the key's own folder because link cannot cross file systems. mkostemp writes the
    // chosen name over the X's, so `staging` names the real file from then on.
    std::string staging = folder + "/.root_key.XXXXXX";
    int fd = mkostemp(staging.data(), O_CLOEXEC);  // mode 0600
    bool ok = fd >= 0;
    if (!ok) *why = failed("create", staging);
    else if (!write_all(fd, fresh.data(), fresh.size()) || fsync(fd) != 0) ok = false, *why = failed("write", staging);
    // Wiped whether or not the write succeeded; the caller gets the key by reading the file back.
    explicit_bzero(fresh.data(), fresh.size());
    if (fd >= 0) close(fd);
    // link fails with EEXIST where rename would replace a key another process has just put there.
    // That case counts as success, and the key already in place is used.
    if (ok && link(staging.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false, *why = failed("link", path);
    if (fd >= 0) unlink(staging.c_str());
    return ok;
}

}  // namespace

std::string default_device_folder() {
    if (!platform::paths::root().empty()) return platform::paths::resolve("/data/vendor/muraven_tee");
    // An empty or relative value is passed over, and the next choice is tried.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
        return std::string(state) + "/muraven_tee";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return std::string(home) + "/.local/state/muraven_tee";
    return {};
}

bool load_or_create_root_key(const std::string& folder, RootKey* key, std::string* why) {
    if (folder.empty()) {
        *why = "no device folder: set VENDOR_ROOT or HOME, or give --root-key";
        return false;
    }
    std::error_code ec;
    // `ec` goes unchecked: if the parent is still absent, the mkdir below fails and reports it.
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = failed("create", folder);
        return false;
    }
    const std::string path = folder + "/" + kKeyFile;
    // Only a missing file leads to a new key; other access errors are left for read_key to report.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT && !create_key(folder, path, why)) return false;
    return read_key(path, key, why);
}

}  // namespace muraven::host
