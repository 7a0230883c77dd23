// Host-only controls of system properties, for tests and the host device's start-up.
#pragma once

#include <string>
#include <string_view>

namespace platform::properties {

// Sets or replaces a value directly (no length limits beyond the device's).
void set(std::string_view name, std::string_view value);
std::string get(std::string_view name, std::string_view fallback = "");
// Forgets every value; the next read seeds the map again from $VENDOR_ROOT/build.prop.
void reset();

}  // namespace platform::properties
