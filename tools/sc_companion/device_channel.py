"""sc_companion: the channel registry and channel handshake commands of a device, by their
record fields. A handshake message is 130 bytes: type (u16), nonce (64), tag (64)."""

import struct


def register(dev, second_generation, ident, usage, words):
    rec = dev.cmd(0x711 if second_generation else 0x710, ident, at_12=usage,
                  at_16=b"".join(struct.pack("<I", w) for w in words), at_528=len(words))
    return rec.i32(532), rec.i32(8)


def unregister(dev, handle):
    return dev.cmd(0x712, handle).i32(8)


def handshake_start(dev, ident):
    rec = dev.cmd(0x720, ident)
    return rec.i32(144), rec.i32(8), rec.get(12, 130)


def handshake_respond(dev, ident, request):
    rec = dev.cmd(0x721, ident, at_12=request)
    return rec.i32(272), rec.i32(8), rec.get(142, 130)


def handshake_finish(dev, handle, response):
    return dev.cmd(0x722, 0, at_8=handle, at_12=response).i32(144)
