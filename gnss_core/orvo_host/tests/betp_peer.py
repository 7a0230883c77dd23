#!/usr/bin/python3
"""An independent BETP peer for the framing tests, written from the frame layout with
struct and zlib only.

  betp_peer.py frames           prints "name hex" lines of frames written here
  betp_peer.py verify HEX...    checks frames written by the library: "ok" or "bad <why>"
  betp_peer.py crc HEX          prints zlib.crc32 of the bytes in hexadecimal
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../platform/gnss"))
from betp_wire import crc8, frame  # noqa: E402


def verify(raw):
    if raw[:2] != b"\xa0\xa3" or raw[-2:] != b"\xb0\xb3":
        return "bad markers"
    length, flags, _ = struct.unpack_from("<HHH", raw, 2)
    trailer = 4 if flags & 0xC000 else 0
    if len(raw) != length + 10 + trailer:
        return "bad length"
    if flags & 0x3000:
        return "bad reserved bits"
    lcrc = (flags >> 4) & 0xFF
    if lcrc and lcrc != crc8(struct.pack("<H", length)):
        return "bad length crc"
    if flags & 0x8000:
        (crc,) = struct.unpack_from("<I", raw, 8 + length)
        if crc != zlib.crc32(raw[2:8 + length]):
            return "bad crc32"
    return "ok"


def main():
    if sys.argv[1] == "frames":
        opstate = struct.pack("<IIBBBB", 0x12345678, 0x9ABCDEF0, 1, 5, 0, 0)
        print("opstate", frame(0, 0x0101, opstate).hex())
        print("flush_len_crc", frame(2, 0xFF51, b"\x07", mode=2).hex())
        print("location_seq", frame(3, 0x0114, bytes([0x3F, 1, 2, 3]), sequence=7).hex())
        print("raw4", frame(4, 0x0003, b"hello", mode=1).hex())
    elif sys.argv[1] == "verify":
        for h in sys.argv[2:]:
            print(verify(bytes.fromhex(h)))
    elif sys.argv[1] == "crc":
        print("%08x" % zlib.crc32(bytes.fromhex(sys.argv[2])))


if __name__ == "__main__":
    main()
