// CHPP's clock, checksum, log and the PAL system interface it hands to its clients.
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <chpp/app.h>
#include <chpp/memory.h>

#include "chpp/chpp_port.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

namespace {

constexpr size_t kPalLogSize = 512;

// The reflected IEEE 802.3 polynomial 0xEDB88320 one nibble at a time.
constexpr uint32_t kCrcNibbleTable[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

}  // namespace

extern "C" void chppPalSystemLog(int level, const char* format, ...) {
    char text[kPalLogSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);  // longer text is cut
    va_end(args);
    const int mapped = chpp_log_level_map(level);
    if (mapped >= 0) log_uni_text_stated_source_util(mapped, "[CHPP] PAL: %s", text);
}

namespace {

// Blocks from here must go back through palFree: the address lies kPrefix bytes past the one
// malloc returned, so a plain free would get a pointer malloc never gave out.
void* palAlloc(size_t size) { return chppMalloc(size); }
void palFree(void* block) { chppFree(block); }

const chrePalSystemApi kSystemApi = {
    CHPP_PAL_SYSTEM_API_VERSION, chppGetCurrentTimeNs, chppPalSystemLog, palAlloc, palFree,
};

}  // namespace

extern "C" {

// A setting outside 1 to 4, the default 0 included, silences everything. Within that range errors
// are always written and each higher setting adds one severity: at 2 a warning gives
// LAL_LOG_WARNING and an info message gives -1.
int chpp_log_level_map(int chpp_level) {
    const int setting = config_int("chpp_log_level", 0);
    if (setting < 1 || setting > 4) return -1;
    if (chpp_level <= CHPP_LOG_LEVEL_ERROR) return LAL_LOG_EMERG;
    if (chpp_level == CHPP_LOG_LEVEL_WARN) return setting >= 2 ? LAL_LOG_WARNING : -1;
    if (chpp_level == CHPP_LOG_LEVEL_INFO) return setting >= 3 ? LAL_LOG_INFO : -1;
    return setting >= 4 ? LAL_LOG_DEBUG : -1;
}

void chppPlatformLog(int level, const char* format, ...) {
    const int mapped = chpp_log_level_map(level);
    // Tested before formatting, so a suppressed message costs no vsnprintf.
    if (mapped < 0) return;
    char text[kPalLogSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_uni_text_stated_source_util(mapped, "[CHPP] %s", text);
}

const chrePalSystemApi* chpp_pal_system_api(void) { return &kSystemApi; }

uint64_t chppGetCurrentTimeNs(void) {
    timespec ts;
    getSystemTimeSpec(&ts);
    // Widened before the multiplication, so that a 32-bit time_t cannot overflow.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The inversions at entry and exit let calls chain: start with 0 and pass each result on with the
// next piece; a length of 0 returns crc unchanged. The low nibble goes first, as the reflected
// polynomial needs. One byte 0x00 from 0: 0xFFFFFFFF becomes 0xB2420DE3, then 0x2DFD1072, and the
// result is 0xD202EF8D.
uint32_t chppCrc32(uint32_t crc, const uint8_t* data, size_t len) {
    crc = ~crc;
    for (size_t i = 0; i < len; i++) {
        crc = (crc >> 4) ^ kCrcNibbleTable[(crc ^ data[i]) & 0x0F];
        crc = (crc >> 4) ^ kCrcNibbleTable[(crc ^ (data[i] >> 4)) & 0x0F];
    }
    return ~crc;
}

void chppPalSystemApiInit(ChppAppState* app) { app->systemApi = &kSystemApi; }

void chppPalSystemApiDeinit(ChppAppState*) {}

}  // extern "C"
