"""The stable-AIDL NDK backend: per interface its class, proxy, stub and default
implementation with a class registered at load and a transaction function, per parcelable its
framed reader and writer, per union its tagged reader and writer, per enum its class. The C++
lives in the templates of templates/aidl-ndk; this module maps package types to C++ types and
says which files a package has.

Headers go under aidl/<package path>/ and sources under <package path>/, so the definition
file of a type and the generated names follow the same path.
"""

import os

import jinja2

from . import aidl_common, aidl_cpp
from .aidl_common import Unsupported

TEMPLATES = os.path.join(os.path.dirname(__file__), "..", "..", "templates", "aidl-ndk")

PRIMITIVE_CPP = {"boolean": "bool", "byte": "int8_t", "char": "char16_t", "int": "int32_t",
                 "long": "int64_t", "float": "float", "double": "double"}
VERSION_CODE = 0xFFFFFF
HASH_CODE = 0xFFFFFE


def qualified(decl):
    return f"::aidl{decl.package.namespace}::{decl.cpp_name}"


def header_of(decl, name=None):
    return f"aidl/{decl.package.include_dir}/{name or decl.top.name}.h"


def source_of(decl):
    return f"{decl.package.include_dir}/{decl.top.name}.cpp"


def cpp_type(t):
    if t.kind == "void":
        return "void"
    if t.kind == "primitive":
        return PRIMITIVE_CPP[t.name]
    if t.kind == "string":
        base = "std::string"
    elif t.kind in ("array", "list"):
        e = t.elem
        inner = "uint8_t" if e.kind == "primitive" and e.name == "byte" else cpp_type(e)
        base = f"std::vector<{inner}>"
    elif t.kind in ("parcelable", "union", "enum"):
        base = qualified(t.decl)
    elif t.kind == "interface":
        return f"std::shared_ptr<{qualified(t.decl)}>"
    elif t.kind == "ibinder":
        return "::ndk::SpAIBinder"
    elif t.kind == "fd":
        return "::ndk::ScopedFileDescriptor"
    elif t.kind == "holder":
        return "::ndk::AParcelableHolder"
    elif t.kind == "param":
        base = t.name
    elif t.kind == "external":
        base = f"{qualified(t.decl)}<{', '.join(type_argument(a) for a in t.args)}>"
    else:
        raise Unsupported(f"aidl-ndk: {t.kind} types ({t.name}) are not supported yet")
    if t.nullable and t.kind in ("string", "array", "list", "parcelable", "union", "external", "param"):
        return f"std::optional<{base}>"
    return base


def type_argument(t):
    """A generic argument: a type of some package, or a tag name the generic only names."""
    if t.kind == "external" and t.decl is None:
        return t.name.replace(".", "::")
    return cpp_type(t)


def template_params(decl):
    """`template <typename T, ...>` of a generic parcelable, else empty."""
    params = decl.parsed.type_params
    return f"template <{', '.join('typename ' + p for p in params)}>" if params else ""


def template_name(decl):
    """The class name as its members' definitions name it: Name<T, ...> for a generic."""
    params = decl.parsed.type_params
    return f"{decl.cpp_name}<{', '.join(params)}>" if params else decl.cpp_name


def in_param(t, name):
    """A method argument: scalars and enums by value, everything else by const reference."""
    if t.kind in ("primitive", "enum"):
        return f"{cpp_type(t)} {name}"
    return f"const {cpp_type(t)}& {name}"


def write(t, parcel, value):
    """The statement value that writes `value`; a binder_status_t."""
    fn = "AParcel_writeNullableData" if t.nullable else "AParcel_writeData"
    return f"::ndk::{fn}({parcel}, {value})"


def read(t, parcel, pointer):
    fn = "AParcel_readNullableData" if t.nullable else "AParcel_readData"
    return f"::ndk::{fn}({parcel}, {pointer})"


def member_init(t, default, where, vintf):
    """The member initialiser: the declared default, zero, or the holder's stability."""
    if t.kind == "holder":
        return "{" + ("STABILITY_VINTF" if vintf else "STABILITY_LOCAL") + "}"
    if t.kind == "enum":
        if default is not None:
            raise Unsupported(f"aidl-ndk: {where}: enum defaults are not supported yet")
        return "{}"
    try:
        return aidl_cpp.default_value(t, default, where)
    except aidl_cpp.Unsupported as e:
        raise Unsupported(str(e).replace("aidl-cpp", "aidl-ndk"))


def value_deps(decl):
    """Declarations `decl` holds by value (members and union members), through arrays."""
    out = []

    def visit(t):
        if t.kind in ("array", "list"):
            visit(t.elem)
        elif t.decl is not None and t.kind in ("parcelable", "union", "enum"):
            out.append(t.decl)
    for _, t, _ in decl.fields:
        visit(t)
    return out


def ordered_nested(decl):
    """Nested types in declaration order, moved after the siblings they hold by value, so each
    class is complete where another uses it."""
    done, order = set(), []

    def within(d, sibling):
        while d is not None:
            if d is sibling:
                return True
            d = d.outer
        return False

    def deps(n):
        found = set()

        def walk(d):
            for v in value_deps(d):
                for s in decl.nested:
                    if s is not n and within(v, s):
                        found.add(id(s))
            for inner in d.nested:
                walk(inner)
        walk(n)
        return found

    by_id = {id(n): n for n in decl.nested}
    visiting = set()

    def place(n):
        if id(n) in done:
            return
        if id(n) in visiting:
            raise Unsupported(f"aidl-ndk: {n.descriptor}: nested types hold each other by value")
        visiting.add(id(n))
        for dep in sorted(deps(n), key=lambda i: decl.nested.index(by_id[i])):
            place(by_id[dep])
        visiting.discard(id(n))
        done.add(id(n))
        order.append(n)
    for n in [n for n in decl.nested if n.kind == "enum"] + [n for n in decl.nested if n.kind != "enum"]:
        place(n)
    return order


def namespace_of(decl):
    """The namespace an interface is declared in: its package's, under aidl."""
    return f"aidl{decl.package.namespace}"


def refuse_generics(decl):
    if decl.parsed.type_params and (decl.kind != "parcelable" or decl.outer is not None or decl.nested):
        raise Unsupported(f"aidl-ndk: {decl.descriptor}: only top-level parcelables without nested types may be generic")


def check_field(decl, name, t, default):
    cpp_type(t)
    member_init(t, default, f"{decl.descriptor}.{name}", decl.top.vintf)


def check_nesting(decl):
    if decl.kind == "parcelable" or decl.kind == "union":
        ordered_nested(decl)


def check(pkg):
    """Refuses what this backend does not write yet, before anything is written."""
    aidl_common.check(pkg, "aidl-ndk", declaration=refuse_generics, argument=cpp_type, result=cpp_type,
                      field=check_field, finish=check_nesting)


def flags_word(flags):
    return f"0x{flags:x}u" if flags else "0"


def environment(flags):
    env = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES), trim_blocks=True,
                             lstrip_blocks=True, keep_trailing_newline=True,
                             undefined=jinja2.StrictUndefined, autoescape=False)
    env.globals.update(cpp_type=cpp_type, in_param=in_param, write=write, read=read,
                       member_init=member_init, qualified=qualified,
                       stub_name=aidl_cpp.stub_name, header_of=header_of, source_of=source_of,
                       ordered_nested=ordered_nested, template_params=template_params,
                       template_name=template_name, VERSION_CODE=VERSION_CODE, HASH_CODE=HASH_CODE,
                       FLAGS=flags_word(flags), **aidl_common.model_helpers(header_of, namespace_of))
    return env


def units(pkg):
    """(template, output path, declaration) for every file of the package."""
    out = []
    stub = aidl_cpp.stub_name
    for d in pkg.decls:
        if d.kind == "interface":
            out += [("interface.h.j2", header_of(d), d),
                    ("proxy.h.j2", header_of(d, stub(d, "Bp")), d),
                    ("stub.h.j2", header_of(d, stub(d, "Bn")), d),
                    ("interface.cpp.j2", source_of(d), d)]
        elif d.kind in ("parcelable", "union") and d.parsed.type_params:
            out.append(("parcelable.h.j2", header_of(d), d))  # a template: all in its header
        elif d.kind in ("parcelable", "union"):
            out += [("parcelable.h.j2", header_of(d), d),
                    ("parcelable.cpp.j2", source_of(d), d)]
        elif d.kind == "enum":
            out.append(("enum.h.j2", header_of(d), d))
    return out


def outputs(pkg):
    files = [path for _, path, _ in units(pkg)]
    return [f for f in files if f.endswith(".h")], [f for f in files if f.endswith(".cpp")]


def generate(universe, pkg, out_dir, flags=0):
    check(pkg)
    env = environment(flags)
    for template, rel, decl in units(pkg):
        text = env.get_template(template).render(pkg=pkg, decl=decl)
        path = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
