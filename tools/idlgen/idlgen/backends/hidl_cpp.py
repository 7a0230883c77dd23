"""The HIDL C++ backend: a package's types unit and one unit per interface."""

import os

from . import hidl_interface, hidl_interface_source, hidl_types


def outputs(pkg):
    """Files generated for `pkg`, relative to the output directory (headers, then sources)."""
    d = pkg.include_dir
    headers, sources = [], []
    if pkg.types:
        headers.append(f"{d}/types.h")
        sources.append(f"{d}/types.cpp")
    for i in pkg.interfaces.values():
        n = i.short
        headers += [f"{d}/{i.name}.h", f"{d}/BpHw{n}.h", f"{d}/BnHw{n}.h", f"{d}/Bs{n}.h", f"{d}/IHw{n}.h"]
        sources.append(f"{d}/{n}All.cpp")
    return headers, sources


def imported_packages(pkg):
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


def generate(universe, pkg, out_dir):
    files = {}
    d = pkg.include_dir
    if pkg.types:
        files[f"{d}/types.h"] = hidl_types.header(pkg, imported_packages(pkg))
        files[f"{d}/types.cpp"] = hidl_types.source(pkg)
    for i in pkg.interfaces.values():
        n = i.short
        files[f"{d}/{i.name}.h"] = hidl_interface.interface_header(i)
        files[f"{d}/BpHw{n}.h"] = hidl_interface.proxy_header(i)
        files[f"{d}/BnHw{n}.h"] = hidl_interface.stub_header(i)
        files[f"{d}/Bs{n}.h"] = hidl_interface.passthrough_header(i)
        files[f"{d}/IHw{n}.h"] = hidl_interface.hw_header(i)
        files[f"{d}/{n}All.cpp"] = hidl_interface_source.source(i)
    for rel, lines in files.items():
        path = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        text = "\n".join(lines)
        # Rewrite only on change, so the build recompiles only what a definition change touched.
        if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
