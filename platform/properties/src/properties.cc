// System properties from an in-memory map, seeded once from "$VENDOR_ROOT/build.prop"
// ("name=value" lines; '#' starts a comment line).

#include <platform/properties.h>
#include <sys/system_properties.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace platform::properties {
namespace {

struct Store {
    std::mutex mutex;
    bool seeded = false;
    // The transparent std::less<> lets get() look up a string_view without building a string.
    std::map<std::string, std::string, std::less<>> values;
};

// Never destroyed, so properties can still be read from destructors that run at exit.
Store& store() {
    static Store* s = new Store;
    return *s;
}

// The result points into the argument's characters, so it must not outlive them. Dropping '\r'
// lets files with CRLF line ends work.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Caller holds the mutex.
void seed_locked(Store& s) {
    if (s.seeded) return;
    // Set before the file is tried, so an unset root or a missing file is not tried again until
    // reset().
    s.seeded = true;
    const char* root = std::getenv("VENDOR_ROOT");
    if (!root || !*root) return;
    std::ifstream in(std::string(root) + "/build.prop");
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = trim(line);
        if (l.empty() || l.front() == '#') continue;
        size_t eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        // Splits at the first '=', so "a = b=c" stores "b=c" under "a"; a later line for the same
        // name wins.
        s.values.insert_or_assign(std::string(trim(l.substr(0, eq))), std::string(trim(l.substr(eq + 1))));
    }
}

}  // namespace

void set(std::string_view name, std::string_view value) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Seeding must come before the write; a later seeding would replace the new value with the one
    // from build.prop.
    seed_locked(s);
    s.values.insert_or_assign(std::string(name), std::string(value));
}

std::string get(std::string_view name, std::string_view fallback) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    seed_locked(s);
    auto it = s.values.find(name);
    return it == s.values.end() ? std::string(fallback) : it->second;
}

void reset() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.values.clear();
    s.seeded = false;
}

}  // namespace platform::properties

extern "C" int __system_property_get(const char* name, char* value) {
    if (!value) return 0;
    value[0] = '\0';
    if (!name) return 0;
    std::string v = platform::properties::get(name);
    // Keeps room for the NUL: a 100-byte value stored through set() is cut to 91 bytes, and 91 is
    // returned.
    size_t n = std::min(v.size(), size_t{PROP_VALUE_MAX - 1});
    std::memcpy(value, v.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

extern "C" int __system_property_set(const char* name, const char* value) {
    // Names may have up to 255 characters (32 * 8 - 1) and values up to 91, so a value accepted
    // here is read back uncut.
    if (!name || !value || std::strlen(name) >= PROP_NAME_MAX * 8 || std::strlen(value) >= PROP_VALUE_MAX)
        return -1;
    platform::properties::set(name, value);
    return 0;
}
