// Which of the daemon's messages the HAL drops, by interface type. Columns: the interface
// types 1..9 as bits 1..9 of each row's mask.
#include "glue/gl_target.h"

namespace {

// Decides by table lookup whether a daemon message is dropped for an interface type; GlBETPHandler
// asks before it looks at the payload. T(a) is the mask bit of type a, so k59 is 0x20 | 0x200 =
// 0x220, and a row's types are tested with a single AND.
constexpr uint16_t T(int a) { return static_cast<uint16_t>(1u << a); }
constexpr uint16_t k12 = T(1) | T(2), k3 = T(3), k4 = T(4), k59 = T(5) | T(9), k67 = T(6) | T(7), k8 = T(8);
constexpr uint16_t kAll = k12 | k3 | k4 | k59 | k67 | k8;
constexpr uint16_t kHal = k59 | k67 | k8;  // the HAL interface types 5 to 9

struct DropRow {
    uint16_t msgid;
    uint16_t types;
};

constexpr DropRow kDropTable[] = {
    {0x0104, kHal},
    {0x010B, kHal},
    {0x0114, k12 | k3 | k4},
    {0x0116, k12 | k3 | k4},
    {0x0117, k12 | kHal},
    {0x011A, k12 | k3 | k4 | k59},
    {0x011C, k12 | k3 | kHal},
    {0x650A, kHal},
    {0x660A, kAll},
    {0x670A, kHal},
    {0x690A, kHal},
    {0x6A0A, k59},
    {0x6B0A, kHal},
    {0x6C0A, kAll},
    {0x6E0A, kHal},
    {0x710A, kHal},
    {0x720A, kHal},
    {0x730A, kHal},
    {0x740A, kHal},
    {0x750A, kAll},
    {0x760A, kHal},
    {0x790A, kHal},
    {0x7A0A, k12 | k3 | kHal},
    {0x7B0A, k12 | k3 | kHal},
    {0x7C0A, k12 | kHal},
    {0x7D0A, k12 | k3 | k4 | k59},
    {0x7E04, k12 | kHal},
    {0x8004, k12 | k3 | kHal},
    {0x8304, kAll},
    {0x830A, k12 | k3 | k4 | k59 | k67},
    {0x860A, k12 | k3 | kHal},
    {0x870A, k12 | k3},
};

}  // namespace

// Message 0x0114 has mask 0x1E: type 3 (bit 0x08) drops it, type 5 (bit 0x20) keeps it. An
// unlisted id passes, as does everything for a type outside 1 to 9.
bool GlLalShouldMsgDiscarded(uint16_t msgid, int8_t ifType) {
    if (ifType < 1 || ifType > 9) return false;
    for (const DropRow& row : kDropTable) {
        if (row.msgid == msgid) return (row.types & T(ifType)) != 0;
    }
    return false;
}
