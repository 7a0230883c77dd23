"""The HIDL C++ backend: a package's types unit and one unit per interface. The C++ lives in
the templates of templates/hidl-cpp; this module only maps package types to C++ types and
parcel calls, and says which files a package has.
"""

import os

import jinja2

TEMPLATES = os.path.join(os.path.dirname(__file__), "..", "..", "templates", "hidl-cpp")

SCALAR_IO = {
    "bool": "Bool", "int8_t": "Int8", "uint8_t": "Uint8", "int16_t": "Int16", "uint16_t": "Uint16",
    "int32_t": "Int32", "uint32_t": "Uint32", "int64_t": "Int64", "uint64_t": "Uint64",
    "float": "Float", "double": "Double",
}


def scalar_io(t):
    """Parcel method suffix and C++ type of a scalar or enumeration."""
    base = t.underlying if t.kind == "enum" else t
    return SCALAR_IO[base.cpp], base.cpp


def enum_literal(t, value):
    """An enumerator's value as a literal of the enumeration's underlying type."""
    unsigned = t.underlying.cpp.startswith("uint")
    lit = str(value) + ("ull" if unsigned and value > 0x7FFFFFFF else ("u" if unsigned else ""))
    if not unsigned and value < -0x7FFFFFFF:
        lit = f"({value + 1}ll - 1)"
    return lit


def elem_at(expr, t, index):
    """Element `index` of the vector or fixed array `expr` of type t."""
    if t.kind == "array":
        return f"reinterpret_cast<const {t.elem.cpp}*>(&({expr}))[{index}]"
    return f"{expr}[{index}]"


def comparable(t):
    if t.kind in ("scalar", "enum", "string"):
        return True
    if t.kind in ("vec", "array"):
        return comparable(t.elem)
    if t.kind in ("struct", "safe_union"):
        return all(comparable(ft) for _, ft, _ in t.fields)
    return False


def arg_type(t):
    """A method argument or callback result: scalars and enums by value, others by const reference."""
    if t.kind in ("scalar", "enum"):
        return t.cpp
    return f"const {t.cpp}&"


def params(m, cb=True):
    out = [f"{arg_type(t)} {n}" for n, t in m.args]
    if cb and m.shape == "callback":
        out.append(f"{m.name}_cb _hidl_cb")
    return ", ".join(out)


def arg_names(m, cb=True):
    out = [n for n, _ in m.args]
    if cb and m.shape == "callback":
        out.append("_hidl_cb")
    return ", ".join(out)


def ret_type(m):
    return f"::android::hardware::Return<{m.results[0][1].cpp}>" if m.shape == "scalar" \
        else "::android::hardware::Return<void>"


def use_read(t, name):
    """How a local filled by a read is passed on as the declared C++ type."""
    if t.kind in ("scalar", "enum", "interface"):
        return name
    if t.kind == "handle":
        return f"::android::hardware::hidl_handle({name})"
    return f"*{name}"


def hash_literal(hexstr):
    b = bytes.fromhex(hexstr)
    return "{{" + ", ".join(f"0x{x:02x}" for x in b) + "}}"


def uses_of(iface):
    """Packages and interfaces the unit refers to (for includes)."""
    pkgs, ifaces = set(), set()

    def visit(t):
        if t.kind == "interface":
            ifaces.add(t.iface)
        elif t.kind in ("vec", "array"):
            visit(t.elem)
        elif t.package is not None:
            pkgs.add(t.package)

    for _, m in iface.all_methods():
        for _, t in m.args + m.results:
            visit(t)
    return pkgs, ifaces


def interface_includes(iface):
    """Headers I.h includes: the types of every package it uses, its parent, and the interfaces
    used as arguments or results (two interfaces may not use each other)."""
    pkgs, ifaces = uses_of(iface)
    inc = [f"{p.include_dir}/types.h" for p in sorted(pkgs, key=lambda p: p.fqname)]
    if iface.parent:
        inc.append(f"{iface.parent.package.include_dir}/{iface.parent.name}.h")
    inc += [f"{i.package.include_dir}/{i.name}.h"
            for i in sorted(ifaces, key=lambda i: i.descriptor) if i is not iface]
    return inc


def source_includes(iface):
    """Proxy and stub headers of the parent and of the interfaces the unit uses."""
    _, ifaces = uses_of(iface)
    inc = set()
    for i in ifaces | ({iface.parent} if iface.parent else set()):
        inc |= {f"{i.package.include_dir}/BpHw{i.short}.h", f"{i.package.include_dir}/BnHw{i.short}.h"}
    return sorted(inc)


def imported_packages(pkg):
    """Other packages whose types the package's structs and unions hold."""
    seen = set()

    def visit(t):
        if t.kind in ("vec", "array"):
            visit(t.elem)
        elif t.kind in ("struct", "safe_union", "enum") and t.package is not pkg:
            seen.add(t.package)
        if t.kind in ("struct", "safe_union"):
            for _, ft, _ in t.fields:
                visit(ft)

    for t in pkg.types.values():
        if t.package is pkg and t.kind in ("struct", "safe_union"):
            for _, ft, _ in t.fields:
                visit(ft)
    return sorted(seen, key=lambda p: p.fqname)


def pad(text, n=1):
    """A block of lines indented by n levels (empty lines stay empty), without its last line
    break, for a template line of its own."""
    lines = str(text).split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    prefix = "    " * n
    return "\n".join(prefix + line if line else line for line in lines)


def environment():
    env = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES), trim_blocks=True,
                             lstrip_blocks=True, keep_trailing_newline=True,
                             undefined=jinja2.StrictUndefined, autoescape=False)
    env.filters["pad"] = pad
    env.globals.update(scalar_io=scalar_io, enum_literal=enum_literal, elem_at=elem_at,
                       comparable=comparable, arg_type=arg_type, params=params,
                       arg_names=arg_names, ret_type=ret_type, use_read=use_read,
                       hash_literal=hash_literal, interface_includes=interface_includes,
                       source_includes=source_includes)
    return env


def units(pkg):
    """(template, output path, interface or None) for every file of the package, headers first
    within each unit."""
    d = pkg.include_dir
    out = []
    if pkg.types:
        out += [("types.h.j2", f"{d}/types.h", None), ("types.cpp.j2", f"{d}/types.cpp", None)]
    for i in pkg.interfaces.values():
        n = i.short
        out += [("interface.h.j2", f"{d}/{i.name}.h", i), ("proxy.h.j2", f"{d}/BpHw{n}.h", i),
                ("stub.h.j2", f"{d}/BnHw{n}.h", i), ("passthrough.h.j2", f"{d}/Bs{n}.h", i),
                ("hw.h.j2", f"{d}/IHw{n}.h", i), ("all.cpp.j2", f"{d}/{n}All.cpp", i)]
    return out


def outputs(pkg):
    """Files generated for `pkg`, relative to the output directory (headers, then sources)."""
    files = [path for _, path, _ in units(pkg)]
    return [f for f in files if f.endswith(".h")], [f for f in files if f.endswith(".cpp")]


def generate(universe, pkg, out_dir, virtual_ibase=False):
    """With `virtual_ibase`, IBase is a virtual base of the package's root interfaces (and so of
    all of them): those derive from it virtually, and IBase pointers reach them by dynamic_cast."""
    env = environment()
    imports = imported_packages(pkg)
    for template, rel, iface in units(pkg):
        text = env.get_template(template).render(pkg=pkg, iface=iface, imports=imports,
                                                 virtual_ibase=virtual_ibase)
        path = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Rewrite only on change, so the build recompiles only what a definition change touched.
        if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
