#!/usr/bin/python3
"""Interface generator command line.

    idlgen.py --backend hidl-cpp --package P@V --out DIR -I P@V=DEFDIR [-I ...] [--list-outputs] [--virtual-ibase]
    idlgen.py --backend aidl-cpp --package P --out DIR -I P=DEFDIR [-I ...] [--list-outputs]
    idlgen.py --backend aidl-ndk --package P --out DIR -I P=DEFDIR [-I ...] [--flags WORD]

Reads the definition files (*.hal, or *.aidl for the aidl backends) of the package from its
DEFDIR, loading imported packages from their own -I directories, and writes the backend's
files below DIR.
"""

import argparse
import sys

from idlgen import aidl_model, aidl_parser, model
from idlgen.backends import aidl_cpp, aidl_ndk, hidl_cpp

BACKENDS = {"hidl-cpp": hidl_cpp, "aidl-cpp": aidl_cpp, "aidl-ndk": aidl_ndk}
# The front end each backend reads its packages with.
FRONT_ENDS = {"hidl-cpp": model, "aidl-cpp": aidl_model, "aidl-ndk": aidl_model}


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--backend", required=True, choices=sorted(BACKENDS))
    ap.add_argument("--package", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("-I", dest="dirs", action="append", default=[], metavar="PKG=DIR")
    ap.add_argument("--list-outputs", action="store_true",
                    help="print the files that would be written (headers, then sources), one a line")
    ap.add_argument("--flags", type=lambda v: int(v, 0), default=0,
                    help="aidl-ndk: the flags word of every transaction the library sends")
    ap.add_argument("--virtual-ibase", action="store_true",
                    help="hidl-cpp: IBase is a virtual base of the package's interface classes")
    args = ap.parse_args(argv)
    dirs = dict(d.split("=", 1) for d in args.dirs)
    try:
        universe = FRONT_ENDS[args.backend].Universe(dirs)
        pkg = universe.load(args.package)
        backend = BACKENDS[args.backend]
        if args.list_outputs:
            headers, sources = backend.outputs(pkg)
            print("\n".join(f"{args.out}/{f}" for f in headers + sources))
        else:
            options = {}
            if args.flags:
                if args.backend != "aidl-ndk":
                    raise aidl_model.ModelError("--flags is a setting of the aidl-ndk backend")
                if args.flags & 1 or not 0 <= args.flags <= 0xFFFFFFFF:
                    raise aidl_model.ModelError("--flags: no method is one-way; give a 32-bit word without bit 0")
                options["flags"] = args.flags
            if args.virtual_ibase:
                if args.backend != "hidl-cpp":
                    raise model.ModelError("--virtual-ibase is a setting of the hidl-cpp backend")
                options["virtual_ibase"] = True
            backend.generate(universe, pkg, args.out, **options)
    except (model.ModelError, model.parser.ParseError, aidl_model.ModelError, aidl_parser.ParseError) as e:
        print(f"idlgen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
