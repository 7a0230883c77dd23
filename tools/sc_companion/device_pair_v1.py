"""sc_companion: the first-generation pairing commands of a device, by their record fields.
Each returns the command's result and its outputs; messages are the framed pairing messages."""

import struct


def create(dev, server, ids, idc, blob=None):
    rec = dev.cmd(0x010 if server else 0x020, at_8=ids.ljust(128, b"\0")[:128],
                  at_136=idc.ljust(128, b"\0")[:128], at_264=(blob or b"").ljust(96, b"\0"))
    return rec.i32(360), rec.i32(364)


def destroy(dev, ident):
    return dev.cmd(0x030, ident).i32(8)


def random_tag(dev):
    rec = dev.cmd(0x800)
    return rec.i32(8), rec.get(4, 2)


def set_params(dev, code, ident, tag, salt):
    """code: 0x810 (server's own), 0x820 (server, the client's), 0x830 (client, the server's),
    0x840 (client's own)."""
    return dev.cmd(code, ident, at_8=tag, at_10=salt).i32(28)


def server_hello(dev, ident):
    rec = dev.cmd(0x040, ident)
    return rec.i32(80), rec.get(8, 70)


def client_respond(dev, ident, msg):
    rec = dev.cmd(0x050, ident, at_8=msg)
    return rec.i32(180), rec.get(78, 102)


def server_finish(dev, ident, msg):
    rec = dev.cmd(0x060, ident, at_8=msg)
    return rec.i32(148), rec.get(110, 35)


def client_finish(dev, ident, msg):
    return dev.cmd(0x070, ident, at_8=msg).i32(44)


def code(dev, ident):
    rec = dev.cmd(0x080, ident)
    return rec.i32(16), rec.get(8, 6)


def export_sealed(dev, ident):
    rec = dev.cmd(0x090, ident)
    return rec.i32(104), rec.get(8, 96)


def reauth_start(dev, ident, kind):
    rec = dev.cmd(0x100, ident, at_8=kind)
    return rec.i32(80), rec.get(12, 19 if kind == 0 else 68)


def reauth_respond(dev, ident, msg):
    """Returns the result, the re-key flag and the reply (51 or 100 bytes, by the flag)."""
    rec = dev.cmd(0x110, ident, at_8=msg, at_76=0xFFFFFFFF)
    flag = rec.i32(76)
    return rec.i32(180), flag, rec.get(80, 100 if flag == 1 else 51)


def reauth_confirm(dev, ident, msg):
    rec = dev.cmd(0x120, ident, at_8=msg)
    return rec.i32(148), rec.get(110, 35)


def reauth_finish(dev, ident, msg):
    return dev.cmd(0x130, ident, at_8=msg).i32(44)


def op_create(dev, ident, usage, words):
    rec = dev.cmd(0x140, ident, at_8=usage, at_12=b"".join(struct.pack("<I", w) for w in words),
                  at_524=len(words))
    return rec.i32(528)


def op_destroy(dev, handle):
    return dev.cmd(0x150, handle).i32(8)


def data(dev, code, handle, data_in, iv=bytes(16), capacity=8192):
    """0x160/0x165 encrypt, 0x170/0x175 decrypt. Returns the status, the output and the
    chaining block."""
    rec = dev.cmd(code, handle, at_8=data_in, at_8200=len(data_in), at_16396=capacity, at_16400=iv)
    out_len = rec.i32(16396)
    out = rec.get(8204, out_len) if 0 <= out_len <= 8192 else b""
    return rec.i32(16416), out, rec.get(16400, 16)
