"""The stable-AIDL binder-native (cpp) backend: per interface its class, proxy and stub, per
parcelable its class with framed reader and writer, per enum its class. The C++ lives in the
templates of templates/aidl-cpp; this module only maps package types to C++ and parcel calls.
"""

import os

import jinja2

from ..aidl_model import evaluate
from . import aidl_common
from .aidl_common import Unsupported

TEMPLATES = os.path.join(os.path.dirname(__file__), "..", "..", "templates", "aidl-cpp")

PRIMITIVE_CPP = {"boolean": "bool", "byte": "int8_t", "char": "char16_t", "int": "int32_t",
                 "long": "int64_t", "float": "float", "double": "double"}
PRIMITIVE_IO = {"boolean": "Bool", "byte": "Byte", "char": "Char", "int": "Int32", "long": "Int64",
                "float": "Float", "double": "Double"}
# Element types of arrays and the parcel's vector calls that carry them.
VECTOR_IO = {"byte": ("uint8_t", "ByteVector"), "int": ("int32_t", "Int32Vector"),
             "long": ("int64_t", "Int64Vector"), "boolean": ("bool", "BoolVector"),
             "float": ("float", "FloatVector"), "double": ("double", "DoubleVector")}
# Transaction codes every interface answers besides its methods.
VERSION_CODE = 0xFFFFFF
HASH_CODE = 0xFFFFFE
TRACE_TAG = "::android::binder::kTraceTagAidl"


def stub_name(decl, prefix):
    """BpFoo / BnFoo for IFoo: the leading I of the interface name gives way to the prefix."""
    n = decl.name
    return prefix + (n[1:] if len(n) > 1 and n[0] == "I" and n[1].isupper() else n)


def qualified(decl):
    return f"{decl.package.namespace}::{decl.cpp_name}"


def header_of(decl, name=None):
    return f"{decl.package.include_dir}/{name or decl.top.name}.h"


def cpp_type(t):
    if t.kind == "void":
        return "void"
    if t.kind == "primitive":
        base = PRIMITIVE_CPP[t.name]
    elif t.kind == "string":
        base = "std::string" if t.utf8 else "::android::String16"
    elif t.kind in ("array", "list"):
        e = t.elem
        if e.nullable:
            raise Unsupported(f"aidl-cpp: {t.name} with @nullable elements is not supported yet")
        base = f"std::vector<{VECTOR_IO[e.name][0] if e.kind == 'primitive' else cpp_type(e)}>"
    elif t.kind in ("parcelable", "enum"):
        base = qualified(t.decl)
    elif t.kind == "interface":
        return f"::android::sp<{qualified(t.decl)}>"
    elif t.kind == "ibinder":
        return "::android::sp<::android::IBinder>"
    else:
        raise Unsupported(f"aidl-cpp: {t.kind} types ({t.name}) are not supported yet")
    return f"std::optional<{base}>" if t.nullable else base


def in_param(t, name):
    """A method argument: scalars and enums by value, everything else by const reference."""
    if t.kind in ("primitive", "enum"):
        return f"{cpp_type(t)} {name}"
    return f"const {cpp_type(t)}& {name}"


def write(t, parcel, value):
    """The parcel call that writes `value`; it yields a status_t. `parcel` is the parcel with
    its member access, such as "_aidl_data." or "_aidl_parcel->"."""
    if t.kind == "primitive":
        return f"{parcel}write{PRIMITIVE_IO[t.name]}({value})"
    if t.kind == "string":
        return f"{parcel}write{'Utf8AsUtf16' if t.utf8 else 'String16'}({value})"
    if t.kind in ("array", "list"):
        e = t.elem
        if e.kind == "primitive" and e.name in VECTOR_IO:
            return f"{parcel}write{VECTOR_IO[e.name][1]}({value})"
        if e.kind == "string" and not e.utf8 and not t.nullable:
            return f"{parcel}writeString16Vector({value})"
        if e.kind == "parcelable" and not t.nullable:
            return f"{parcel}writeParcelableVector({value})"
        raise Unsupported(f"aidl-cpp: {t.name} is not supported yet")
    if t.kind == "parcelable":
        return f"{parcel}writeParcelable({value})"
    if t.kind == "enum":
        return f"{parcel}writeEnum({value})"
    if t.kind == "interface":
        return f"{parcel}writeStrongBinder(::android::IInterface::asBinder({value}))"
    if t.kind == "ibinder":
        return f"{parcel}writeStrongBinder({value})"
    raise Unsupported(f"aidl-cpp: {t.kind} types ({t.name}) are not supported yet")


def read(t, parcel, pointer):
    """The parcel call that reads into `pointer`; it yields a status_t."""
    if t.kind == "primitive":
        return f"{parcel}read{PRIMITIVE_IO[t.name]}({pointer})"
    if t.kind == "string":
        return f"{parcel}read{'Utf8FromUtf16' if t.utf8 else 'String16'}({pointer})"
    if t.kind in ("array", "list"):
        e = t.elem
        if e.kind == "primitive" and e.name in VECTOR_IO:
            return f"{parcel}read{VECTOR_IO[e.name][1]}({pointer})"
        if e.kind == "string" and not e.utf8 and not t.nullable:
            return f"{parcel}readString16Vector({pointer})"
        if e.kind == "parcelable" and not t.nullable:
            return f"{parcel}readParcelableVector({pointer})"
        raise Unsupported(f"aidl-cpp: {t.name} is not supported yet")
    if t.kind == "parcelable":
        return f"{parcel}readParcelable({pointer})"
    if t.kind == "enum":
        return f"{parcel}readEnum({pointer})"
    if t.kind in ("interface", "ibinder"):
        return f"{parcel}read{'Nullable' if t.nullable else ''}StrongBinder({pointer})"
    raise Unsupported(f"aidl-cpp: {t.kind} types ({t.name}) are not supported yet")


def default_value(t, expr, where):
    """The member initialiser: the declared default, or zero."""
    if expr is None:
        return " = false" if t.kind == "primitive" and t.name == "boolean" else \
            (" = 0" if t.kind == "primitive" else "")
    kind, value = expr[0], expr[-1]
    if t.kind == "primitive" and t.name == "boolean" and kind == "bool":
        return f" = {'true' if value else 'false'}"
    if t.kind == "primitive" and t.name in ("byte", "int", "long") and kind in ("int", "unary"):
        v = evaluate(expr, {}, where)
        return f" = INT64_C({v})" if t.name == "long" else f" = {v}"
    if t.kind == "primitive" and t.name in ("float", "double") and kind in ("int", "float"):
        return f" = {float(value)!r}{'f' if t.name == 'float' else ''}"
    raise Unsupported(f"aidl-cpp: {where}: this default value is not supported yet")


def namespace_of(decl):
    """The namespace an interface is declared in, without the leading ::."""
    return decl.package.namespace[2:]


def refuse_unions(decl):
    if decl.kind == "union":
        raise Unsupported(f"aidl-cpp: {decl.descriptor}: unions are not supported yet")


def check_result(t):
    if t.kind != "void":
        read(t, "p", "v")


def check_field(decl, name, t, default):
    write(t, "p", "v")
    default_value(t, default, f"{decl.descriptor}.{name}")


def check(pkg):
    """Refuses what this backend does not write yet, before anything is written."""
    aidl_common.check(pkg, "aidl-cpp", declaration=refuse_unions, argument=lambda t: write(t, "p", "v"),
                      result=check_result, field=check_field)


def environment():
    env = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES), trim_blocks=True,
                             lstrip_blocks=True, keep_trailing_newline=True,
                             undefined=jinja2.StrictUndefined, autoescape=False)
    env.globals.update(cpp_type=cpp_type, in_param=in_param, write=write, read=read,
                       default_value=default_value, qualified=qualified, stub_name=stub_name,
                       header_of=header_of, VERSION_CODE=VERSION_CODE, HASH_CODE=HASH_CODE,
                       TRACE_TAG=TRACE_TAG, **aidl_common.model_helpers(header_of, namespace_of))
    return env


def units(pkg):
    """(template, output path, declaration) for every file of the package."""
    out = []
    for d in pkg.decls:
        if d.kind == "interface":
            out += [("interface.h.j2", header_of(d), d),
                    ("proxy.h.j2", header_of(d, stub_name(d, "Bp")), d),
                    ("stub.h.j2", header_of(d, stub_name(d, "Bn")), d),
                    ("interface.cpp.j2", f"{pkg.include_dir}/{d.name}.cpp", d)]
        elif d.kind == "parcelable":
            out += [("parcelable.h.j2", header_of(d), d),
                    ("parcelable.cpp.j2", f"{pkg.include_dir}/{d.name}.cpp", d)]
        elif d.kind == "enum":
            out.append(("enum.h.j2", header_of(d), d))
    return out


def outputs(pkg):
    """Files generated for `pkg`, relative to the output directory (headers, then sources)."""
    files = [path for _, path, _ in units(pkg)]
    return [f for f in files if f.endswith(".h")], [f for f in files if f.endswith(".cpp")]


def generate(universe, pkg, out_dir):
    check(pkg)
    env = environment()
    for template, rel, decl in units(pkg):
        text = env.get_template(template).render(pkg=pkg, decl=decl)
        path = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Rewrite only on change, so the build recompiles only what a definition change touched.
        if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
