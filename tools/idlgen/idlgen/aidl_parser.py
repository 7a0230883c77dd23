"""Lexer and parser of stable-AIDL definition files (.aidl).

One file declares one top-level type (parcelable, union, enum or interface), which may hold
nested types. The grammar is documented in tools/idlgen/README.md. The parser produces plain
declarations with type expressions as written; aidl_model.py resolves them.
"""

import re
from dataclasses import dataclass, field
from typing import List, Optional

TOKEN = re.compile(r"""
    (?P<ws>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<char>'(?:[^'\\\n]|\\.)')
  | (?P<number>0[xX][0-9a-fA-F]+[lL]?|\d+\.\d*(?:[eE][+-]?\d+)?[fF]?|\d+(?:[eE][+-]?\d+)?[fFlL]?)
  | (?P<annotation>@[A-Za-z_]\w*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<op><<|>>|&&|\|\||==|!=|<=|>=|[{}()<>\[\];,:=|&+\-*/%~^.!?])
""", re.VERBOSE | re.DOTALL)

KEYWORDS = {"package", "import", "parcelable", "union", "enum", "interface", "oneway", "const",
            "in", "out", "inout"}


class ParseError(Exception):
    pass


@dataclass
class Annotation:
    name: str                  # without the "@"
    params: dict = field(default_factory=dict)


@dataclass
class TypeExpr:
    name: str                  # "int", "String", "List", a simple or qualified type name
    args: List["TypeExpr"] = field(default_factory=list)   # generic arguments
    array: bool = False        # T[]
    annotations: List[Annotation] = field(default_factory=list)
    line: int = 0

    def has(self, name):
        return any(a.name == name for a in self.annotations)


@dataclass
class Field:
    type: TypeExpr
    name: str
    default: Optional[object] = None   # an expression tree (see parse_expr) or None
    line: int = 0


@dataclass
class Const:
    type: TypeExpr
    name: str
    value: object


@dataclass
class Arg:
    direction: str             # "in", "out", "inout"
    type: TypeExpr
    name: str


@dataclass
class Method:
    name: str
    ret: TypeExpr
    args: List[Arg]
    oneway: bool
    code: Optional[int]        # an explicit transaction code, else numbered by position
    line: int = 0


@dataclass
class Decl:
    kind: str                  # "parcelable", "union", "enum", "interface"
    name: str
    annotations: List[Annotation]
    fields: List[Field] = field(default_factory=list)        # parcelable, union
    enumerators: List[tuple] = field(default_factory=list)   # enum: (name, expression or None)
    backing: Optional[TypeExpr] = None                        # enum
    methods: List[Method] = field(default_factory=list)      # interface
    consts: List[Const] = field(default_factory=list)
    nested: List["Decl"] = field(default_factory=list)
    type_params: List[str] = field(default_factory=list)     # parcelable Name<T, U>
    oneway: bool = False                                      # interface: every method one-way
    line: int = 0

    def has(self, name):
        return any(a.name == name for a in self.annotations)


@dataclass
class FileDecl:
    path: str
    package: str
    imports: List[str]
    decl: Decl


def tokenize(text, path):
    pos, line, out = 0, 1, []
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise ParseError(f"{path}:{line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        if kind != "ws":
            out.append((kind, m.group(), line))
        line += m.group().count("\n")
        pos = m.end()
    out.append(("eof", "", line))
    return out


class Parser:
    def __init__(self, text, path):
        self.path = path
        self.toks = tokenize(text, path)
        self.i = 0

    def peek(self, k=0):
        return self.toks[min(self.i + k, len(self.toks) - 1)]

    @property
    def line(self):
        return self.peek()[2]

    def error(self, msg):
        raise ParseError(f"{self.path}:{self.line}: {msg}")

    def take(self, value=None, kind=None):
        tok = self.peek()
        if (value is not None and tok[1] != value) or (kind is not None and tok[0] != kind):
            self.error(f"expected {value or kind}, found {tok[1]!r}" if tok[0] != "eof"
                       else f"expected {value or kind} at end of file")
        self.i += 1
        return tok[1]

    def accept(self, value):
        if self.peek()[1] == value and self.peek()[0] != "string":
            self.i += 1
            return True
        return False

    def ident(self):
        word = self.take(kind="ident")
        return word

    def qualified(self):
        name = self.ident()
        while self.peek()[1] == "." and self.peek(1)[0] == "ident":
            self.i += 1
            name += "." + self.ident()
        return name

    # -- file and declarations -------------------------------------------------------------

    def parse_file(self):
        self.take("package")
        package = self.qualified()
        self.take(";")
        imports = []
        while self.accept("import"):
            imports.append(self.qualified())
            self.take(";")
        decl = self.parse_decl()
        if self.peek()[0] != "eof":
            self.error("one top-level type per file")
        return FileDecl(self.path, package, imports, decl)

    def annotations(self):
        out = []
        while self.peek()[0] == "annotation":
            a = Annotation(self.take(kind="annotation")[1:])
            if self.accept("("):
                if not self.accept(")"):
                    while True:
                        key = self.ident()
                        self.take("=")
                        a.params[key] = self.parse_expr()
                        if self.accept(")"):
                            break
                        self.take(",")
            out.append(a)
        return out

    def parse_decl(self, annotations=None):
        anns = (annotations or []) + self.annotations()
        line = self.line
        oneway = self.accept("oneway")
        word = self.take(kind="ident")
        if word in ("parcelable", "union"):
            d = Decl(word, self.ident(), anns, line=line)
            if self.accept("<"):
                while True:
                    d.type_params.append(self.ident())
                    if self.accept(">"):
                        break
                    self.take(",")
            if self.accept(";"):
                self.error(f"{word} {d.name} has no body (structured parcelables only)")
            self.parse_body(d)
            return d
        if word == "enum":
            d = Decl("enum", self.ident(), anns, line=line)
            for a in anns:
                if a.name == "Backing":
                    t = a.params.get("type")
                    if not (isinstance(t, tuple) and t[0] == "str"):
                        self.error("@Backing needs type=\"byte\", \"int\" or \"long\"")
                    d.backing = TypeExpr(t[1], line=line)
            self.parse_enum_body(d)
            return d
        if word == "interface":
            d = Decl("interface", self.ident(), anns, oneway=oneway, line=line)
            self.parse_interface_body(d)
            return d
        self.error(f"unknown declaration {word!r}")

    def parse_body(self, d):
        self.take("{")
        while not self.accept("}"):
            anns = self.annotations()
            word = self.peek()[1]
            if word in ("parcelable", "union", "enum", "interface") and self.peek(1)[0] == "ident":
                d.nested.append(self.parse_decl(anns))
            elif word == "const":
                d.consts.append(self.parse_const(anns))
            else:
                line = self.line
                t = self.parse_type(anns)
                name = self.ident()
                default = self.parse_expr() if self.accept("=") else None
                self.take(";")
                d.fields.append(Field(t, name, default, line))
        self.accept(";")

    def parse_enum_body(self, d):
        self.take("{")
        while not self.accept("}"):
            self.annotations()
            name = self.ident()
            value = self.parse_expr() if self.accept("=") else None
            d.enumerators.append((name, value))
            if not self.accept(","):
                self.take("}")
                break
        self.accept(";")

    def parse_interface_body(self, d):
        self.take("{")
        while not self.accept("}"):
            anns = self.annotations()
            word = self.peek()[1]
            if word in ("parcelable", "union", "enum", "interface") and self.peek(1)[0] == "ident":
                d.nested.append(self.parse_decl(anns))
                continue
            if word == "const":
                d.consts.append(self.parse_const(anns))
                continue
            line = self.line
            oneway = self.accept("oneway") or d.oneway
            ret = self.parse_type(anns)
            name = self.ident()
            self.take("(")
            args = []
            if not self.accept(")"):
                while True:
                    arg_anns = self.annotations()
                    direction = "in"
                    if self.peek()[1] in ("in", "out", "inout") and self.peek(1)[0] in ("ident", "annotation"):
                        direction = self.take()
                    t = self.parse_type(arg_anns + self.annotations())
                    args.append(Arg(direction, t, self.ident()))
                    if self.accept(")"):
                        break
                    self.take(",")
            code = None
            if self.accept("="):
                code = int(self.take(kind="number").rstrip("lL"), 0)
            self.take(";")
            d.methods.append(Method(name, ret, args, oneway, code, line))
        self.accept(";")

    def parse_const(self, anns):
        self.take("const")
        t = self.parse_type(anns)
        name = self.ident()
        self.take("=")
        value = self.parse_expr()
        self.take(";")
        return Const(t, name, value)

    def parse_type(self, anns=None):
        line = self.line
        anns = list(anns or []) + self.annotations()
        if self.peek()[0] != "ident":
            self.error(f"expected a type, found {self.peek()[1]!r}")
        t = TypeExpr(self.qualified(), annotations=anns, line=line)
        if self.accept("<"):
            while True:
                t.args.append(self.parse_type())
                if self.accept(">"):
                    break
                self.take(",")
        if self.accept("["):
            self.take("]")
            t.array = True
        return t

    # -- constant expressions --------------------------------------------------------------
    # Trees of tuples: ("int", v), ("float", v), ("str", s), ("char", c), ("bool", b),
    # ("name", n), ("unary", op, x), ("binary", op, a, b). aidl_model.py evaluates them.

    BINARY = [["||"], ["&&"], ["|"], ["^"], ["&"], ["==", "!="], ["<", ">", "<=", ">="],
              ["<<", ">>"], ["+", "-"], ["*", "/", "%"]]

    def parse_expr(self, level=0):
        if level == len(self.BINARY):
            return self.parse_unary()
        left = self.parse_expr(level + 1)
        while self.peek()[1] in self.BINARY[level] and self.peek()[0] == "op":
            op = self.take()
            left = ("binary", op, left, self.parse_expr(level + 1))
        return left

    def parse_unary(self):
        tok = self.peek()
        if tok[0] == "op" and tok[1] in ("-", "+", "~", "!"):
            self.i += 1
            return ("unary", tok[1], self.parse_unary())
        if self.accept("("):
            e = self.parse_expr()
            self.take(")")
            return e
        if tok[0] == "number":
            self.i += 1
            text = tok[1]
            if re.fullmatch(r"0[xX][0-9a-fA-F]+[lL]?|\d+[lL]?", text):
                return ("int", int(text.rstrip("lL"), 0))
            return ("float", float(text.rstrip("fF")))
        if tok[0] == "string":
            self.i += 1
            return ("str", bytes(tok[1][1:-1], "utf-8").decode("unicode_escape"))
        if tok[0] == "char":
            self.i += 1
            return ("char", bytes(tok[1][1:-1], "utf-8").decode("unicode_escape"))
        if tok[0] == "ident":
            if tok[1] in ("true", "false"):
                self.i += 1
                return ("bool", tok[1] == "true")
            return ("name", self.qualified())
        if self.accept("{"):
            items = []
            if not self.accept("}"):
                while True:
                    items.append(self.parse_expr())
                    if self.accept("}"):
                        break
                    self.take(",")
            return ("list", items)
        self.error(f"expected a value, found {tok[1]!r}")


def parse_text(text, path):
    return Parser(text, path).parse_file()


def parse_file(path):
    with open(path, encoding="utf-8") as f:
        return parse_text(f.read(), path)
