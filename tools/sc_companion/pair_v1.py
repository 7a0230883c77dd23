"""sc_companion: the first-generation pairing, the companion's own side.

The framed messages (version 0: types 0, 1, 2 of the handshake, 3, 4, 5 of the nonce
re-authentication, 131, 132, 133 of the re-key) in either role, over the computations of the
first-generation context (auth_v1.Context): confirmation, resume and rekey tags, the link key,
plus the comparison code SHA-256(Z || Ts || Tc || IDs || IDc), the operation key
SHA-256(LK || usage || words)[:16] and AES-128-CBC with PKCS#7 padding. Written from the
protocol's formulas; it shares no code with the application."""

import hashlib
import os
import struct

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import auth_v1
from auth_v2 import CLIENT, SERVER, ProtocolError, check, code_letters

SERVER_KEY, CLIENT_KEY, SERVER_TAG = 0, 1, 2
NONCE, NONCE_REPLY, NONCE_CONFIRM = 3, 4, 5
REKEY, REKEY_REPLY, REKEY_CONFIRM = 131, 132, 133


def frame(kind, body):
    return bytes([0, kind, 3 + len(body)]) + body


def unframe(msg, kind, length):
    msg = bytes(msg)
    if msg[:3] != bytes([0, kind, length]):
        raise ProtocolError(f"expected message {kind} of {length} bytes, got header {msg[:3].hex()}")
    return msg[3:length]


def op_key(link_key, usage, words):
    return hashlib.sha256(link_key + struct.pack("<I", usage) +
                          b"".join(struct.pack("<I", w) for w in words)).digest()[:16]


def cbc_encrypt(key, iv, plain):
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(padded) + enc.finalize()


def cbc_decrypt(key, iv, data):
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = dec.update(data) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


class Pairing(auth_v1.Context):
    """One side of a first-generation pairing. The own short tag and salt are drawn; the peer's
    arrive from its client beside the messages (`peer_params`)."""

    def peer_params(self, tag, salt):
        if self.role == SERVER:
            self.tc, self.sc = bytes(tag), bytes(salt)
        else:
            self.ts, self.ss = bytes(tag), bytes(salt)

    # The handshake.
    def server_hello(self):
        return frame(SERVER_KEY, self.point + self.ts)

    def client_respond(self, msg):
        body = unframe(msg, SERVER_KEY, 70)
        self.agree(body[:65])
        return frame(CLIENT_KEY, self.point + self.tc + self.client_confirm_tag())

    def server_finish(self, msg):
        body = unframe(msg, CLIENT_KEY, 102)
        self.agree(body[:65])
        check(body[67:99], self.client_confirm_tag(), "client confirmation tag")
        return frame(SERVER_TAG, self.server_confirm_tag())

    def client_finish(self, msg):
        check(unframe(msg, SERVER_TAG, 35), self.server_confirm_tag(), "server confirmation tag")

    def export(self):
        """What 0x090 does to the link key (the sealing is the device's own)."""
        self.derive_link_key()

    def code(self, modulus):
        return code_letters(hashlib.sha256(self.z + self.ts + self.tc + self.ids + self.idc).digest(), modulus)

    # Re-authentication; the nonces overwrite the short tags.
    def reauth_start(self, kind):
        if kind == 0:
            self.na = os.urandom(16)
            self.ts = self.na[:2]
            return frame(NONCE, self.na)
        self.new_key()
        return frame(REKEY, self.point)

    def reauth_respond(self, msg):
        msg = bytes(msg)
        if msg[1] == REKEY:
            self.new_key()
            self.agree(unframe(msg, REKEY, 68))
            return frame(REKEY_REPLY, self.point + self.client_rekey_tag())
        self.na, self.nb = unframe(msg, NONCE, 19), os.urandom(16)
        self.ts, self.tc = self.na[:2], self.nb[:2]
        return frame(NONCE_REPLY, self.nb + self.client_resume_tag())

    def reauth_confirm(self, msg):
        msg = bytes(msg)
        if msg[1] == REKEY_REPLY:
            body = unframe(msg, REKEY_REPLY, 100)
            self.agree(body[:65])
            check(body[65:97], self.client_rekey_tag(), "client rekey tag")
            return frame(REKEY_CONFIRM, self.server_rekey_tag())
        body = unframe(msg, NONCE_REPLY, 51)
        self.nb = body[:16]
        self.tc = self.nb[:2]
        check(body[16:48], self.client_resume_tag(), "client resume tag")
        return frame(NONCE_CONFIRM, self.server_resume_tag())

    def reauth_finish(self, msg):
        msg = bytes(msg)
        if msg[1] == REKEY_CONFIRM:
            check(unframe(msg, REKEY_CONFIRM, 35), self.server_rekey_tag(), "server rekey tag")
        else:
            check(unframe(msg, NONCE_CONFIRM, 35), self.server_resume_tag(), "server resume tag")


__all__ = ["Pairing", "ProtocolError", "SERVER", "CLIENT", "frame", "unframe", "op_key", "cbc_encrypt",
           "cbc_decrypt"]
