// securechannel: the draw behind every context, pairing, operation and channel id and handle.
#pragma once

#include <cstdint>

// Draws 4 random bytes as a signed 32-bit value and makes it non-negative. A draw of
// -2147483648 has no positive twin, so it is drawn again rather than negated into itself.
// 1 with the value in *out (which may be 0: each caller has its own rule for 0); 0 when the
// random source fails.
int sc_id_draw(int32_t* out);
