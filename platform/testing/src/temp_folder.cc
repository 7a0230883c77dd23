/*
 * Creates a directory with mkdtemp and treats its path as the token of ownership: the object
 * holding a non-empty path_ deletes the tree. Moves therefore empty the source, and remove()
 * clears path_ so that a repeat call does nothing. The derived class adds a saved copy of
 * VENDOR_ROOT, which its destructor puts back.
 */
#include "platform/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

TempFolder::TempFolder(std::string_view prefix, std::string_view parent) {
    std::string base(parent);
    if (base.empty()) {
        const char* tmpdir = getenv("TMPDIR");
        base = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
    }
    std::string pattern = base + "/" + std::string(prefix) + ".XXXXXX";
    // mkdtemp rewrites the six X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempFolder::~TempFolder() { remove(); }

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

std::string TempFolder::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempFolder::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

TempVendorRoot::TempVendorRoot(std::string_view prefix, std::string_view parent) : TempFolder(prefix, parent) {
    if (const char* previous = getenv("VENDOR_ROOT")) {
        had_previous_ = true;
        previous_ = previous;
    }
    if (ok()) setenv("VENDOR_ROOT", path().c_str(), 1);
}

// Runs before the base destructor, so VENDOR_ROOT stops naming the folder before the folder is
// deleted.
TempVendorRoot::~TempVendorRoot() {
    if (had_previous_) setenv("VENDOR_ROOT", previous_.c_str(), 1);
    else unsetenv("VENDOR_ROOT");
}

}  // namespace platform
