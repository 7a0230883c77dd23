// securechannel: the draw behind every context, pairing, operation and channel id and handle.
#pragma once

#include <cstdint>

// Draws 4 random bytes as a signed 32-bit value and makes it non-negative. A draw of
// -2147483648 has no positive twin, so it is drawn again rather than negated into itself.
// 1 with the value in *out (which may be 0: each caller has its own rule for 0); 0 when the
// random source fails.
int sc_id_draw(int32_t* out);

// A positive id that `taken` reports free (0 becomes 1). Among 2^31 values a free one comes
// within a few draws; a source that keeps repeating taken values (one stuck at zero gives 1
// every time) is broken, and fails the command rather than holding the application in a loop.
// 1 with the id in *out; 0 when the source fails or repeats.
int sc_id_draw_free(int32_t* out, int (*taken)(int32_t id, const void* user), const void* user);
