"""sc_companion: the first-generation context commands of a device, by their record fields.
Each returns the command's result and its outputs."""


def create(dev, server, ids, idc, blob=None):
    rec = dev.cmd(0x600 if server else 0x601, at_8=ids, at_136=len(ids), at_140=idc, at_268=len(idc),
                  at_272=(blob or b"").ljust(96, b"\0"), at_368=1 if blob else 0)
    return rec.i32(372), rec.i32(4)


def destroy(dev, ident):
    return dev.cmd(0x602, ident).i32(8)


def server_hello(dev, ident, ts, ss):
    """Returns the result and the 67-byte block (server point, Ts)."""
    rec = dev.cmd(0x603, ident, at_75=ts, at_77=ss)
    return rec.i32(96), rec.get(8, 67)


def client_respond(dev, ident, block, tc, sc, ss):
    """block: server point and Ts. Returns the result and the 99-byte block (point, Tc, tag)."""
    rec = dev.cmd(0x605, ident, at_8=block, at_174=tc, at_176=sc, at_192=ss)
    return rec.i32(208), rec.get(75, 99)


def server_finish(dev, ident, block, sc):
    rec = dev.cmd(0x604, ident, at_8=block, at_139=sc)
    return rec.i32(156), rec.get(107, 32)


def client_finish(dev, ident, server_tag):
    return dev.cmd(0x606, ident, at_8=server_tag).i32(40)


def export_sealed(dev, ident, capacity=80):
    rec = dev.cmd(0x630, ident, at_88=capacity)
    return rec.i32(92), rec.get(8, 80), rec.i32(88)


def resume_start(dev, ident):
    rec = dev.cmd(0x723, ident)
    return rec.i32(24), rec.get(8, 16)


def resume_respond(dev, ident, na):
    rec = dev.cmd(0x724, ident, at_8=na)
    return rec.i32(72), rec.get(24, 16), rec.get(40, 32)


def resume_confirm(dev, ident, nb, client_tag):
    rec = dev.cmd(0x725, ident, at_8=nb, at_24=client_tag)
    return rec.i32(88), rec.get(56, 32)


def resume_finish(dev, ident, server_tag):
    return dev.cmd(0x726, ident, at_8=server_tag).i32(40)


def rekey_start(dev, ident):
    rec = dev.cmd(0x727, ident)
    return rec.i32(76), rec.get(8, 65)


def rekey_respond(dev, ident, point):
    rec = dev.cmd(0x728, ident, at_8=point)
    return rec.i32(172), rec.get(73, 65), rec.get(138, 32)


def rekey_confirm(dev, ident, point, client_tag):
    rec = dev.cmd(0x729, ident, at_8=point, at_73=client_tag)
    return rec.i32(172), rec.get(138, 32)


def rekey_finish(dev, ident, server_tag):
    return dev.cmd(0x72A, ident, at_8=server_tag).i32(40)
