"""Marshalling statements of the HIDL C++ backend: embedded parts, top-level values and scalars.

Every emitter returns C++ lines meant for a scope where `_hidl_err` is a status_t variable and
`return _hidl_err;` leaves with the first failure.
"""

CHECK = "if (_hidl_err != ::android::OK) return _hidl_err;"

SCALAR_IO = {
    "bool": "Bool", "int8_t": "Int8", "uint8_t": "Uint8", "int16_t": "Int16", "uint16_t": "Uint16",
    "int32_t": "Int32", "uint32_t": "Uint32", "int64_t": "Int64", "uint64_t": "Uint64",
    "float": "Float", "double": "Double",
}


def scalar_io(t):
    """Parcel method suffix and C++ type of a scalar or enumeration."""
    base = t.underlying if t.kind == "enum" else t
    return SCALAR_IO[base.cpp], base.cpp


def elem_at(expr, t, index):
    if t.kind == "array":
        return f"reinterpret_cast<const {t.elem.cpp}*>(&({expr}))[{index}]"
    return f"{expr}[{index}]"


def buffer_step(read, parcel, data, size, child, parent, off, d):
    """A child buffer at the pointer slot `off` of `parent`; a read accepts a null buffer."""
    if read:
        return [f"const void* _hidl_data{d};",
                f"_hidl_err = {parcel}.readNullableEmbeddedBuffer({size}, &{child}, {parent}, {off}, &_hidl_data{d});", CHECK]
    return [f"_hidl_err = {parcel}->writeEmbeddedBuffer({data}, {size}, &{child}, {parent}, {off});", CHECK]


def handle_step(read, parcel, handle, parent, off, d):
    if read:
        return [f"const native_handle_t* _hidl_handle{d};",
                f"_hidl_err = {parcel}.readNullableEmbeddedNativeHandle({parent}, {off}, &_hidl_handle{d});", CHECK]
    return [f"_hidl_err = {parcel}->writeEmbeddedNativeHandle({handle}, {parent}, {off});", CHECK]


def embedded(t, expr, parcel, parent, off, d, read):
    """The steps for the embedded parts of `expr` (type t), whose image lies in buffer `parent`
    at `off`: written from a value, or resolved in a received image (where safe-union
    discriminators and bools are checked too)."""
    if not (t.needs_reader if read else t.embedded):
        return []
    if t.kind == "scalar":
        # A received bool: any byte but 0 or 1 is no bool value, and reading it as one is undefined.
        return [f"if (*reinterpret_cast<const uint8_t*>(&({expr})) > 1) return ::android::BAD_VALUE;"]
    fn = "readEmbeddedFromParcel" if read else "writeEmbeddedToParcel"
    if t.kind in ("string", "memory"):
        return [f"_hidl_err = ::android::hardware::{fn}({expr}, {parcel}, {parent}, {off});", CHECK]
    if t.kind in ("struct", "safe_union"):
        return [f"_hidl_err = {t.package.namespace}::{fn}({expr}, {parcel}, {parent}, {off});", CHECK]
    if t.kind == "handle":
        return ["{", *indent(handle_step(read, parcel, f"{expr}.getNativeHandle()", parent, off, d)), "}"]
    i, child = f"_hidl_index{d}", f"_hidl_child{d}"
    if t.kind == "array":
        body = embedded(t.elem, elem_at(expr, t, i), parcel, parent, f"{off} + {i} * sizeof({t.elem.cpp})", d + 1, read)
        return [f"for (size_t {i} = 0; {i} < {t.count}; ++{i}) {{", *indent(body), "}"]
    if t.kind == "fmq":
        # the grantor vector's elements at offset 0, the handle at offset 16
        grantors = f"{expr}.grantors()"
        size = f"sizeof(::android::hardware::GrantorDescriptor) * {grantors}.size()"
        return ["{", f"    size_t {child};",
                *indent(buffer_step(read, parcel, f"{grantors}.data()", size, child, parent, f"{off} + 0", d)),
                *indent(handle_step(read, parcel, f"{expr}.handle()", parent, f"{off} + 16", d)), "}"]
    # vec: the element array as a child at the vector's pointer slot, then each element's parts
    size = f"sizeof({t.elem.cpp}) * {expr}.size()"
    lines = ["{", f"    size_t {child};",
             *indent(buffer_step(read, parcel, f"{expr}.data()", size, child, parent, f"{off} + 0", d))]
    body = embedded(t.elem, f"{expr}[{i}]", parcel, child, f"{i} * sizeof({t.elem.cpp})", d + 1, read)
    if body:
        lines += [f"    for (size_t {i} = 0; {i} < {expr}.size(); ++{i}) {{", *indent(body, 2), "    }"]
    return lines + ["}"]


def write_embedded(t, expr, parcel, parent, off, d=0):
    return embedded(t, expr, parcel, parent, off, d, read=False)


def read_embedded(t, expr, parcel, parent, off, d=0):
    return embedded(t, expr, parcel, parent, off, d, read=True)


def write_value(t, expr, parcel, name):
    """Writes an argument or result: scalars by their write, others as a top-level buffer."""
    if t.kind in ("scalar", "enum"):
        io, base = scalar_io(t)
        return [f"_hidl_err = {parcel}->write{io}(static_cast<{base}>({expr}));", CHECK]
    if t.kind == "handle":
        return [f"_hidl_err = {parcel}->writeNativeHandleNoDup({expr}.getNativeHandle());", CHECK]
    if t.kind == "interface":
        return ["if (" + expr + " == nullptr) {",
                f"    _hidl_err = {parcel}->writeStrongBinder(nullptr);",
                "} else {",
                f"    ::android::sp<::android::hardware::IBinder> _hidl_binder = ::android::hardware::getOrCreateCachedBinder({expr}.get());",
                "    _hidl_err = _hidl_binder == nullptr ? ::android::UNKNOWN_ERROR",
                f"                                        : {parcel}->writeStrongBinder(_hidl_binder);",
                "}", CHECK]
    parent = f"_hidl_{name}_parent"
    return [f"size_t {parent};",
            f"_hidl_err = {parcel}->writeBuffer(&{expr}, sizeof({expr}), &{parent});", CHECK,
            *write_embedded(t, expr, parcel, parent, "0")]


def read_decl(t, name):
    """Declaration of the local that a read fills: a value for scalars, a pointer for images."""
    if t.kind in ("scalar", "enum"):
        return f"{t.cpp} {name}{{}};"
    if t.kind == "handle":
        return f"const native_handle_t* {name} = nullptr;"
    if t.kind == "interface":
        return f"{t.cpp} {name};"
    return f"const {t.cpp}* {name} = nullptr;"


def use_read(t, name):
    """How the read local is passed on as the declared C++ type."""
    if t.kind in ("scalar", "enum", "interface"):
        return name
    if t.kind == "handle":
        return f"::android::hardware::hidl_handle({name})"
    return f"*{name}"


def read_value(t, name, parcel):
    if t.kind in ("scalar", "enum"):
        io, base = scalar_io(t)
        return [f"_hidl_err = {parcel}.read{io}(reinterpret_cast<{base}*>(&{name}));", CHECK]
    if t.kind == "handle":
        return [f"_hidl_err = {parcel}.readNullableNativeHandleNoDup(&{name});", CHECK]
    if t.kind == "interface":
        proxy = f"{t.iface.package.namespace}::BpHw{t.iface.short}"
        return ["{", "    ::android::sp<::android::hardware::IBinder> _hidl_binder;",
                f"    _hidl_err = {parcel}.readNullableStrongBinder(&_hidl_binder);", "    " + CHECK,
                f"    {name} = ::android::hardware::fromBinder<{t.iface.cpp}, {proxy}>(_hidl_binder);", "}"]
    parent, ptr = f"_hidl_{name}_parent", f"_hidl_{name}_ptr"
    return [f"size_t {parent};", f"const void* {ptr};",
            f"_hidl_err = {parcel}.readBuffer(sizeof({t.cpp}), &{parent}, &{ptr});", CHECK,
            f"{name} = static_cast<const {t.cpp}*>({ptr});",
            *read_embedded(t, f"(*{name})", parcel, parent, "0")]


def indent(lines, n=1):
    pad = "    " * n
    return [pad + l if l else l for l in lines]
