// Saving the chip's memories after a fault: the images that follow the fault information,
// the DDR image and the shared RAM images of chip types 3 and 4, each as a dump file in the
// debug directory or, with dumps disabled and a remote logging tool connected, as OSP 253/1
// chunks to the users. Large images are read in steps straight into the file, so a 4 to 6
// MiB image never sits in memory whole.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "codec/osp_codec.h"
#include "codec/osp_messages.h"
#include "config/lal_chip_types.h"
#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "util/xport/xport_device.h"
#include "zelmar/zel_fault.h"
#include "zelmar/zel_memdump.h"

namespace {

constexpr uint16_t kDumpChunkMsgid = 509;  // OSP 253/1
constexpr uint32_t kChunkData = sizeof(osp_dump_chunk_t::data);
constexpr uint32_t kDriverStep = 2048;       // bytes of one chip-driver memory read
constexpr uint32_t kPcieStep = 0x80000;      // bytes of one shared-memory IPC read
constexpr uint32_t kDriverDdrDefault = 0x400000;
constexpr uint32_t kPcieDdrDefault = 0x600000;
constexpr uint32_t kReportImageSize = sizeof(lal_common_fault_t);
// The shared RAM images of chip types 3 and 4 (code, data, DSP), in the order they lie.
constexpr uint32_t kSharedImageSizes[3] = {0x38000, 0x8000, 0x70000};
constexpr int kCodeRam = 0, kMpAnt1Ram = 3, kSystemRam = 4;

// One image streamed to the users: the record keeps its name and total between chunks.
struct chunk_stream_t {
    osp_dump_chunk_t record;
};

void chunk_stream_begin(chunk_stream_t* s, const char* prefix, const char* image, uint32_t total) {
    memset(&s->record, 0, sizeof s->record);
    snprintf(s->record.image_name, sizeof s->record.image_name, "%s%s", prefix, image);
    s->record.total_length = total;
}

void chunk_stream_send(chunk_stream_t* s, const uint8_t* data, uint32_t length) {
    s->record.chunk_length = static_cast<uint16_t>(length);
    memset(s->record.data, 0, sizeof s->record.data);
    memcpy(s->record.data, data, length);
    lal_host_services()->send_betp(&s->record, sizeof s->record, KAXO_PARSER_OSP, kDumpChunkMsgid);
}

// The device connection when it is a chip driver (the only kind whose ioctls these reads use).
xport_connection_t* driver_connection() {
    xport_connection_t* conn = XPORT_GetXPortConnection(lal_host_services()->device_xport());
    return conn && conn->kind == XPORT_KIND_ZELMAR_DRV ? conn : nullptr;
}

// The driver's memory size; a slim-SPI connection keeps its SPI device where the chip driver
// keeps its node, so the same ioctl asks it. Other kinds have no such driver: -1.
int device_mem_size() {
    xport_connection_t* conn = XPORT_GetXPortConnection(lal_host_services()->device_xport());
    if (!conn || (conn->kind != XPORT_KIND_ZELMAR_DRV && conn->kind != XPORT_KIND_ZELSLIM)) return -1;
    return xport_zeldrv_mem_size(conn);
}

uint32_t ddr_size(const char* who, uint32_t fallback, int minimum) {
    const int size = device_mem_size();
    if (size >= minimum) return static_cast<uint32_t>(size);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s xport_zeldrv_mem_size unsupported; using default DDR image size (%u)",
                                    who, fallback);
    return fallback;
}

// Reads `size` bytes of chip memory at `address` through the chip driver; the bytes read.
uint32_t driver_read(xport_connection_t* conn, uint32_t address, uint8_t* out, uint32_t size, bool* ok) {
    codeload_image_t request = {size, address, out};
    *ok = xport_zeldrv_read_firmware(conn, &request);
    return *ok ? std::min(request.size, size) : 0;
}

void write_file(FILE* f, const void* data, uint32_t length) {
    if (f && length && fwrite(data, 1, length, f) != length)
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ZEL SW FAULT: short write (%u bytes)", length);
}

// Saves `count` images from word `first` on, each following the previous (whole words).
void save_images(const char* prefix, const uint32_t* words, uint64_t first, const uint32_t* sizes, int count,
                 bool remote) {
    uint64_t at = first;
    for (int i = 0; i < count; i++) {
        const uint32_t length = sizes[i] / 4 * 4;
        save_memdump(prefix, dump_image_names[i], words + at, length, remote);
        at += sizes[i] / 4;
    }
}

}  // namespace

extern "C" {

const char* const dump_image_names[ZEL_IMAGE_COUNT] = {"code_ram", "data_ram", "dsp_ram", "mp_ant1_ram", "system_ram"};

void save_memdump(const char* prefix, const char* image, const void* data, uint32_t length, bool remote) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (memdump_enabled()) {
        FILE* f = get_ram_file(prefix, image);
        if (!f) return;
        write_file(f, bytes, length);
        fclose(f);
        return;
    }
    if (!remote) return;
    chunk_stream_t stream;
    chunk_stream_begin(&stream, prefix, image, length);
    for (uint32_t offset = 0; offset < length; offset += kChunkData)
        chunk_stream_send(&stream, bytes + offset, std::min(kChunkData, length - offset));
}

void zelmar_save_ram_dumps(const char* prefix, const uint32_t* words, uint32_t size, int location,
                           lal_common_fault_t* report, bool remote) {
    const uint64_t available = size / 4;
    if (!words || location < 0 || static_cast<uint64_t>(location) >= available) return;
    const uint64_t loc = static_cast<uint64_t>(location);
    // Sizes past the end of the information read as 0.
    uint32_t sizes[4] = {0, 0, 0, 0};
    for (uint64_t i = 0; i < 4 && loc + i < available; i++) sizes[i] = words[loc + i];
    check_and_correct_image_sizes(sizes, lal_host_services()->chip_type());
    save_memdump(prefix, "memdumpfault", report, kReportImageSize, remote);

    // Summed in 64 bits: sizes near 4 GiB must not wrap into a match.
    const uint64_t two = loc + sizes[0] / 4 + sizes[1] / 4;
    const uint64_t needed2 = two * 4 + 8;
    const uint64_t needed4 = (two + sizes[2] / 4 + sizes[3] / 4) * 4 + 16;
    const bool dsp = config_int("ChipCfg_DspMemdumpEnable", 1) != 0;
    if (dsp && needed4 == size) return save_images(prefix, words, loc + 4, sizes, 4, remote);
    if (needed2 == size) return save_images(prefix, words, loc + 2, sizes, 2, remote);
    const int n = dsp ? 4 : 2;
    if (size < (dsp ? needed4 : needed2)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR,
                                        "ZEL FAULT: unknown data following generic fault info (fault_info_images_location "
                                        "%u size0 %u size1 %u fault_info_size %u)",
                                        static_cast<unsigned>(location), sizes[0], sizes[1], size);
        return;
    }
    save_images(prefix, words, loc + static_cast<uint64_t>(n), sizes, n, remote);
}

void zel_common_dump_ddr(const char* prefix) {
    xport_connection_t* conn = driver_connection();
    if (!conn) return;
    const uint32_t size = ddr_size("zel_common_dump_ddr", kDriverDdrDefault, 1);
    const bool to_file = memdump_enabled();
    if (!to_file && !zelmar_remote_memdump_enabled()) return;
    FILE* f = to_file ? get_ram_file(prefix, dump_image_names[kSystemRam]) : nullptr;
    if (to_file && !f) return;
    chunk_stream_t stream{};
    if (!to_file) chunk_stream_begin(&stream, prefix, dump_image_names[kMpAnt1Ram], size);
    uint8_t step[kDriverStep];
    for (uint32_t address = 0; address < size; address += kDriverStep) {
        bool ok = false;
        const uint32_t got = driver_read(conn, address, step, std::min(kDriverStep, size - address), &ok);
        if (!ok) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "failure reading Zelmar firmware");
            continue;
        }
        if (to_file)
            write_file(f, step, got);
        else
            chunk_stream_send(&stream, step, got);
    }
    if (f) fclose(f);
}

void slim_spi_dump_ddr(pcie_ctx_t* context, const char* prefix) {
    FILE* f = get_ram_file(prefix, dump_image_names[kSystemRam]);
    const uint32_t size = ddr_size("slim_spi_dump_ddr", kPcieDdrDefault, 1);
    if (!f) return;
    auto* step = static_cast<uint8_t*>(ExMalloc(kPcieStep));
    for (uint32_t offset = 0; offset < size; offset += kPcieStep) {
        const int got = pcie_read_firmware(context, step, offset, std::min(kPcieStep, size - offset));
        if (got > 0)
            write_file(f, step, static_cast<uint32_t>(got));
        else
            log_uni_text_stated_source_util(LAL_LOG_ERR, "failure reading pcie firmware");
    }
    ExFree(step);
    fclose(f);
}

void zel_dump_shared_images(xport_connection_t* conn, int count) {
    uint32_t sizes[3] = {0, 0, 0};
    bool ok = false;
    driver_read(conn, 0, reinterpret_cast<uint8_t*>(sizes), sizeof sizes, &ok);
    if (!ok) log_uni_text_stated_source_util(LAL_LOG_INFO, "ZEL SW FAULT: Failed to read shared data at offset:0x%x.", 0);
    if (memcmp(sizes, kSharedImageSizes, sizeof sizes) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_INFO,
                                        "ZEL SW FAULT: Image dump sizes does not match, no full RAM content dump avalible.");
        log_uni_text_stated_source_util(LAL_LOG_INFO, "ZEL SW FAULT: sizes:[%x,%x,%x].", sizes[0], sizes[1], sizes[2]);
        return;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "ZEL SW FAULT: Image dump sizes matches, fetching full RAM content.");
    uint32_t offset = sizeof sizes;
    for (int i = kCodeRam; i < 3; i++) {
        char prefix[ZEL_PREFIX_SIZE];
        get_date_str(ZEL_MEMDUMP_NAME, prefix, count);
        FILE* f = get_ram_file(prefix, dump_image_names[i]);
        auto* image = static_cast<uint8_t*>(ExMalloc(kSharedImageSizes[i]));
        const uint32_t got = driver_read(conn, offset, image, kSharedImageSizes[i], &ok);
        offset += got;
        write_file(f, image, got);
        ExFree(image);
        if (f) fclose(f);
    }
}

}  // extern "C"
