"""sc_companion: the second-generation context commands of a device, by their record fields.
Each returns the command's result and its outputs."""


def create(dev, server, ids, idc, blob=None):
    rec = dev.cmd(0x607 if server else 0x608, at_8=ids, at_136=len(ids), at_140=idc, at_268=len(idc),
                  at_272=blob or bytes(96), at_368=1 if blob else 0)
    return rec.i32(372), rec.i32(4)


def destroy(dev, ident):
    return dev.cmd(0x609, ident).i32(8)


def client_commit(dev, ident):
    rec = dev.cmd(0x60A, ident)
    return rec.i32(76), rec.get(8, 67)


def server_hello(dev, ident, digest):
    rec = dev.cmd(0x60D, ident, at_8=digest)
    return rec.i32(208), rec.get(72, 133)


def client_respond(dev, ident, server_point, flag):
    rec = dev.cmd(0x60B, ident, at_8=server_point, at_338=bytes([flag]))
    return rec.i32(340), rec.get(141, 133), rec.get(274, 64)


def server_finish(dev, ident, client_point, client_tag, flag):
    rec = dev.cmd(0x60E, ident, at_8=client_point, at_141=client_tag, at_269=bytes([flag]))
    return rec.i32(272), rec.get(205, 64)


def client_finish(dev, ident, server_tag):
    return dev.cmd(0x60C, ident, at_8=server_tag).i32(72)


def resume_start(dev, ident):
    rec = dev.cmd(0x516, ident)
    return rec.i32(40), rec.get(8, 32)


def resume_respond(dev, ident, na):
    rec = dev.cmd(0x50D, ident, at_8=na)
    return rec.i32(136), rec.get(40, 32), rec.get(72, 64)


def resume_confirm(dev, ident, nb, client_tag):
    rec = dev.cmd(0x50E, ident, at_72=nb, at_104=client_tag)
    return rec.i32(168), rec.get(8, 64)


def resume_finish(dev, ident, server_tag):
    return dev.cmd(0x50F, ident, at_8=server_tag).i32(72)


def rekey_start(dev, ident):
    rec = dev.cmd(0x510, ident)
    return rec.i32(144), rec.get(8, 133)


def rekey_respond(dev, ident, server_point):
    rec = dev.cmd(0x511, ident, at_8=server_point)
    return rec.i32(340), rec.get(141, 133), rec.get(274, 64)


def rekey_confirm(dev, ident, client_point, client_tag):
    rec = dev.cmd(0x512, ident, at_8=client_point, at_141=client_tag)
    return rec.i32(272), rec.get(205, 64)


def rekey_finish(dev, ident, server_tag):
    return dev.cmd(0x513, ident, at_8=server_tag).i32(72)


def export_sealed(dev, ident, capacity=96):
    rec = dev.cmd(0x514, ident, at_104=capacity)
    return rec.i32(108), rec.get(8, 96)


def code(dev, ident):
    rec = dev.cmd(0x515, ident, at_72=6)
    return rec.i32(76), rec.get(8, 6)


def binding(dev, ident):
    rec = dev.cmd(0x50B, ident, at_72=32)
    return rec.i32(76), rec.get(8, 32)
