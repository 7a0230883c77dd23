"""BETP frames as the GNSS simulators and test peers write them, from the frame layout alone
(struct and zlib), so that the host library's framing is checked from outside; and the
line commands those processes read on their standard input."""
import os
import struct
import zlib

START = b"\xa0\xa3"
END = b"\xb0\xb3"


def crc8(data):
    """The length check: CRC-8/DVB-S2 (polynomial 0xD5, not reflected, initial 0, no final
    XOR), bit by bit."""
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = ((c << 1) ^ 0xD5) & 0xFF if c & 0x80 else (c << 1) & 0xFF
    return c


def frame(proto, msgid, payload, mode=0, sequence=None):
    """A frame in check mode 0 (CRC-32 trailer), 1 (none) or 2 (length CRC-8 and CRC-32);
    a sequence number replaces the trailer except in mode 2."""
    flags = proto
    if sequence is not None:
        flags |= 0x4000
    elif mode == 0:
        flags |= 0x8000
    if mode == 2:
        flags |= (crc8(struct.pack("<H", len(payload))) << 4) | 0x8000
    body = struct.pack("<HHH", len(payload), flags, msgid) + payload
    out = START + body
    if flags & 0x8000:
        out += struct.pack("<I", zlib.crc32(body))
    elif flags & 0x4000:
        out += struct.pack("<I", sequence)
    return out + END


def read_commands(fd, ready, pending):
    """Reads what the descriptor holds when select found it `ready` and cuts it into commands
    (lists of words), keeping a partial line in `pending`. Returns (commands, pending);
    commands is None at end of input or on "quit". The descriptor itself is read, not a
    buffered readline, so a second line of the same delivery is not hidden from select."""
    if fd not in ready:
        return [], pending
    chunk = os.read(fd, 65536)
    if not chunk:
        return None, pending
    pending += chunk
    commands = []
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        words = line.decode().split()
        if words == ["quit"]:
            return None, pending
        if words:
            commands.append(words)
    return commands, pending
