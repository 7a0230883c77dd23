"""sc_companion: the second-generation pairing commands of a device, by their record fields.
Each returns the command's result and its outputs."""


def create(dev, server, ids, idc, blob=None):
    """0x210/0x220: the server identity at +8 and the client identity at +136 on both devices;
    96 zero bytes at +264 mean no blob. Returns the result (id or code) and the status word."""
    rec = dev.cmd(0x210 if server else 0x220, at_8=ids, at_136=idc, at_264=blob or bytes(96))
    return rec.i32(360), rec.i32(364)


def destroy(dev, ident):
    return dev.cmd(0x230, ident).i32(8)


def client_commit(dev, ident):
    rec = dev.cmd(0x240, ident)
    return rec.i32(80), rec.get(12, 67)


def server_hello(dev, ident, commit):
    rec = dev.cmd(0x250, ident, at_8=commit)
    return rec.i32(144), rec.get(8, 136)


def client_respond(dev, ident, server_key):
    rec = dev.cmd(0x260, ident, at_8=server_key)
    return rec.i32(344), rec.get(144, 200)


def server_finish(dev, ident, client_key):
    rec = dev.cmd(0x270, ident, at_8=client_key)
    return rec.i32(276), rec.get(208, 67)


def client_finish(dev, ident, server_tag):
    return dev.cmd(0x280, ident, at_8=server_tag).i32(76)


def code(dev, ident):
    rec = dev.cmd(0x290, ident)
    return rec.i32(16), rec.get(8, 6)


def binding(dev, ident):
    rec = dev.cmd(0x291, ident)
    return rec.i32(40), rec.get(8, 32)


def export_sealed(dev, ident):
    rec = dev.cmd(0x300, ident)
    return rec.i32(104), rec.get(8, 96)


def reauth_start(dev, ident, form):
    rec = dev.cmd(0x310, ident, at_8=form)
    return rec.i32(148), rec.get(12, 136 if rec.get(13, 1) == b"\x83" else 35)


def reauth_respond(dev, ident, msg):
    """Returns the result, the form flag and the reply (99 or 200 bytes)."""
    rec = dev.cmd(0x320, ident, at_8=msg)
    flag = rec.i32(144)
    return rec.i32(348), flag, rec.get(148, 200 if rec.get(149, 1) == b"\x84" else 99)


def reauth_confirm(dev, ident, msg):
    rec = dev.cmd(0x330, ident, at_8=msg)
    return rec.i32(276), rec.get(208, 67)


def reauth_finish(dev, ident, msg):
    return dev.cmd(0x340, ident, at_8=msg).i32(76)
