"""Resolved packages: types with their memory layout, and interfaces with numbered methods.

Layout follows the fixed images of HIDL values: scalars at natural alignment, strings and
vectors 16 bytes (8-byte pointer slot, uint32 count, owns flag), handles 16, memory 40,
structs by field, safe unions as a uint8 discriminator then the largest member's storage at
the members' largest alignment.
"""

import glob
import os
from . import parser

SCALARS = {
    "bool": (1, "bool"), "int8_t": (1, "int8_t"), "uint8_t": (1, "uint8_t"),
    "int16_t": (2, "int16_t"), "uint16_t": (2, "uint16_t"), "int32_t": (4, "int32_t"),
    "uint32_t": (4, "uint32_t"), "int64_t": (8, "int64_t"), "uint64_t": (8, "uint64_t"),
    "float": (4, "float"), "double": (8, "double"),
}
BASE_DESCRIPTOR = "android.hidl.base@1.0::IBase"
BASE_HASH = "ec7fd79ed02dfa85bc499426adae3ebe23ef0524f3cd6957139324b83b18ca4c"


class ModelError(Exception):
    pass


def round_up(n, a):
    return (n + a - 1) // a * a


class Package:
    def __init__(self, fqname, directory):
        self.fqname = fqname                       # "vendor.x@1.0"
        self.path, self.version = fqname.split("@")
        self.major, self.minor = (int(x) for x in self.version.split("."))
        self.directory = directory
        self.types = {}                            # name -> Type, in declaration order
        self.interfaces = {}                       # name -> Interface
        self.hashes = {}                           # "P::I" -> hex

    @property
    def namespace(self):
        return "::" + "::".join(self.path.split(".")) + f"::V{self.major}_{self.minor}"

    @property
    def include_dir(self):
        return "/".join(self.path.split(".")) + f"/{self.version}"

    @property
    def types_tag(self):
        return self.fqname + "::types"


class Type:
    kind = "?"
    size = align = 0
    embedded = False     # has out-of-line parts (child buffers or handles)
    has_union = False    # contains a safe union (its discriminator must be checked on receipt)
    has_bool = False     # contains a bool (its byte must be 0 or 1 on receipt)
    package = None

    @property
    def needs_reader(self):
        return self.embedded or self.has_union or self.has_bool


class Scalar(Type):
    kind = "scalar"

    def __init__(self, name):
        self.name = name
        self.size = self.align = SCALARS[name][0]
        self.cpp = SCALARS[name][1]
        self.has_bool = name == "bool"


class Builtin(Type):
    def __init__(self, kind, size, cpp):
        self.kind, self.size, self.align, self.cpp = kind, size, 8, cpp
        self.embedded = True


class Vec(Type):
    kind = "vec"
    size = align = 16
    embedded = True

    def __init__(self, elem):
        self.elem = elem
        self.size, self.align = 16, 8
        self.has_union, self.has_bool = elem.has_union, elem.has_bool
        self.cpp = f"::android::hardware::hidl_vec<{elem.cpp}>"


class Array(Type):
    kind = "array"

    def __init__(self, elem, dims):
        self.elem, self.dims = elem, dims
        count = 1
        for d in dims:
            count *= d
        self.count = count
        self.size, self.align = elem.size * count, elem.align
        self.embedded, self.has_union, self.has_bool = elem.embedded, elem.has_union, elem.has_bool
        self.cpp = f"::android::hardware::hidl_array<{elem.cpp}, {', '.join(map(str, dims))}>"


class Named(Type):
    """A declared type; `outer` is the struct or union it is nested in, if any."""

    def __init__(self, package, name, outer):
        self.package, self.name, self.outer = package, name, outer
        self.qualname = f"{outer.qualname}.{name}" if outer else name    # key in package.types
        self.cpp = f"{outer.cpp if outer else package.namespace}::{name}"
        self.nested = []       # types declared inside, in declaration order


class Enum(Named):
    kind = "enum"

    def __init__(self, package, name, underlying, values, outer=None):
        super().__init__(package, name, outer)
        self.underlying, self.values = underlying, values
        self.size = self.align = underlying.size


class Compound(Named):
    def __init__(self, package, kind, name, outer=None):
        super().__init__(package, name, outer)
        self.kind = kind
        self.fields = []       # (name, Type, offset)
        self.storage_offset = 0

    def layout(self):
        if self.kind == "struct":
            off, align = 0, 1
            laid = []
            for name, t in self.fields:
                off = round_up(off, t.align)
                laid.append((name, t, off))
                off += t.size
                align = max(align, t.align)
            self.fields, self.align = laid, align
            self.size = round_up(max(off, 1), align)
        else:
            if not self.fields:
                raise ModelError(f"safe_union {self.name} has no members")
            align = max(t.align for _, t in self.fields)
            self.storage_offset = align
            self.fields = [(n, t, align) for n, t in self.fields]
            self.align = align
            self.size = round_up(align + max(t.size for _, t, _ in self.fields), align)
            self.has_union = True
        self.embedded = any(t.embedded for _, t, _ in self.fields)
        self.has_union = self.has_union or any(t.has_union for _, t, _ in self.fields)
        self.has_bool = any(t.has_bool for _, t, _ in self.fields)


class InterfaceRef(Type):
    kind = "interface"

    def __init__(self, iface):
        self.iface = iface
        self.cpp = f"::android::sp<{iface.cpp}>"
        self.size = self.align = 8


class Interface:
    def __init__(self, package, name):
        self.package, self.name = package, name
        self.short = name[1:] if name.startswith("I") else name
        self.cpp = f"{package.namespace}::{name}"
        self.qualname, self.outer = name, None   # the scope of the types nested in it
        self.parent = None
        self.methods = []      # own methods: (code, MethodModel)
        self.nested = []       # types declared in its body, in declaration order

    @property
    def descriptor(self):
        return f"{self.package.fqname}::{self.name}"

    def chain(self):
        out, i = [], self
        while i:
            out.append(i)
            i = i.parent
        return out

    def all_methods(self):
        """(declaring interface, method) of the whole chain, in code order."""
        out = []
        for i in reversed(self.chain()):
            out += [(i, m) for m in i.methods]
        return out

    def first_code(self):
        return 1 + (len(self.parent.all_methods()) if self.parent else 0)

    def hash_chain(self, own_package):
        """Hash entries in chain order: what this package records for each, then the base's."""
        out = []
        for i in self.chain():
            out.append(own_package.hashes.get(i.descriptor) or i.package.hashes.get(i.descriptor) or "0" * 64)
        return out + [BASE_HASH]


class MethodModel:
    def __init__(self, name, args, results, oneway, code):
        self.name, self.args, self.results, self.oneway, self.code = name, args, results, oneway, code

    @property
    def shape(self):
        """'void', 'scalar' (one scalar or enum result) or 'callback'."""
        if not self.results:
            return "void"
        if len(self.results) == 1 and self.results[0][1].kind in ("scalar", "enum"):
            return "scalar"
        return "callback"


class Universe:
    """Every package reachable from the one generated, loaded from its definition files."""

    def __init__(self, dirs):
        self.dirs = dirs           # fqname -> directory
        self.packages = {}
        self.pending = {}          # (package, interface) -> declaration not yet filled in

    def load(self, fqname):
        if fqname in self.packages:
            return self.packages[fqname]
        if fqname not in self.dirs:
            raise ModelError(f"no definition directory for package {fqname}")
        pkg = Package(fqname, self.dirs[fqname])
        self.packages[fqname] = pkg
        hashes = os.path.join(pkg.directory, "hashes")
        if os.path.exists(hashes):
            for line in open(hashes, encoding="utf-8"):
                line = line.split("#")[0].split()
                if len(line) == 2:
                    pkg.hashes[line[1]] = line[0].lower()
        files = sorted(glob.glob(os.path.join(pkg.directory, "*.hal")))
        parsed = [parser.parse_file(f) for f in files]
        for f in parsed:
            if f.package != fqname:
                raise ModelError(f"{f.path}: package {f.package}, expected {fqname}")
        # types.hal first, then interfaces: interface files may use the package's types.
        parsed.sort(key=lambda f: (os.path.basename(f.path) != "types.hal", f.path))
        decls = [d for f in parsed for d in f.decls]
        # Interfaces are known by name before any is filled in, so they may refer to each other.
        for d in decls:
            if isinstance(d, parser.InterfaceDecl):
                pkg.interfaces[d.name] = Interface(pkg, d.name)
                self.pending[(fqname, d.name)] = d
        for d in decls:
            if not isinstance(d, parser.InterfaceDecl):
                self.declare(pkg, d)
        for d in decls:
            if isinstance(d, parser.InterfaceDecl):
                iface = pkg.interfaces[d.name]
                iface.nested = [self.declare(pkg, n, iface) for n in d.nested]
                for t in iface.nested:
                    self.check_plain(t)
        for d in decls:
            if isinstance(d, parser.InterfaceDecl):
                self.fill_interface(pkg, pkg.interfaces[d.name])
        return pkg

    @staticmethod
    def check_plain(t):
        """A type nested in an interface is declared in the interface's header, which has no
        embedded-part functions: only enums and structs of plain values."""
        if t.kind == "enum":
            return
        if t.kind != "struct" or t.needs_reader:
            raise ModelError(f"{t.qualname}: only enums and plain structs may be nested in an interface")
        for n in t.nested:
            Universe.check_plain(n)

    def declare(self, pkg, d, outer=None):
        """Declares d (nested in `outer` when given); nested types come before their outer type."""
        if isinstance(d, parser.EnumDecl):
            under = self.resolve(pkg, d.underlying, outer)
            if under.kind not in ("scalar", "enum") or under.cpp in ("bool", "float", "double"):
                raise ModelError(f"enum {d.name}: bad underlying type")
            if under.kind == "enum":
                under = under.underlying
            t = Enum(pkg, d.name, under, d.values, outer)
        elif isinstance(d, parser.CompoundDecl):
            t = Compound(pkg, d.kind, d.name, outer)
            t.nested = [self.declare(pkg, n, t) for n in d.nested]
            t.fields = [(f.name, self.resolve(pkg, f.type, t)) for f in d.fields]
            for name, ft in t.fields:
                if ft.kind == "interface":
                    raise ModelError(f"{d.name}.{name}: interface fields are not supported")
            t.layout()
        if t.qualname in pkg.types:
            raise ModelError(f"{pkg.fqname}: {t.qualname} declared twice")
        pkg.types[t.qualname] = t
        return t

    def fill_interface(self, pkg, iface):
        d = self.pending.pop((pkg.fqname, iface.name), None)
        if d is None:
            return  # filled already
        if d.extends:
            parent = self.lookup(pkg, d.extends.name)
            if not isinstance(parent, Interface):
                raise ModelError(f"{d.name} extends {d.extends.name}, which is no interface")
            self.fill_interface(parent.package, parent)
            iface.parent = parent
        code = iface.first_code()
        for m in d.methods:
            if m.oneway:
                raise ModelError(f"{d.name}.{m.name}: one-way methods are not supported")
            args = [(a.name, self.resolve(pkg, a.type, iface)) for a in m.args]
            results = [(r.name, self.resolve(pkg, r.type, iface)) for r in m.results]
            iface.methods.append(MethodModel(m.name, args, results, m.oneway, code))
            code += 1

    def lookup(self, pkg, name, scope=None):
        if "::" in name:
            where, short = name.rsplit("::", 1)
            fq = pkg.path + where if where.startswith("@") else where
            other = self.load(fq)
        else:
            other, short = pkg, name
            # Inside a struct or union, its own nested types and those of its outer types first.
            while scope is not None:
                if f"{scope.qualname}.{name}" in pkg.types:
                    return pkg.types[f"{scope.qualname}.{name}"]
                scope = scope.outer
        if short in other.types:
            return other.types[short]
        if short in other.interfaces:
            return other.interfaces[short]
        raise ModelError(f"{pkg.fqname}: unknown type {name}")

    def resolve(self, pkg, expr, scope=None):
        name = expr.name
        if name in SCALARS:
            t = Scalar(name)
        elif name == "string":
            t = Builtin("string", 16, "::android::hardware::hidl_string")
        elif name == "memory":
            t = Builtin("memory", 40, "::android::hardware::hidl_memory")
        elif name == "handle":
            t = Builtin("handle", 16, "::android::hardware::hidl_handle")
        elif name == "vec":
            t = Vec(self.resolve(pkg, expr.args[0], scope))
        elif name in ("fmq_sync", "fmq_unsync"):
            elem = self.resolve(pkg, expr.args[0], scope)
            flavor = "Sync" if name == "fmq_sync" else "Unsync"
            t = Builtin("fmq", 32, f"::android::hardware::MQDescriptor{flavor}<{elem.cpp}>")
        else:
            t = self.lookup(pkg, name, scope)
            if isinstance(t, Interface):
                t = InterfaceRef(t)
        if expr.dims:
            t = Array(t, expr.dims)
        return t
