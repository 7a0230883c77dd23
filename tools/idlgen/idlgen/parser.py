"""Lexer and parser of interface definition files (.hal).

The grammar is documented in tools/idlgen/README.md. The parser produces plain declarations
(names and type expressions as written); model.py resolves and lays them out.
"""

import re
from dataclasses import dataclass, field
from typing import List, Optional

TOKEN = re.compile(r"""
    (?P<ws>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<fqname>[A-Za-z_][\w.]*@\d+\.\d+(?:::[A-Za-z_]\w*)?)
  | (?P<relname>@\d+\.\d+::[A-Za-z_]\w*)
  | (?P<number>0[xX][0-9a-fA-F]+|\d+)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<op><<|>>|[{}()<>\[\];,:=|&+\-*~^.])
""", re.VERBOSE | re.DOTALL)


class ParseError(Exception):
    pass


@dataclass
class TypeExpr:
    name: str                  # scalar name, "string", "vec", a declared or qualified name
    args: List["TypeExpr"] = field(default_factory=list)
    dims: List[int] = field(default_factory=list)


@dataclass
class Field:
    type: TypeExpr
    name: str


@dataclass
class EnumDecl:
    name: str
    underlying: TypeExpr
    values: List[tuple]        # (name, int value)


@dataclass
class CompoundDecl:
    kind: str                  # "struct" or "safe_union"
    name: str
    fields: List[Field]
    nested: list = field(default_factory=list)   # types declared inside, in order


@dataclass
class Method:
    name: str
    args: List[Field]
    results: List[Field]
    oneway: bool = False
    has_generates: bool = False


@dataclass
class InterfaceDecl:
    name: str
    extends: Optional[TypeExpr]
    methods: List[Method]
    nested: list = field(default_factory=list)   # types declared inside, before the methods


@dataclass
class FileDecl:
    path: str
    package: str
    imports: List[str]
    decls: list


def tokenize(text, path):
    pos, out = 0, []
    line = 1
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise ParseError(f"{path}:{line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        if kind != "ws":
            out.append((kind, m.group(kind), line))
        line += m.group(0).count("\n")
        pos = m.end()
    out.append(("eof", "", line))
    return out


class Parser:
    def __init__(self, text, path):
        self.path = path
        self.toks = tokenize(text, path)
        self.i = 0

    def peek(self, k=0):
        return self.toks[self.i + k]

    def error(self, msg):
        raise ParseError(f"{self.path}:{self.peek()[2]}: {msg}")

    def take(self, value=None, kind=None):
        tok = self.peek()
        if (value is not None and tok[1] != value) or (kind is not None and tok[0] != kind):
            self.error(f"expected {value or kind}, found {tok[1]!r}")
        self.i += 1
        return tok[1]

    def accept(self, value):
        if self.peek()[1] == value:
            self.i += 1
            return True
        return False

    def parse_file(self):
        self.take("package")
        package = self.take(kind="fqname")
        self.take(";")
        imports, decls = [], []
        while self.accept("import"):
            imports.append(self.take(kind="fqname"))
            self.take(";")
        while self.peek()[0] != "eof":
            decls.append(self.parse_decl())
        return FileDecl(self.path, package, imports, decls)

    def parse_decl(self):
        word = self.take(kind="ident")
        if word == "enum":
            return self.parse_enum()
        if word in ("struct", "safe_union"):
            return self.parse_compound(word)
        if word == "interface":
            return self.parse_interface()
        self.error(f"unknown declaration {word!r}")

    def parse_type(self):
        tok = self.peek()
        if tok[0] not in ("ident", "fqname", "relname"):
            self.error(f"expected a type, found {tok[1]!r}")
        self.i += 1
        t = TypeExpr(tok[1])
        while self.accept("."):                # a nested type: Outer.Inner
            t.name += "." + self.take(kind="ident")
        if t.name in ("vec", "fmq_sync", "fmq_unsync"):
            self.take("<")
            t.args.append(self.parse_type())
            self.take(">")
        while self.accept("["):
            t.dims.append(int(self.take(kind="number"), 0))
            self.take("]")
        return t

    def parse_enum(self):
        name = self.take(kind="ident")
        self.take(":")
        underlying = self.parse_type()
        self.take("{")
        values, known, nxt = [], {}, 0
        while not self.accept("}"):
            vname = self.take(kind="ident")
            if self.accept("="):
                nxt = self.parse_expr(known)
            values.append((vname, nxt))
            known[vname] = nxt
            nxt += 1
            if not self.accept(","):
                self.take("}")
                break
        self.take(";")
        return EnumDecl(name, underlying, values)

    def parse_expr(self, known):
        # An integer expression of literals, earlier enumerators and | & << >> + - * ~ ^ ( ).
        parts = []
        depth = 0
        while True:
            kind, value, _ = self.peek()
            if value in (",", "}") and depth == 0:
                break
            if kind == "ident":
                if value not in known:
                    self.error(f"unknown enumerator {value!r}")
                parts.append(str(known[value]))
            elif kind == "number" or value in "()|&<<>>+-*~^":
                depth += value == "("
                depth -= value == ")"
                parts.append(value)
            else:
                self.error(f"bad enumerator value {value!r}")
            self.i += 1
        return int(eval(" ".join(parts), {"__builtins__": {}}, {}))  # only literals and operators

    def parse_compound(self, kind):
        decl = CompoundDecl(kind, self.take(kind="ident"), [])
        self.take("{")
        while not self.accept("}"):
            # A declaration inside the body is a nested type: "struct X {", "enum X :".
            if self.peek()[1] in ("struct", "safe_union", "enum") and self.peek(2)[1] in ("{", ":"):
                decl.nested.append(self.parse_decl())
                continue
            t = self.parse_type()
            decl.fields.append(Field(t, self.take(kind="ident")))
            self.take(";")
        self.take(";")
        return decl

    def parse_params(self):
        params = []
        self.take("(")
        while not self.accept(")"):
            t = self.parse_type()
            params.append(Field(t, self.take(kind="ident")))
            if not self.accept(","):
                self.take(")")
                break
        return params

    def parse_interface(self):
        name = self.take(kind="ident")
        extends = self.parse_type() if self.accept("extends") else None
        self.take("{")
        methods, nested = [], []
        while not self.accept("}"):
            # A type declared in the interface body: C++ IName::Type, elsewhere IName.Type.
            if self.peek()[1] in ("struct", "safe_union", "enum") and self.peek(2)[1] in ("{", ":"):
                nested.append(self.parse_decl())
                continue
            oneway = self.accept("oneway")
            mname = self.take(kind="ident")
            args = self.parse_params()
            results, gen = [], False
            if self.accept("generates"):
                gen = True
                results = self.parse_params()
            self.take(";")
            methods.append(Method(mname, args, results, oneway, gen))
        self.take(";")
        return InterfaceDecl(name, extends, methods, nested)


def parse_file(path):
    with open(path, encoding="utf-8") as f:
        return Parser(f.read(), path).parse_file()
