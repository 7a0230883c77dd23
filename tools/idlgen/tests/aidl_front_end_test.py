"""The .aidl front end: the forms the device's stable packages use resolve as written, and
what stable AIDL forbids is refused with the file and line."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from idlgen import aidl_model, aidl_parser  # noqa: E402
from idlgen.backends import aidl_cpp  # noqa: E402

HASH = "0123456789abcdef0123456789abcdef01234567"


def package(files, name="vendor.x.pkg", version=2, extra=None):
    """Writes `files` ({type name: body after the package line}) and loads the package."""
    root = tempfile.mkdtemp()
    folders = {name: os.path.join(root, "main")}
    for other, other_files in (extra or {}).items():
        folders[other] = os.path.join(root, other)
        write(folders[other], other, other_files, 1)
    write(folders[name], name, files, version)
    return aidl_model.Universe(folders).load(name)


def write(folder, name, files, version):
    base = os.path.join(folder, *name.split("."))
    os.makedirs(base, exist_ok=True)
    with open(os.path.join(folder, "api_version"), "w") as f:
        f.write(f"version {version}\nhash {HASH}\n")
    for type_name, body in files.items():
        with open(os.path.join(base, type_name + ".aidl"), "w") as f:
            f.write(f"package {name};\n" + textwrap.dedent(body))


class Resolves(unittest.TestCase):
    def test_parcelables_unions_enums_and_nesting(self):
        pkg = package({
            "Codec": """
                import vendor.x.pkg.Kind;
                @VintfStability
                parcelable Codec {
                    int int1;
                    @nullable Opus opus;
                    List<Codec.Entry> entryList;
                    Kind kind;
                    ParcelableHolder extension;
                    char char2 = 'a';
                    const int LIMIT = 1 << 4 | 1;
                    @VintfStability parcelable Entry { byte[] bytes1; }
                    @VintfStability union Specific { int intValue; @nullable Opus opus; @nullable List<Opus> opusList; }
                }
            """,
            "Opus": "@VintfStability parcelable Opus { long long1; }\n",
            "Kind": "@Backing(type=\"int\") enum Kind { A = -1, B, C = B + 4, }\n",
        })
        codec = pkg.all["Codec"]
        self.assertEqual(codec.descriptor, "vendor.x.pkg.Codec")
        self.assertEqual([n.qualified for n in codec.nested], ["Codec.Entry", "Codec.Specific"])
        kinds = {name: (t.kind, t.nullable) for name, t, _ in codec.fields}
        self.assertEqual(kinds, {"int1": ("primitive", False), "opus": ("parcelable", True),
                                 "entryList": ("list", False), "kind": ("enum", False),
                                 "extension": ("holder", False), "char2": ("primitive", False)})
        self.assertEqual(codec.consts[0][0::2], ("LIMIT", 17))
        self.assertEqual(pkg.all["Kind"].enumerators, [("A", -1), ("B", 0), ("C", 4)])
        self.assertEqual(pkg.all["Kind"].backing.name, "int")
        specific = pkg.all["Codec.Specific"]
        self.assertEqual([(n, t.kind, t.nullable) for n, t, _ in specific.fields],
                         [("intValue", "primitive", False), ("opus", "parcelable", True),
                          ("opusList", "list", True)])

    def test_interfaces_codes_and_other_packages(self):
        pkg = package({
            "IPort": """
                import android.fmq.MQDescriptor;
                import android.fmq.SynchronizedReadWrite;
                @VintfStability
                interface IPort {
                    void start(in IPort peer, in int[] modes, boolean flag);
                    MQDescriptor<byte, SynchronizedReadWrite> open(byte session);
                    oneway void tell(int code);
                    String name();
                }
            """}, extra={"android.fmq": {
                "MQDescriptor": "parcelable MQDescriptor<T, Flavor> { int x; }\n",
                "SynchronizedReadWrite": "enum SynchronizedReadWrite { EMPTY }\n"}})
        port = pkg.all["IPort"]
        self.assertEqual([(m.name, m.code) for m in port.methods], [("start", 1), ("open", 2), ("tell", 3), ("name", 4)])
        self.assertEqual(port.methods[1].ret.kind, "external")
        self.assertEqual([t.kind for _, t, _ in port.methods[0].args], ["interface", "array", "primitive"])
        self.assertTrue(port.methods[2].oneway)
        self.assertEqual((pkg.version, pkg.hash), (2, HASH))
        with self.assertRaisesRegex(aidl_model.ModelError, "generic|external"):
            aidl_cpp.check(pkg)


class Refuses(unittest.TestCase):
    CASES = [
        ("nullable primitive", {"P": "parcelable P { @nullable int x; }\n"}, "cannot be @nullable"),
        ("list of primitives", {"P": "parcelable P { List<int> x; }\n"}, "use an array"),
        ("unknown type", {"P": "parcelable P { Missing x; }\n"}, "unknown type Missing"),
        ("file named otherwise", {"P": "parcelable Q { int x; }\n"}, "must be named after it"),
        ("overload", {"I": "interface I { void a(); void a(int x); }\n"}, "overloads"),
        ("code taken", {"I": "interface I { void a() = 1; void b() = 1; }\n"}, "taken or out of range"),
        ("code of the version query", {"I": "interface I { void a() = 16777215; }\n"}, "taken or out of range"),
        ("some codes only", {"I": "interface I { void a() = 3; void b(); }\n"}, "every method or to none"),
        ("oneway with result", {"I": "interface I { oneway int a(); }\n"}, "oneway"),
        ("enumerator too big", {"E": "enum E { A = 128 }\n"}, "does not fit byte"),
        ("bad backing", {"E": "@Backing(type=\"short\") enum E { A }\n"}, "byte, int or long"),
        ("empty union", {"U": "union U { }\n"}, "at least one member"),
        ("out primitive", {"I": "interface I { void a(out int x); }\n"}, "only for values"),
        ("two types in a file", {"P": "parcelable P { int x; }\nparcelable R { int y; }\n"}, "one top-level type"),
        ("unterminated", {"P": "parcelable P { int x;\n"}, "expected"),
        ("stray character", {"P": "parcelable P { int x$; }\n"}, "unexpected character"),
    ]

    def test_table(self):
        for what, files, message in self.CASES:
            with self.subTest(what):
                with self.assertRaisesRegex((aidl_model.ModelError, aidl_parser.ParseError), message):
                    package(files)

    def test_api_version_is_required_and_checked(self):
        root = tempfile.mkdtemp()
        write(root, "vendor.x.pkg", {"P": "parcelable P { int x; }\n"}, 1)
        os.remove(os.path.join(root, "api_version"))
        with self.assertRaisesRegex(aidl_model.ModelError, "no api_version"):
            aidl_model.Universe({"vendor.x.pkg": root}).load("vendor.x.pkg")
        with open(os.path.join(root, "api_version"), "w") as f:
            f.write("version 1\nhash ABC\n")
        with self.assertRaisesRegex(aidl_model.ModelError, "40 lower-case hex"):
            aidl_model.Universe({"vendor.x.pkg": root}).load("vendor.x.pkg")


if __name__ == "__main__":
    unittest.main()
