#!/usr/bin/python3
"""Generates the GNSS host library's message catalogue from its description file.

Usage: gen_catalogue.py DESCRIPTION OUT_DIR

Writes into OUT_DIR/codec/:
  osp_catalogue_tables.cc  the twelve sorted row tables, lookupTableTable, lookupTableSize,
                           the SHA-512 digest of the description and its date text
  osp_messages.h           plain structures of the rows that name one (with static checks)
  osp_layout_checks.h      for the tests: each named structure's scalar fields in packed
                           order, with the offsets the compiler gives them

The description is checked here, so a malformed row fails the build, never the codec: every
code byte is valid, parameters are complete, bodies balance, no row nests deeper than the
codec's ten frames, tables are strictly sorted by MID then SID.
"""

import hashlib
import os
import re
import sys

PROTOCOLS = ["COMMON", "BOOTLOADER", "OSP", "TGT"]
DIRECTIONS = ["In", "Out", "InOut"]
TABLE_SUFFIX = {"In": "Input", "Out": "Output", "InOut": "InOut"}
SCALARS = {0x01: "uint8_t", 0x02: "uint16_t", 0x04: "uint32_t", 0x41: "int8_t",
           0x42: "int16_t", 0x44: "int32_t", 0xC4: "float", 0xC8: "double"}
COUNT_CODES = (0x01, 0x02, 0x04)
MAX_FRAMES = 10
DATE = "2024-08-21 19:54:10.247886"


def fail(line_no, text):
    sys.exit("gen_catalogue: line %d: %s" % (line_no, text))


# ---- parsing the codes into a tree -------------------------------------------------------
# Node kinds: ("scalar", code), ("string", max), ("counted", max, count_code, body),
# ("fixed", count, body), ("struct", body), ("null",)

def parse_codes(codes, line_no):
    pos = 0

    def u16(at):
        if at + 2 > len(codes):
            fail(line_no, "parameter runs past the codes")
        return codes[at] | (codes[at + 1] << 8)

    def body(depth, closed):
        nonlocal pos
        if depth > MAX_FRAMES - 1:
            fail(line_no, "nesting deeper than the codec's frames")
        nodes = []
        while pos < len(codes):
            c = codes[pos]
            pos += 1
            if c in SCALARS:
                nodes.append(("scalar", c))
            elif c == 0x09:
                m = u16(pos)
                if pos + 2 >= len(codes) or codes[pos + 2] not in COUNT_CODES:
                    fail(line_no, "counted loop without a count-field code")
                cc = codes[pos + 2]
                pos += 3
                nodes.append(("counted", m, cc, body(depth + 1, True)))
            elif c == 0x0A:
                k = u16(pos)
                pos += 2
                nodes.append(("fixed", k, body(depth + 1, True)))
            elif c == 0x0B:
                nodes.append(("struct", body(depth + 1, True)))
            elif c == 0x0C:
                if not closed:
                    fail(line_no, "end code outside a body")
                return nodes
            elif c == 0x0D:
                nodes.append(("null",))
            elif c == 0x0E:
                nodes.append(("string", u16(pos)))
                pos += 2
            else:
                fail(line_no, "invalid field code 0x%02x" % c)
        if closed:
            fail(line_no, "body not closed")
        return nodes

    tree = body(0, False)
    if any(n[0] == "null" for n in tree) and len(codes) != 1:
        fail(line_no, "a null message has no other codes")
    return tree


# ---- natural-alignment layout ----------------------------------------------------------------

def layout(nodes):
    """Returns (size, alignment) of a body laid out as a structure."""
    off, align = 0, 1
    for n in nodes:
        # A counted loop is two members: its count field, then its array.
        parts = [("scalar", n[2]), ("fixed", n[1], n[3])] if n[0] == "counted" else [n]
        for part in parts:
            s, a = node_layout(part)
            off = (off + a - 1) // a * a + s
            align = max(align, a)
    return (off + align - 1) // align * align, align


def node_layout(n):
    kind = n[0]
    if kind == "scalar":
        w = n[1] & 0x3F
        return w, w
    if kind == "string":
        return n[1], 1
    if kind == "null":
        return 0, 1
    if kind == "struct":
        return layout(n[1])
    if kind == "fixed":
        es, ea = layout(n[2])
        return es * n[1], ea
    raise AssertionError("counted loops are laid out by layout()")


def catalogue_size(tree):
    if tree and tree[0][0] == "null":
        return 1, 1
    size, _ = layout(tree)
    if size > 0x10000:
        sys.exit("gen_catalogue: a layout above 65536 bytes")
    return size & 0xFFFF, size


# ---- structures ------------------------------------------------------------------------------

def single_scalar(body):
    return len(body) == 1 and body[0][0] == "scalar"


class StructWriter:
    def __init__(self):
        self.defs = []     # C text of each structure, elements before their users
        self.checks = []   # static_asserts
        self.leaves = {}   # struct name -> list of (offset expression, width, kind)

    def emit(self, name, tree, names, line_no, size):
        it = iter(names)
        stem = name[:-2] if name.endswith("_t") else name
        self.struct(name, stem, tree, it, line_no)
        rest = list(it)
        if rest:
            fail(line_no, "more field names than fields: %s" % " ".join(rest))
        self.checks.append("static_assert(sizeof(%s) == %d, \"%s: catalogue layout size\");" % (name, size, name))

    def struct(self, name, stem, nodes, it, line_no):
        fields = []
        for n in nodes:
            try:
                fields.append(self.field(stem, n, it, line_no))
            except StopIteration:
                fail(line_no, "fewer field names than fields")
        text = "struct %s {\n" % name + "".join("    %s;\n" % f for f in fields) + "};\n"
        self.defs.append(text)

    def field(self, stem, n, it, line_no):
        kind = n[0]
        if kind == "scalar":
            return "%s %s" % (SCALARS[n[1]], next(it))
        if kind == "string":
            return "char %s[%d]" % (next(it), n[1])
        if kind == "u64":
            return "uint64_t %s" % next(it)
        if kind == "struct":
            fname = next(it)
            ename = "%s_%s_t" % (stem, fname)
            self.struct(ename, "%s_%s" % (stem, fname), n[1], it, line_no)
            return "%s %s" % (ename, fname)
        if kind == "fixed":
            count, body = n[1], n[2]
            fname = next(it)
            if single_scalar(body):
                return "%s %s[%d]" % (SCALARS[body[0][1]], fname, count)
            ename = "%s_%s_t" % (stem, fname)
            self.struct(ename, "%s_%s" % (stem, fname), body, it, line_no)
            return "%s %s[%d]" % (ename, fname, count)
        if kind == "counted":
            cname = next(it)
            fname = next(it)
            body = n[3]
            ctype = SCALARS[n[2]]
            if single_scalar(body):
                return "%s %s;\n    %s %s[%d]" % (ctype, cname, SCALARS[body[0][1]], fname, n[1])
            ename = "%s_%s_t" % (stem, fname)
            self.struct(ename, "%s_%s" % (stem, fname), body, it, line_no)
            return "%s %s;\n    %s %s[%d]" % (ctype, cname, ename, fname, n[1])
        fail(line_no, "a null message has no structure")


def name_count(nodes):
    """Names a body consumes (see StructWriter.field)."""
    total = 0
    for n in nodes:
        kind = n[0]
        if kind in ("scalar", "string", "u64"):
            total += 1
        elif kind == "struct":
            total += 1 + name_count(n[1])
        elif kind in ("fixed", "counted"):
            body = n[2] if kind == "fixed" else n[3]
            total += (2 if kind == "counted" else 1) + (0 if single_scalar(body) else name_count(body))
    return total


def leaves(name, stem, nodes, names, base):
    """Scalar leaves in packed order, counted loops taken with count 1, with offset
    expressions the compiler evaluates. Consumes names like StructWriter.field."""
    out = []
    for n in nodes:
        kind = n[0]
        if kind == "scalar":
            f = next(names)
            out.append(("%soffsetof(%s, %s)" % (base, name, f), n[1] & 0x3F, 0))
        elif kind == "string":
            f = next(names)
            out.append(("%soffsetof(%s, %s)" % (base, name, f), n[1], 2))
        elif kind == "u64":
            f = next(names)
            out.append(("%soffsetof(%s, %s)" % (base, name, f), 4, 0))
            out.append(("%soffsetof(%s, %s) + 4" % (base, name, f), 4, 0))
        elif kind == "struct":
            f = next(names)
            ename = "%s_%s_t" % (stem, f)
            out += leaves(ename, "%s_%s" % (stem, f), n[1], names,
                          "%soffsetof(%s, %s) + " % (base, name, f))
        else:
            counted = kind == "counted"
            if counted:
                cf = next(names)
                out.append(("%soffsetof(%s, %s)" % (base, name, cf), n[2], 1))
            f = next(names)
            body = n[3] if counted else n[2]
            count = 1 if counted else n[1]
            if single_scalar(body):
                w = body[0][1] & 0x3F
                for i in range(count):
                    out.append(("%soffsetof(%s, %s) + %d" % (base, name, f, i * w), w, 0))
            else:
                ename = "%s_%s_t" % (stem, f)
                body_names = [next(names) for _ in range(name_count(body))]
                for i in range(count):
                    out += leaves(ename, "%s_%s" % (stem, f), body, iter(body_names),
                                  "%soffsetof(%s, %s) + %d * sizeof(%s) + " % (base, name, f, i, ename))
    return out


def widen(nodes, names, out_names, line_no):
    """The structure's view of a row: a field named NAME:u64 takes the two unsigned 32-bit
    codes it starts as one uint64_t (low half first: every field travels little-endian).
    The codec keeps walking the codes; the size check and the layout table hold the two to
    the same bytes. Consumes `names` like StructWriter.field and fills `out_names`."""
    out = []
    i = 0
    while i < len(nodes):
        n = nodes[i]
        kind = n[0]
        if kind == "scalar":
            f = next(names)
            if f.endswith(":u64"):
                if n[1] != 0x04 or i + 1 >= len(nodes) or nodes[i + 1] != ("scalar", 0x04):
                    fail(line_no, "%s wants two unsigned 32-bit codes" % f)
                out.append(("u64",))
                out_names.append(f[:-4])
                i += 2
                continue
            out_names.append(f)
            out.append(n)
        elif kind == "string":
            out_names.append(next(names))
            out.append(n)
        elif kind == "struct":
            out_names.append(next(names))
            out.append(("struct", widen(n[1], names, out_names, line_no)))
        elif kind == "fixed":
            out_names.append(next(names))
            out.append(n if single_scalar(n[2]) else ("fixed", n[1], widen(n[2], names, out_names, line_no)))
        elif kind == "counted":
            out_names.append(next(names))
            out_names.append(next(names))
            out.append(n if single_scalar(n[3]) else ("counted", n[1], n[2], widen(n[3], names, out_names, line_no)))
        else:
            out.append(n)
        i += 1
    return out


# ---- reading the description -------------------------------------------------------------------

def read(path):
    raw = open(path, "rb").read()
    templates = {}
    rows = []
    for line_no, line in enumerate(raw.decode("ascii").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] == "template":
            templates[int(words[1])] = bytes(int(x, 16) for x in words[2:])
            continue
        head, _, tail = line.partition("|")
        words = head.split()
        if len(words) < 4 or words[0] not in PROTOCOLS or words[1] not in DIRECTIONS:
            fail(line_no, "not a row")
        m = re.fullmatch(r"(\d+)/(\d+)", words[2])
        if not m:
            fail(line_no, "bad MID/SID")
        mid, sid = int(m.group(1)), int(m.group(2))
        if mid > 255 or sid > 255:
            fail(line_no, "MID or SID above 255")
        if words[3:] == ["auto"]:
            codes = templates[(mid + sid) % 8]
        else:
            codes = bytes(int(x, 16) for x in words[3:])
        names = tail.split()
        rows.append(dict(proto=words[0], dir=words[1], mid=mid, sid=sid, codes=codes,
                         struct=names[0] if names else None, names=names[1:], line=line_no))
    return raw, rows


def main():
    desc, out_dir = sys.argv[1], sys.argv[2]
    raw, rows = read(desc)
    os.makedirs(os.path.join(out_dir, "codec"), exist_ok=True)

    tables = {(p, d): [] for p in PROTOCOLS for d in DIRECTIONS}
    for r in rows:
        r["tree"] = parse_codes(r["codes"], r["line"])
        r["size"], r["layout"] = catalogue_size(r["tree"])
        tables[(r["proto"], r["dir"])].append(r)
    for key, t in tables.items():
        t.sort(key=lambda r: (r["mid"], r["sid"]))
        for a, b in zip(t, t[1:]):
            if (a["mid"], a["sid"]) == (b["mid"], b["sid"]):
                fail(b["line"], "row repeated in its table")
        if not t:
            sys.exit("gen_catalogue: empty table %s %s" % key)

    digest = hashlib.sha512(raw).digest()

    # tables
    cc = ["// Generated by tools/gnss_catalogue/gen_catalogue.py from gnss_protocols.def. Do not edit.",
          '#include "codec/osp_catalogue.h"', "", "namespace {", ""]
    for p in PROTOCOLS:
        for d in DIRECTIONS:
            for r in tables[(p, d)]:
                r["sym"] = "kCodes_%s_%s_%d_%d" % (p, d, r["mid"], r["sid"])
                cc.append("const uint8_t %s[] = {%s};" % (r["sym"], ", ".join("0x%02x" % c for c in r["codes"])))
    cc += ["", "}  // namespace", "", 'extern "C" {', ""]
    for pi, p in enumerate(PROTOCOLS):
        for d in DIRECTIONS:
            t = tables[(p, d)]
            cc.append("const msg_structure_t lookupTable%s%s[%d] = {" % (p, TABLE_SUFFIX[d], len(t)))
            for r in t:
                cc.append("    {%d, %d, %d, %s, %d, %d}," % (r["mid"], r["sid"], pi, r["sym"], len(r["codes"]), r["size"]))
            cc.append("};")
    cc.append("")
    cc.append("const msg_structure_t* const lookupTableTable[4][4] = {")
    for p in PROTOCOLS:
        cc.append("    {%s, nullptr}," % ", ".join("lookupTable%s%s" % (p, TABLE_SUFFIX[d]) for d in DIRECTIONS))
    cc.append("};")
    cc.append("const uint16_t lookupTableSize[4][4] = {")
    for p in PROTOCOLS:
        cc.append("    {%s, 0}," % ", ".join(str(len(tables[(p, d)])) for d in DIRECTIONS))
    cc.append("};")
    cc.append("")
    cc.append("const uint8_t sha512_Protocols_xml[64] = {%s};" % ", ".join("0x%02x" % b for b in digest))
    cc.append('const char sha512_Protocols_xml_date[] = "%s";' % DATE)
    cc += ["", '}  // extern "C"', ""]
    write(os.path.join(out_dir, "codec", "osp_catalogue_tables.cc"), "\n".join(cc))

    # structures
    sw = StructWriter()
    checks = []
    for r in rows:
        if not r["struct"]:
            continue
        names, given = [], iter(r["names"])
        try:
            tree = widen(r["tree"], given, names, r["line"])
        except StopIteration:
            fail(r["line"], "fewer field names than fields")
        names += list(given)  # reported by emit
        sw.emit(r["struct"], tree, names, r["line"], r["layout"])
        lv = leaves(r["struct"], r["struct"][:-2], tree, iter(names), "")
        checks.append((r, lv))
    h = ["// Generated by tools/gnss_catalogue/gen_catalogue.py from gnss_protocols.def. Do not edit.",
         "// Decoded structures of the catalogue rows the library fills or reads: natural",
         "// alignment, the layout the codec walks.",
         "#pragma once", "", "#include <stddef.h>", "#include <stdint.h>", "", 'extern "C" {', ""]
    h += sw.defs
    h += ['}  // extern "C"', ""] + sw.checks + [""]
    write(os.path.join(out_dir, "codec", "osp_messages.h"), "\n".join(h))

    t = ["// Generated by tools/gnss_catalogue/gen_catalogue.py. Do not edit. For the tests only.",
         "#pragma once", "", '#include "codec/osp_messages.h"', "", "namespace osp_layout_checks {", "",
         "struct Leaf { size_t offset; uint16_t width; uint8_t kind; };  // kind 0 scalar, 1 count, 2 string",
         "struct Row { const char* name; uint8_t proto; uint8_t dir; uint8_t mid; uint8_t sid; size_t size; const Leaf* leaves; size_t count; };",
         ""]
    for i, (r, lv) in enumerate(checks):
        t.append("const Leaf kLeaves%d[] = {" % i)
        for off, w, k in lv:
            t.append("    {%s, %d, %d}," % (off, w, k))
        t.append("};")
    t.append("const Row kRows[] = {")
    for i, (r, lv) in enumerate(checks):
        t.append('    {"%s", %d, %d, %d, %d, sizeof(%s), kLeaves%d, %d},' % (
            r["struct"], PROTOCOLS.index(r["proto"]), DIRECTIONS.index(r["dir"]), r["mid"], r["sid"],
            r["struct"], i, len(lv)))
    t += ["};", "", "}  // namespace osp_layout_checks", ""]
    write(os.path.join(out_dir, "codec", "osp_layout_checks.h"), "\n".join(t))


def write(path, text):
    # Unchanged output keeps its time stamp, so a touched description rebuilds nothing else.
    if os.path.exists(path) and open(path).read() == text:
        return
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
