// The flush: rebuilds the layout record and the images in driver memory from the resource
// registry and hands them to the controller.
#pragma once

#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// 0, or 4 when the node cannot be opened, no background or root exists, or the final
// command fails.
V2_0::Status lpd_flush();

// The number a binding gives: the float of the first Primitive it names (truncated,
// saturating), or 0 when it is unbound or names no float primitive.
int32_t boundValue(const V2_0::BindableValue& value);

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
