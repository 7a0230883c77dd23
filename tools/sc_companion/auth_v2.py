"""sc_companion: the second-generation authentication context, the companion's own side.

Either role of the handshake (P-521 agreement, a commitment to the client point, SHA-512 and
HMAC-SHA512 confirmation), resume, rekey, and the values both devices show: the link key, the
comparison code and the binding value. Written from the protocol's formulas on Python's
hashlib/hmac and python3-cryptography; it shares no code with the application."""

import hashlib
import hmac
import os

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

SERVER, CLIENT = 0, 1
POINT = 133
COMMIT_HEADER = bytes([2, 6, 67])


class ProtocolError(Exception):
    pass


def identity_text(identity):
    """An identity as tags and digests take it: up to its first zero byte, at most 128 bytes."""
    identity = identity[:128]
    zero = identity.find(b"\0")
    return identity if zero < 0 else identity[:zero]


def sha512(*parts):
    return hashlib.sha512(b"".join(parts)).digest()


def hmac512(key, *parts):
    # Only the first 32 bytes of a key take part.
    return hmac.new(key[:32], b"".join(parts), hashlib.sha512).digest()


def hmac256(key, *parts):
    return hmac.new(key[:32], b"".join(parts), hashlib.sha256).digest()


def code_letters(digest, modulus):
    """Six letters from a digest: its first 32 bytes modulo the comparison modulus; the
    remainder's minimal big-endian bytes, placed at the start of 8 zero bytes and read
    little-endian, are n; each letter takes n mod 52 (26..51 move up by 6 into 'a'..'z'), and
    n loses that adjusted value before the division, wrapping in 64 bits."""
    remainder = int.from_bytes(digest[:32], "big") % modulus
    raw = remainder.to_bytes((remainder.bit_length() + 7) // 8, "big")
    n = int.from_bytes(raw.ljust(8, b"\0"), "little")
    if n == 0:
        raise ProtocolError("comparison code of 0")
    letters = bytearray()
    for _ in range(6):
        d = n % 52
        if d > 25:
            d += 6
        letters.append(65 + d)
        n = ((n - d) % (1 << 64)) // 52
    return bytes(letters)


class Context:
    """One side of a second-generation context between a server and a client identity."""

    def __init__(self, role, server_identity, client_identity):
        self.role = role
        self.ids = identity_text(server_identity)
        self.idc = identity_text(client_identity)
        self.new_key()
        self.z = b""
        self.peer = b""
        self.link_key = bytes(32)
        self.commitment = b""
        self.na = self.nb = b""

    def new_key(self):
        self.key = ec.generate_private_key(ec.SECP521R1())
        self.point = self.key.public_key().public_bytes(serialization.Encoding.X962,
                                                        serialization.PublicFormat.UncompressedPoint)

    def agree(self, peer_point):
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP521R1(), peer_point)
        self.peer = bytes(peer_point)
        self.z = self.key.exchange(ec.ECDH(), peer)
        assert len(self.z) == 66

    # Which point is whose.
    def pc(self):
        return self.point if self.role == CLIENT else self.peer

    def ps(self):
        return self.point if self.role == SERVER else self.peer

    # Tags and derived values.
    def client_confirm_tag(self, salt_flag):
        # The salt (all zero in this generation) takes part under flag 1 only.
        salt = bytes(16) if salt_flag == 1 else b""
        return hmac512(sha512(self.z, salt, self.ids, self.idc), self.ids, self.idc)

    def server_confirm_tag(self):
        return hmac512(sha512(self.z, self.ids, self.idc), self.idc, self.ids)

    def derive_link_key(self):
        self.link_key = hmac256(self.z, self.z, self.pc(), self.ps(), self.ids, self.idc)

    def client_resume_tag(self, link_key=None):
        return hmac512(link_key or self.link_key, self.na, self.nb, self.ids, self.idc)

    def server_resume_tag(self, link_key=None):
        return hmac512(link_key or self.link_key, self.nb, self.na, self.idc, self.ids)

    def client_rekey_tag(self):
        return hmac512(sha512(self.link_key, self.ids, self.idc), self.z, self.ids, self.idc)

    def server_rekey_tag(self):
        return hmac512(sha512(self.link_key, self.idc, self.ids), self.z, self.idc, self.ids)

    def code(self, modulus):
        return code_letters(sha512(self.z, self.ids, self.idc), modulus)

    def binding(self):
        return hmac256(self.z, self.z, self.ps(), self.pc(), self.idc, self.ids)

    # Handshake, client side.
    def client_commit(self):
        return COMMIT_HEADER + sha512(self.point)

    def client_respond(self, server_point, salt_flag):
        self.agree(server_point)
        return self.point, self.client_confirm_tag(salt_flag)

    def client_finish(self, server_tag):
        check(server_tag, self.server_confirm_tag(), "server confirmation tag")
        self.derive_link_key()

    # Handshake, server side.
    def server_hello(self, commitment_digest):
        self.commitment = bytes(commitment_digest)
        return self.point

    def server_finish(self, client_point, client_tag, salt_flag):
        check(sha512(client_point), self.commitment, "commitment")
        self.agree(client_point)
        check(client_tag, self.client_confirm_tag(salt_flag), "client confirmation tag")
        self.derive_link_key()
        return self.server_confirm_tag()

    # Resume.
    def resume_start(self):
        self.na = os.urandom(32)
        return self.na

    def resume_respond(self, na):
        self.na, self.nb = bytes(na), os.urandom(32)
        return self.nb, self.client_resume_tag()

    def resume_confirm(self, nb, client_tag):
        self.nb = bytes(nb)
        check(client_tag, self.client_resume_tag(), "client resume tag")
        return self.server_resume_tag()

    def resume_finish(self, server_tag):
        check(server_tag, self.server_resume_tag(), "server resume tag")

    # Rekey: new points, tags under the old link key, then a new link key.
    def rekey_start(self):
        self.new_key()
        return self.point

    def rekey_respond(self, server_point):
        self.new_key()
        self.agree(server_point)
        return self.point, self.client_rekey_tag()

    def rekey_confirm(self, client_point, client_tag):
        self.agree(client_point)
        check(client_tag, self.client_rekey_tag(), "client rekey tag")
        tag = self.server_rekey_tag()
        self.derive_link_key()
        return tag

    def rekey_finish(self, server_tag):
        check(server_tag, self.server_rekey_tag(), "server rekey tag")
        self.derive_link_key()


def check(received, expected, what):
    if not hmac.compare_digest(bytes(received), expected):
        raise ProtocolError(what + " does not match")
