#!/usr/bin/python3
"""A provisioning-server peer for the tests of ORMSEAL#PROV, written independently of the
application: AES-ECB from python3-cryptography as the white-box core, with the generated
substitutions applied around it in the direction the server needs.

  prov_peer.py wb-decrypt CONTEXT IV_HEX IN OUT      undo the device's white-box encryption
  prov_peer.py wb-encrypt CONTEXT IV_HEX IN OUT      encrypt so that the device's decryption opens it
  prov_peer.py tak-blob CONTEXT IV_HEX IN OUT        a TAK blob {2, 16, IV, 6, m, ciphertext}
  prov_peer.py open-csr SERVER_KEY_PEM IN OUT        open an encrypted signing request
  prov_peer.py check-tables                          recompute every context's check vector
  prov_peer.py batch JOBS                            run one of the commands above per line of JOBS

CONTEXT is csr, keybox_current or keybox_previous; the codec and the contexts are read from the
JSON files beside this script (or $VWBC_CODEC / $VWBC_CONTEXTS).
"""
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))
CODEC = json.load(open(os.environ.get("VWBC_CODEC", os.path.join(HERE, "data/vwbc_codec.json"))))
CONTEXTS = json.load(open(os.environ.get("VWBC_CONTEXTS", os.path.join(HERE, "data/vwbc_test_contexts.json"))))


def rows(name):
    ctx = CONTEXTS[name]
    table = bytes.fromhex(ctx["table"])
    # The peer only ever undoes substitutions, so it keeps the inverse rows.
    return [inverse(table[r * 256:(r + 1) * 256]) for r in range(16)], ctx["key_text"][:16].encode("ascii")


def inverse(row):
    inv = [0] * 256
    for i, v in enumerate(row):
        inv[v] = i
    return inv


def unsubstitute(block, inverse_rows, step):
    return bytes(inverse_rows[CODEC[step + "_rows"][p]][block[p] ^ CODEC[step + "_mask"][p]] for p in range(16))


def ecb(key, encrypt):
    c = Cipher(algorithms.AES(key), modes.ECB())
    return c.encryptor() if encrypt else c.decryptor()


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def wb_decrypt(name, iv, data):
    """Inverse of the device's encryption: out-substitution undone, AES decryption, in-substitution undone."""
    table_rows, key = rows(name)
    core = ecb(key, False)
    out, chain = b"", iv
    for i in range(0, len(data), 16):
        block = data[i:i + 16]
        y = unsubstitute(block, table_rows, "enc_out")
        x = unsubstitute(core.update(y), table_rows, "enc_in")
        out += xor(x, chain)
        chain = block
    pad = out[-1]
    assert 1 <= pad <= 16 and out[-pad:] == bytes([pad]) * pad, "bad padding"
    return out[:-pad]


def wb_encrypt(name, iv, data):
    """What the device's decryption inverts: the decryption side's substitutions undone around AES encryption."""
    table_rows, key = rows(name)
    core = ecb(key, True)
    pad = 16 - len(data) % 16
    data += bytes([pad]) * pad
    out, chain = b"", iv
    for i in range(0, len(data), 16):
        m = xor(data[i:i + 16], chain)
        y = unsubstitute(m, table_rows, "dec_out")
        c = unsubstitute(core.update(y), table_rows, "dec_in")
        out += c
        chain = c
    return out


def tlv_entries(data):
    assert data[0] == 0xFE
    total = struct.unpack_from("<H", data, 1)[0]
    entries, o = [], 3
    while o < 3 + total:
        tag, n = data[o], struct.unpack_from("<H", data, o + 1)[0]
        entries.append((tag, data[o + 3:o + 3 + n]))
        o += 3 + n
    assert o == 3 + total
    return entries


def open_csr(key_pem, data):
    entries = tlv_entries(data)
    assert [t for t, _ in entries] == [26, 15, 24, 23], entries
    ciphertext, wrapped, aad, tag = (v for _, v in entries)
    assert len(wrapped) == 256 and len(aad) == 16 and len(tag) == 16
    assert len(data) == len(ciphertext) + 303
    server = serialization.load_pem_private_key(open(key_pem, "rb").read(), password=None)
    block = tlv_entries(server.decrypt(wrapped, padding.PKCS1v15()))
    assert [t for t, _ in block] == [15, 22], block
    iv = block[1][1]
    assert len(iv) == 16 and len(block[0][1]) == 48
    key = wb_decrypt("csr", iv, block[0][1])
    assert len(key) == 32
    return AESGCM(key).decrypt(iv[:12], ciphertext + tag, aad)


def main(argv):
    cmd = argv[1]
    if cmd == "batch":
        for line in open(argv[2]):
            if line.strip():
                main(["prov_peer.py"] + line.split())
        return
    if cmd == "check-tables":
        for name in ("csr", "keybox_current", "keybox_previous"):
            table = bytes.fromhex(CONTEXTS[name]["table"])
            assert check_vector(table).hex() == CONTEXTS[name]["check"].lower(), name
            for r in range(16):
                assert sorted(table[r * 256:(r + 1) * 256]) == list(range(256)), (name, r)
        print("check vectors reproduced")
        return
    if cmd == "open-csr":
        result = open_csr(argv[2], open(argv[3], "rb").read())
        open(argv[4], "wb").write(result)
        return
    name, iv = argv[2], bytes.fromhex(argv[3])
    data = open(argv[4], "rb").read()
    if cmd == "wb-decrypt":
        result = wb_decrypt(name, iv, data)
    elif cmd == "wb-encrypt":
        result = wb_encrypt(name, iv, data)
    elif cmd == "tak-blob":
        c = wb_encrypt(name, iv, data)
        result = bytes([2]) + struct.pack("<H", 16) + iv + bytes([6]) + struct.pack("<H", len(c)) + c
    else:
        raise SystemExit("unknown command " + cmd)
    open(argv[5], "wb").write(result)


def check_vector(table):
    """The table check, written here from its description rather than taken from the generator."""
    s = bytearray(range(256))
    for r in range(16):
        key, j = table[r * 256:(r + 1) * 256], 0
        for i in range(256):
            j = (j + s[i] + key[i]) % 256
            s[i], s[j] = s[j], s[i]
    return bytes(
        s[i] ^ s[i + 16] ^ s[i + 32] ^ s[i + 48] ^ s[i + 64] ^ s[i + 80] ^ s[i + 96] ^ s[i + 112] ^ s[i + 128]
        ^ s[i + 144] ^ s[i + 160] ^ s[i + 176] ^ s[i + 192] ^ s[i + 208] ^ s[i + 224] ^ s[i + 240]
        for i in range(16))


if __name__ == "__main__":
    main(sys.argv)
