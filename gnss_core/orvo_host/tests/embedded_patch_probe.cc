// A small program that looks for the patch embedded at the end of its own file, as the
// library does in the running GNSS service: the embedded-patch test appends images and info
// records to a copy of it and runs the copy. Arguments: the chip-type text and the RFIC id
// (hexadecimal) of the host configuration. Reports on standard output, one line each:
//   log: TEXT                                 an error or warning the library logged
//   item size=S offset=O chipcfg_offset=C address=A
//   image HEX                                 the item's bytes as the loader reads them
//   none                                      no item
//   chipcfg from_file=0|1 constraint=N        the chip configuration block from the image
#include <stdio.h>
#include <stdlib.h>

#include "codeload/lal_codeload.h"
#include "config/lal_config.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/log/lal_log_os.h"

namespace {

void print_log(int, const char* text) { printf("log: %s", text); }
void print_console(const char*) {}
const lal_log_os_t kOutlets = {print_log, print_console};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    lal_log_set_os(&kOutlets);
    initialize_lal_logger();
    lal_device_config_t& dev = lal_get_host_config()->device_cfg;
    snprintf(dev.chip_type, sizeof dev.chip_type, "%s", argv[1]);
    dev.rf_chip_id = static_cast<uint32_t>(strtoul(argv[2], nullptr, 16));

    codeload_patch_t* item = create_embedded_patch(dev.chip_type);
    if (!item) {
        printf("none\n");
    } else {
        printf("item size=%u offset=%d chipcfg_offset=0x%X address=0x%X\n", item->size, item->offset,
               item->chipcfg_offset, item->address);
        codeload_image_t image;
        if (get_zelmar_patch(item, &image)) {
            printf("image ");
            for (uint32_t i = 0; i < image.size; i++) printf("%02x", image.data[i]);
            printf("\n");
            ExFree(image.data);
        }
        ExFree(item->path);
        ExFree(item);
    }
    lal_chipcfg_t block;
    lal_codeload_get_chipcfg_from_embedded(dev.chip_type, &block, dev.type);
    printf("chipcfg from_file=%d constraint=%u\n", chip_config_loaded_from_file ? 1 : 0,
           static_cast<unsigned>(block.GNSS_const_constraint));
    return 0;
}
