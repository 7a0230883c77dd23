// Feeds arbitrary bytes as build.prop and reads properties back.
#include <platform/properties.h>
#include <sys/system_properties.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Each input replaces build.prop in a per-process directory, which is created and exported as
// VENDOR_ROOT once. Properties are then reset and two keys are read: a fixed one and the input's
// first 16 bytes at most, cut at any zero byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = [] {
        std::string r = "/tmp/properties-fuzz-" + std::to_string(::getpid());
        mkdir(r.c_str(), 0700);
        setenv("VENDOR_ROOT", r.c_str(), 1);
        return r;
    }();
    FILE* f = std::fopen((root + "/build.prop").c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    platform::properties::reset();
    char value[PROP_VALUE_MAX];
    __system_property_get("ro.a", value);
    std::string key(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
    __system_property_get(key.c_str(), value);
    return 0;
}
