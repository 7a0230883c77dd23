"""Resolved stable-AIDL packages: types with their references resolved, enums evaluated and
methods numbered, plus the frozen version and hash read from the package folder.

A package folder holds the package's .aidl files (at any depth, one top-level type per file,
named after it) and the file `api_version`:

    version 3
    hash 88fac4bd1de4533f7053634f168bfbb864d116ef

The hash is taken as written, never computed: it identifies the frozen definition the package
was released as.
"""

import glob
import os
import re

from . import aidl_parser

PRIMITIVES = {"boolean", "byte", "char", "int", "long", "float", "double"}
BACKINGS = {"byte": (-2**7, 2**7 - 1), "int": (-2**31, 2**31 - 1), "long": (-2**63, 2**63 - 1)}
BUILTINS = {"String": "string", "IBinder": "ibinder", "ParcelableHolder": "holder",
            "FileDescriptor": "fd", "ParcelFileDescriptor": "fd"}
# Transaction codes 0xFFFFFE and 0xFFFFFF are the hash and version queries of every interface.
LAST_METHOD_CODE = 0xFFFFFD


class ModelError(Exception):
    pass


class Type:
    """A resolved type reference."""

    def __init__(self, kind, name, *, elem=None, decl=None, nullable=False, utf8=False, args=()):
        self.kind = kind          # primitive, string, array, list, parcelable, union, enum,
        self.name = name          # interface, holder, ibinder, fd, external, void
        self.elem = elem          # element of array and list
        self.decl = decl          # TypeDecl of parcelable, union, enum, interface
        self.nullable = nullable
        self.utf8 = utf8          # @utf8InCpp: a string held as UTF-8 in C++
        self.args = list(args)    # generic arguments of an external type

    def __repr__(self):
        return f"Type({self.kind} {self.name}{'?' if self.nullable else ''})"


class TypeDecl:
    def __init__(self, package, parsed, outer=None):
        self.package = package
        self.parsed = parsed
        self.kind = parsed.kind
        self.name = parsed.name
        self.outer = outer
        self.fields = []          # (name, Type, default expression or None)
        self.enumerators = []     # (name, int)
        self.backing = None       # Type of an enum
        self.methods = []         # MethodModel, in declaration order
        self.consts = []          # (name, Type, value)
        self.nested = []          # TypeDecl
        self.vintf = parsed.has("VintfStability")

    @property
    def qualified(self):
        return f"{self.outer.qualified}.{self.name}" if self.outer else self.name

    @property
    def descriptor(self):
        return f"{self.package.name}.{self.qualified}"

    @property
    def cpp_name(self):
        return self.qualified.replace(".", "::")

    @property
    def top(self):
        return self.outer.top if self.outer else self

    def __repr__(self):
        return f"TypeDecl({self.kind} {self.descriptor})"


class MethodModel:
    def __init__(self, name, code, ret, args, oneway):
        self.name, self.code, self.ret, self.args, self.oneway = name, code, ret, args, oneway


class Package:
    def __init__(self, name, directory):
        self.name = name
        self.directory = directory
        self.version = None
        self.hash = None
        self.decls = []           # top-level TypeDecls, sorted by name
        self.all = {}             # qualified name -> TypeDecl
        self.imports = {}         # simple name -> (package name, qualified name)

    @property
    def namespace(self):
        return "::" + "::".join(self.name.split("."))

    @property
    def include_dir(self):
        return "/".join(self.name.split("."))

    def walk(self):
        """Every declaration, outer before nested."""
        def visit(d):
            yield d
            for n in d.nested:
                yield from visit(n)
        for d in self.decls:
            yield from visit(d)


def read_api_version(directory, name):
    path = os.path.join(directory, "api_version")
    if not os.path.exists(path):
        raise ModelError(f"{name}: no api_version file in {directory} (a stable package is frozen)")
    version = digest = None
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) == 2 and words[0] == "version" and re.fullmatch(r"[1-9]\d{0,8}", words[1]):
                version = int(words[1])
            elif len(words) == 2 and words[0] == "hash" and re.fullmatch(r"[0-9a-f]{40}", words[1]):
                digest = words[1]
            else:
                raise ModelError(f"{path}:{n}: expected 'version N' or 'hash <40 lower-case hex digits>'")
    if version is None or digest is None:
        raise ModelError(f"{path}: needs both a version and a hash line")
    return version, digest


class Universe:
    """Packages by name, each loaded from its folder on first use."""

    def __init__(self, dirs):
        self.dirs = dict(dirs)    # package name -> folder
        self.packages = {}
        self.loading = set()

    def load(self, name):
        if name in self.packages:
            return self.packages[name]
        if name not in self.dirs:
            raise ModelError(f"package {name} is not known (give its folder with -I {name}=DIR)")
        if name in self.loading:
            raise ModelError(f"package {name} imports itself through others")
        self.loading.add(name)
        directory = self.dirs[name]
        pkg = Package(name, directory)
        pkg.version, pkg.hash = read_api_version(directory, name)
        files = sorted(glob.glob(os.path.join(directory, "**", "*.aidl"), recursive=True))
        if not files:
            raise ModelError(f"{name}: no .aidl files in {directory}")
        parsed = [aidl_parser.parse_file(p) for p in files]
        for f in parsed:
            stem = os.path.splitext(os.path.basename(f.path))[0]
            if f.package != name:
                raise ModelError(f"{f.path}: declares package {f.package}, expected {name}")
            if f.decl.name != stem:
                raise ModelError(f"{f.path}: declares {f.decl.name}; the file must be named after it")
            self.declare(pkg, f.decl, None)
        pkg.decls.sort(key=lambda d: d.name)
        for f in parsed:
            for imp in f.imports:
                simple = imp.rsplit(".", 1)[-1]
                previous = pkg.imports.get(simple)
                target = self.split_import(imp, f.path)
                if previous and previous != target:
                    raise ModelError(f"{f.path}: import {imp} clashes with another import of {simple}")
                pkg.imports[simple] = target
        for d in pkg.walk():
            self.fill(pkg, d)
        self.packages[name] = pkg
        self.loading.discard(name)
        return pkg

    def split_import(self, imp, where):
        """The package and qualified type name of an import, by the longest known package."""
        best = None
        for p in self.dirs:
            if imp.startswith(p + ".") and (best is None or len(p) > len(best)):
                best = p
        if best is None:
            raise ModelError(f"{where}: import {imp}: its package is not known (-I)")
        return best, imp[len(best) + 1:]

    def declare(self, pkg, parsed, outer):
        d = TypeDecl(pkg, parsed, outer)
        if d.qualified in pkg.all:
            raise ModelError(f"{pkg.name}: {d.qualified} declared twice")
        pkg.all[d.qualified] = d
        if outer:
            outer.nested.append(d)
        else:
            pkg.decls.append(d)
        for n in parsed.nested:
            self.declare(pkg, n, d)

    # -- name lookup -----------------------------------------------------------------------

    def lookup(self, pkg, name, scope, line):
        first, _, rest = name.partition(".")
        # Nested types visible from the scope, innermost first; then the package; then imports.
        s = scope
        while s is not None:
            for n in s.nested:
                if n.name == first:
                    return self.descend(n, rest, name, line)
            s = s.outer
        if first in pkg.all and pkg.all[first].outer is None:
            return self.descend(pkg.all[first], rest, name, line)
        if first in pkg.imports:
            other, qualified = pkg.imports[first]
            target = self.load(other).all.get(qualified)
            if target is None:
                raise ModelError(f"{pkg.name}:{line}: import of {other}.{qualified} names no type")
            return self.descend(target, rest, name, line)
        # A fully qualified name.
        for p in sorted(self.dirs, key=len, reverse=True):
            if name.startswith(p + "."):
                target = self.load(p).all.get(name[len(p) + 1:])
                if target:
                    return target
        raise ModelError(f"{pkg.name}:{line}: unknown type {name}")

    @staticmethod
    def scopes(scope):
        while scope is not None:
            yield scope
            scope = scope.outer

    def descend(self, d, rest, name, line):
        for part in rest.split(".") if rest else []:
            found = [n for n in d.nested if n.name == part]
            if not found:
                raise ModelError(f"{d.package.name}:{line}: unknown type {name}")
            d = found[0]
        return d

    def resolve(self, pkg, expr, scope, allow_void=False):
        nullable = expr.has("nullable")
        utf8 = expr.has("utf8InCpp")
        if expr.array:
            elem = self.resolve(pkg, aidl_parser.TypeExpr(expr.name, expr.args, False, [], expr.line), scope)
            if elem.kind in ("array", "list", "holder", "void"):
                raise ModelError(f"{pkg.name}:{expr.line}: arrays of {expr.name} are not allowed")
            elem.utf8 = utf8
            return Type("array", expr.name + "[]", elem=elem, nullable=nullable)
        name = expr.name
        if name == "void":
            if not allow_void:
                raise ModelError(f"{pkg.name}:{expr.line}: void is only a method result")
            return Type("void", "void")
        if name in PRIMITIVES:
            if nullable:
                raise ModelError(f"{pkg.name}:{expr.line}: {name} cannot be @nullable")
            return Type("primitive", name)
        if name == "List":
            if len(expr.args) != 1:
                raise ModelError(f"{pkg.name}:{expr.line}: List takes one element type")
            elem = self.resolve(pkg, expr.args[0], scope)
            if elem.kind in ("primitive", "array", "list", "holder"):
                raise ModelError(f"{pkg.name}:{expr.line}: List<{elem.name}> is not allowed; use an array")
            elem.utf8 = elem.utf8 or utf8
            return Type("list", f"List<{elem.name}>", elem=elem, nullable=nullable)
        if not expr.args and any(name in s.parsed.type_params for s in self.scopes(scope)):
            return Type("param", name, nullable=nullable)
        if name in BUILTINS:
            if expr.args:
                raise ModelError(f"{pkg.name}:{expr.line}: {name} takes no type arguments")
            kind = BUILTINS[name]
            if kind == "holder" and nullable:
                raise ModelError(f"{pkg.name}:{expr.line}: ParcelableHolder cannot be @nullable")
            return Type(kind, name, nullable=nullable, utf8=utf8)
        d = self.lookup(pkg, name, scope, expr.line)
        if expr.args:
            # A generic type of another package (such as a queue descriptor): carried by its
            # own package's code, which this generator does not write.
            args = [self.resolve_arg(pkg, a, scope) for a in expr.args]
            return Type("external", name, decl=d, nullable=nullable, args=args)
        if d.kind == "enum" and nullable:
            raise ModelError(f"{pkg.name}:{expr.line}: enum {name} cannot be @nullable")
        return Type(d.kind, d.qualified, decl=d, nullable=nullable)

    def resolve_arg(self, pkg, expr, scope):
        if expr.name in PRIMITIVES and not expr.array:
            return Type("primitive", expr.name)
        try:
            return self.resolve(pkg, expr, scope)
        except ModelError:
            # A tag type of the generic (such as SynchronizedReadWrite) need not be a type here.
            return Type("external", expr.name)

    # -- declarations ----------------------------------------------------------------------

    def fill(self, pkg, d):
        p = d.parsed
        where = f"{pkg.name}.{d.qualified}"
        names = set()
        for f in p.fields:
            if f.name in names:
                raise ModelError(f"{where}: member {f.name} declared twice")
            names.add(f.name)
            t = self.resolve(pkg, f.type, d)
            d.fields.append((f.name, t, f.default))
        if d.kind == "union" and not d.fields:
            raise ModelError(f"{where}: a union needs at least one member")
        if d.kind == "union" and any(t.kind == "holder" for _, t, _ in d.fields):
            raise ModelError(f"{where}: a union cannot hold a ParcelableHolder")
        for c in p.consts:
            t = self.resolve(pkg, c.type, d)
            d.consts.append((c.name, t, evaluate(c.value, {n: v for n, _, v in d.consts}, where)))
        if d.kind == "enum":
            self.fill_enum(d, where)
        if d.kind == "interface":
            self.fill_interface(pkg, d, where)

    def fill_enum(self, d, where):
        backing = d.parsed.backing.name if d.parsed.backing else "byte"
        if backing not in BACKINGS:
            raise ModelError(f"{where}: @Backing type must be byte, int or long, not {backing}")
        d.backing = Type("primitive", backing)
        low, high = BACKINGS[backing]
        known, value = {}, -1
        if not d.parsed.enumerators:
            raise ModelError(f"{where}: an enum needs at least one enumerator")
        for name, expr in d.parsed.enumerators:
            if name in known:
                raise ModelError(f"{where}: enumerator {name} declared twice")
            value = value + 1 if expr is None else evaluate(expr, known, where)
            if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
                raise ModelError(f"{where}.{name}: value {value} does not fit {backing}")
            known[name] = value
            d.enumerators.append((name, value))

    def fill_interface(self, pkg, d, where):
        explicit = [m.code is not None for m in d.parsed.methods]
        if any(explicit) and not all(explicit):
            raise ModelError(f"{where}: give transaction codes to every method or to none")
        codes = set()
        for n, m in enumerate(d.parsed.methods, 1):
            code = m.code if m.code is not None else n
            if not 1 <= code <= LAST_METHOD_CODE or code in codes:
                raise ModelError(f"{where}.{m.name}: transaction code {code} is taken or out of range")
            if any(x.name == m.name for x in d.methods):
                raise ModelError(f"{where}: method {m.name} declared twice (overloads are not allowed)")
            codes.add(code)
            ret = self.resolve(pkg, m.ret, d, allow_void=True)
            args = []
            for a in m.args:
                t = self.resolve(pkg, a.type, d)
                if a.direction != "in" and t.kind in ("primitive", "string", "interface", "ibinder", "enum"):
                    raise ModelError(f"{where}.{m.name}: {a.direction} is only for values a callee can fill")
                args.append((a.direction, t, a.name))
            if m.oneway and (ret.kind != "void" or any(x[0] != "in" for x in args)):
                raise ModelError(f"{where}.{m.name}: a oneway method returns nothing and takes only in arguments")
            d.methods.append(MethodModel(m.name, code, ret, args, m.oneway))


def evaluate(e, known, where):
    """The value of a constant expression tree; `known` maps earlier names to values."""
    kind = e[0]
    if kind in ("int", "float", "str", "char", "bool"):
        return e[1]
    if kind == "name":
        if e[1] in known:
            return known[e[1]]
        raise ModelError(f"{where}: unknown name {e[1]} in a constant expression")
    if kind == "list":
        return [evaluate(x, known, where) for x in e[1]]
    if kind == "unary":
        v = evaluate(e[2], known, where)
        return {"-": lambda: -v, "+": lambda: v, "~": lambda: ~v, "!": lambda: not v}[e[1]]()
    a, b = evaluate(e[2], known, where), evaluate(e[3], known, where)
    ops = {"|": lambda: a | b, "&": lambda: a & b, "^": lambda: a ^ b, "<<": lambda: a << b,
           ">>": lambda: a >> b, "+": lambda: a + b, "-": lambda: a - b, "*": lambda: a * b,
           "/": lambda: int(a / b) if isinstance(a, int) else a / b, "%": lambda: a % b,
           "||": lambda: a or b, "&&": lambda: a and b, "==": lambda: a == b, "!=": lambda: a != b,
           "<": lambda: a < b, ">": lambda: a > b, "<=": lambda: a <= b, ">=": lambda: a >= b}
    try:
        return ops[e[1]]()
    except (TypeError, ZeroDivisionError, ValueError) as err:
        raise ModelError(f"{where}: bad constant expression ({err})")
