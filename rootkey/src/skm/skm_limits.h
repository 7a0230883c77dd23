// Sizes of the service key manager's command buffer.
#pragma once

// The largest request or answer payload after the 8-byte command header.
#define SKM_PAYLOAD_LIMIT 8192u
