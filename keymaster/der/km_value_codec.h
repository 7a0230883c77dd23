// The contents octets of primitive values, shared by the record codec. Not for use outside der/.
#pragma once

#include "der/km_asn1.h"

namespace km_asn1_detail {

// The type without its sign flag.
int base_type(int vtype);
bool is_integer_like(int vtype);

// Reads primitive contents into `s` as a value of `vtype`, enforcing the DER form of each type;
// what `s` held before is released. With `borrow`, long octet strings are views of the
// (writable) bytes decoded from. After a failure `s` is still valid to release.
bool value_read(km_asn1_string* s, int vtype, km_cbs contents, bool borrow);
// The same into a new value; none on failure.
km_asn1_string* value_from_contents(int vtype, km_cbs contents, bool borrow);
// Appends the contents octets of `s` read as `vtype`; false when the types differ.
bool value_contents(const km_asn1_string* s, int vtype, km_cbb* out);
// Gives an existing value what a new value of `vtype` starts with: zero for integers and
// booleans, nothing for the rest. Former contents are released as km_asn1_string_free does.
void value_set_default(km_asn1_string* s, int vtype);
km_asn1_string* value_new_default(int vtype);

}  // namespace km_asn1_detail
