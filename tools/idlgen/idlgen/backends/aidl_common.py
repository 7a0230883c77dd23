"""What the two stable-AIDL backends (aidl-cpp and aidl-ndk) read from the model alike: the types
a declaration names, the headers and forward declarations those make it need, and the walk
that refuses what a backend does not write yet. Each backend supplies only its own names (where
a type's header lies, which namespace an interface is declared in) and its own type rules.
"""

from ..aidl_model import ModelError


class Unsupported(ModelError):
    pass


def referenced(decl):
    """Every package type that `decl` (and its nested types) names, generic arguments included."""
    found = []

    def visit(t):
        if t.kind in ("array", "list"):
            visit(t.elem)
        elif t.decl is not None:
            found.append(t.decl)
        for a in t.args:
            visit(a)

    def walk(d):
        for _, t, _ in d.fields:
            visit(t)
        for m in d.methods:
            visit(m.ret)
            for _, t, _ in m.args:
                visit(t)
        for n in d.nested:
            walk(n)
    walk(decl)
    return found


def header_includes(decl, header_of):
    """Headers of the value types `decl` holds; interfaces are only declared (see forwards)."""
    return sorted({header_of(d) for d in referenced(decl)
                   if d.kind != "interface" and d.top is not decl.top})


def forwards(decl, namespace_of):
    """Interfaces named by `decl`, as (namespace, class) to declare ahead."""
    return sorted({(namespace_of(d), d.name) for d in referenced(decl)
                   if d.kind == "interface" and d is not decl})


def source_includes(decl, header_of):
    """What a source file needs beyond its own header: every interface's proxy-side header."""
    out = {header_of(d) for d in referenced(decl) if d.kind == "interface"}
    out.discard(header_of(decl))
    return sorted(out)


def model_helpers(header_of, namespace_of):
    """The helpers above as a backend's templates call them, with that backend's names."""
    return {"header_includes": lambda decl: header_includes(decl, header_of),
            "forwards": lambda decl: forwards(decl, namespace_of),
            "source_includes": lambda decl: source_includes(decl, header_of)}


def check(pkg, backend, declaration, argument, result, field, finish=lambda d: None):
    """Refuses what `backend` does not write yet, before anything is written: nested interfaces,
    oneway methods and arguments other than `in` in every backend, and what the backend's own
    rules refuse. Per declaration: `declaration(d)` first, then `argument(t)` for each argument
    type, `result(t)` for each method's result, `field(d, name, t, default)` for each field and
    `finish(d)` last."""
    for d in pkg.walk():
        where = d.descriptor
        declaration(d)
        if d.kind == "interface" and d.outer is not None:
            raise Unsupported(f"{backend}: {where}: nested interfaces are not supported yet")
        for m in d.methods:
            if m.oneway:
                raise Unsupported(f"{backend}: {where}.{m.name}: oneway methods are not supported yet")
            for direction, t, _ in m.args:
                if direction != "in":
                    raise Unsupported(f"{backend}: {where}.{m.name}: {direction} arguments are not supported yet")
                argument(t)
            result(m.ret)
        for name, t, default in d.fields:
            field(d, name, t, default)
        finish(d)
