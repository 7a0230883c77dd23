"""sc_companion: the data commands of a device on the data record: input at +8 (length +8200),
output at +8204 (capacity in, length out at +16396), IV at +16400, status at +16416, target text
at +16420 (length +16484). One table of codes per form and family."""

import struct

INPUT, INPUT_LEN, OUTPUT, OUTPUT_LEN, IV, STATUS, TARGET, TARGET_LEN = 8, 8200, 8204, 16396, 16400, 16416, 16420, 16484

# form: one-shot encrypt, decrypt; stream encrypt init, update, final; decrypt init, update, final
CHANNEL = {
    "etm": (0x612, 0x613, 0x626, 0x627, 0x628, 0x629, 0x62A, 0x62B),
    "fresh": (0x616, 0x617, 0x61A, 0x61B, 0x61C, 0x61D, 0x61E, 0x61F),
    "challenge": (0x614, 0x615, 0x620, 0x621, 0x622, 0x623, 0x624, 0x625),
}
OPERATION = {
    "etm": (0x370, 0x380, 0x390, 0x391, 0x392, 0x400, 0x401, 0x402),
    "fresh": (0x373, 0x383, 0x374, 0x375, 0x376, 0x384, 0x385, 0x386),
    "challenge": (0x450, 0x460, 0x470, 0x471, 0x472, 0x480, 0x481, 0x482),
}
HEADER = {"etm": 16, "fresh": 80, "challenge": 16}


def data(dev, code, handle, payload=b"", capacity=8192, iv=None, target=None):
    """One data command; returns (status, output, record)."""
    fields = {"at_%d" % INPUT_LEN: len(payload), "at_%d" % OUTPUT_LEN: capacity}
    if payload:
        fields["at_%d" % INPUT] = payload
    if iv is not None:
        fields["at_%d" % IV] = iv
    if target is not None:
        fields["at_%d" % TARGET] = target
        fields["at_%d" % TARGET_LEN] = len(target)
    rec = dev.cmd(code, handle, **fields)
    status = rec.i32(STATUS)
    produced = struct.unpack_from("<I", rec.data, OUTPUT_LEN)[0]
    return status, rec.get(OUTPUT, min(produced, 8192)) if status == 1 else b"", rec


def encrypt(dev, table, form, handle, plain):
    status, out, _ = data(dev, table[form][0], handle, plain)
    return status, out


def decrypt(dev, table, form, handle, msg):
    status, out, _ = data(dev, table[form][1], handle, msg)
    return status, out


def stream_encrypt(dev, table, form, handle, plain, chunk):
    """Returns (status, message)."""
    codes = table[form]
    rec = dev.cmd(codes[2], handle)
    if rec.i32(STATUS) != 1:
        return rec.i32(STATUS), b""
    msg = rec.get(OUTPUT, HEADER[form])
    while len(plain) > chunk:
        status, out, _ = data(dev, codes[3], handle, plain[:chunk])
        if status != 1:
            return status, b""
        msg, plain = msg + out, plain[chunk:]
    status, out, _ = data(dev, codes[4], handle, plain)
    return status, msg + out


def stream_decrypt(dev, table, form, handle, header, pieces, last):
    """Returns (status of the last step run, plaintext released so far)."""
    codes = table[form]
    rec = dev.cmd(codes[5], handle, **{"at_%d" % INPUT: header})
    if rec.i32(STATUS) != 1:
        return rec.i32(STATUS), b""
    plain = b""
    for piece in pieces:
        status, out, _ = data(dev, codes[6], handle, piece)
        if status != 1:
            return status, plain
        plain += out
    status, out, _ = data(dev, codes[7], handle, last)
    return status, plain + out


def channel_new_challenge(dev, handle):
    rec = dev.cmd(0x714, 0, at_8=handle, at_76=64)
    return rec.i32(80), rec.get(12, 64)


def channel_set_peer_challenge(dev, handle, challenge):
    return dev.cmd(0x713, 0, at_8=handle, at_12=challenge, at_76=64).i32(80)


def channel_set_target(dev, handle, text):
    return dev.cmd(0x715, handle, at_8=text, at_72=len(text)).i32(76)


def op_create(dev, pairing, usage, values):
    rec = dev.cmd(0x350, pairing, at_8=usage, at_12=b"".join(struct.pack("<I", w) for w in values),
                  at_524=len(values))
    return rec.i32(528)


def op_destroy(dev, handle):
    return dev.cmd(0x360, handle).i32(8)


def op_new_challenge(dev, handle, length=64):
    rec = dev.cmd(0x420, handle, at_8=length)
    return rec.i32(76), rec.get(12, length)


def op_set_peer_challenge(dev, handle, challenge):
    return dev.cmd(0x421, handle, at_8=len(challenge), at_12=challenge).i32(76)


def cbc(dev, code, handle, payload, iv=None):
    """0x610/0x611 (IV from the channel) or 0x618/0x619 (iv given); returns (status, output, IV field)."""
    status, out, rec = data(dev, code, handle, payload, iv=iv)
    return status, out, rec.get(IV, 16)
