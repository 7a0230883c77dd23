#!/usr/bin/python3
"""Independent layouts of a few decoded structures from Python's native-alignment struct
module: prints "NAME size offset..." for each, offsets of the fields in declaration order.
A trailing zero-count item of the widest member applies the tail padding."""
import struct


def offsets(fmt, tail):
    out, prefix = [], "@"
    for item in fmt:
        out.append(struct.calcsize(prefix + item) - struct.calcsize(item))
        prefix += item
    return struct.calcsize(prefix + "0" + tail), out


def show(name, fmt, tail):
    size, offs = offsets(fmt, tail)
    print(name, size, *offs)


show("COMMON_9_0", ["H", "H", "I", "I"], "I")
show("OSP_101_1", ["I", "H", "H", "B", "B", "B", "H", "B", "B", "H", "H"], "I")
show("TGT_20_2", ["H", "d", "d", "d", "f", "f", "I", "I", "H"], "d")
# TGT 20/6: uint8 count; 64 entries {uint32, uint32, int16 rssi, int16 channel}; uint16 status.
entry_size, entry_offs = offsets(["I", "I", "h", "h"], "I")
head = struct.calcsize("@B0I")
status = struct.calcsize("@B0I" + "IIhh" * 64)
size = struct.calcsize("@B0I" + "IIhh" * 64 + "H0I")
print("TGT_20_6", size, 0, head, entry_size, entry_offs[2], entry_offs[3], status)
