// A folder of its own for a test, fuzz target or benchmark: made fresh under the system's
// temporary folder and removed, with everything in it, when its owner goes. Nothing here throws:
// a folder that cannot be made leaves the path empty (ok() is false), and removal that fails
// leaves the folder behind rather than failing the caller.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class TempFolder {
public:
    // Makes "<parent>/<prefix>.XXXXXX"; the parent is $TMPDIR when set, else /tmp.
    explicit TempFolder(std::string_view prefix = "vendor-test", std::string_view parent = {});
    ~TempFolder();
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // A path inside the folder.
    std::string operator/(std::string_view name) const;

private:
    void remove();
    std::string path_;
};

// A temporary folder that $VENDOR_ROOT names while it lives, so that device paths resolve inside
// it; the value $VENDOR_ROOT had before is put back when it goes. A folder that could not be made
// leaves $VENDOR_ROOT as it was, so callers check ok() before they rely on it.
class TempVendorRoot : public TempFolder {
public:
    explicit TempVendorRoot(std::string_view prefix = "vendor-root", std::string_view parent = {});
    ~TempVendorRoot();
    TempVendorRoot(TempVendorRoot&&) = delete;
    TempVendorRoot& operator=(TempVendorRoot&&) = delete;

private:
    bool had_previous_ = false;
    std::string previous_;
};

}  // namespace platform
