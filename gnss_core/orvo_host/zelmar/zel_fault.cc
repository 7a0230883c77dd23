// Placeholder bodies until fault reports and memory dumps land.
#include "zelmar/zel_fault.h"

extern "C" {

// Fixed answers that touch no device or file: dumps read as disabled, name tests as false, the
// date string as empty, the PCIe context as null, and the error callbacks return at once.
bool memdump_enabled(void) { return false; }
void get_date_str(const char*, char* out, int) { out[0] = '\0'; }
bool is_memdump(const char*, const char*) { return false; }
bool is_first_dumpfile(const char*, const char*) { return false; }
int remove_old_memdump_files(const char*) { return 0; }
uint8_t zelmar_remote_memdump_enable(uint8_t flag) { return flag & 1; }
pcie_ctx_t* slim_spi_get_pcie_ctx(void) { return nullptr; }
void zelmar_device_error(const char*) {}
void T003_T004_device_error(const char*) {}
void slim_spi_device_error(const char*) {}

}  // extern "C"
