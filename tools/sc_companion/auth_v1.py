"""sc_companion: the first-generation authentication context, the companion's own side.

Either role of the handshake (P-256 agreement, 2-byte short tags and 16-byte salts of both
sides, SHA-256 and HMAC-SHA256 confirmation), resume and rekey, and the link key
PBKDF2-HMAC-SHA256(Z, Tc || Ts || IDc || IDs, 1000). Written from the protocol's formulas on
Python's hashlib/hmac and python3-cryptography; it shares no code with the application."""

import hashlib
import hmac
import os

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from auth_v2 import CLIENT, SERVER, ProtocolError, check, identity_text

POINT = 65


def sha256(*parts):
    return hashlib.sha256(b"".join(parts)).digest()


def hmac256(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def link_key(z, tc, ts, idc, ids):
    return hashlib.pbkdf2_hmac("sha256", z, tc + ts + idc + ids, 1000)


class Context:
    """One side of a first-generation context. `ts`, `tc`, `ss`, `sc` are the short tags and
    salts; the own ones are drawn, the peer's arrive with its messages."""

    def __init__(self, role, server_identity, client_identity):
        self.role = role
        self.ids = identity_text(server_identity)
        self.idc = identity_text(client_identity)
        self.new_key()
        self.z = b""
        self.link_key = bytes(32)
        self.ts = self.tc = b""
        self.ss = self.sc = b""
        self.na = self.nb = b""
        if role == SERVER:
            self.ts, self.ss = os.urandom(2), os.urandom(16)
        else:
            self.tc, self.sc = os.urandom(2), os.urandom(16)

    def new_key(self):
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.point = self.key.public_key().public_bytes(serialization.Encoding.X962,
                                                        serialization.PublicFormat.UncompressedPoint)

    def agree(self, peer_point):
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes(peer_point))
        self.z = self.key.exchange(ec.ECDH(), peer)
        assert len(self.z) == 32

    def client_confirm_tag(self):
        return hmac256(sha256(self.z, self.ss, self.ids, self.idc), self.ts, self.tc, self.ids, self.idc)

    def server_confirm_tag(self):
        return hmac256(sha256(self.z, self.sc, self.ids, self.idc), self.tc, self.ts, self.idc, self.ids)

    def derive_link_key(self):
        # After a resume the short tags are the first two bytes of the resume nonces.
        self.link_key = link_key(self.z, self.tc, self.ts, self.idc, self.ids)

    def client_resume_tag(self, key=None):
        return hmac256(key or self.link_key, self.na, self.nb, self.ids, self.idc)

    def server_resume_tag(self, key=None):
        return hmac256(key or self.link_key, self.nb, self.na, self.idc, self.ids)

    def client_rekey_tag(self):
        return hmac256(sha256(self.link_key, self.ids, self.idc), self.z, self.ids, self.idc)

    def server_rekey_tag(self):
        return hmac256(sha256(self.link_key, self.idc, self.ids), self.z, self.idc, self.ids)

    # Handshake, server side: hello gives (point, Ts) and Ss beside it.
    def server_hello(self):
        return self.point + self.ts, self.ss

    def server_finish(self, block, client_salt):
        """block: client point (65), Tc (2), client tag (32)."""
        self.tc, self.sc = bytes(block[65:67]), bytes(client_salt)
        self.agree(block[:65])
        check(block[67:99], self.client_confirm_tag(), "client confirmation tag")
        tag = self.server_confirm_tag()
        self.derive_link_key()
        return tag

    # Handshake, client side.
    def client_respond(self, block, server_salt):
        """block: server point (65), Ts (2). Returns (point, Tc, tag) and Sc beside it."""
        self.ts, self.ss = bytes(block[65:67]), bytes(server_salt)
        self.agree(block[:65])
        return self.point + self.tc + self.client_confirm_tag(), self.sc

    def client_finish(self, server_tag):
        check(server_tag, self.server_confirm_tag(), "server confirmation tag")
        self.derive_link_key()

    # Resume: the starting side's nonce is Na, the answering side's Nb, whatever the roles.
    def resume_start(self):
        self.na = os.urandom(16)
        return self.na

    def resume_respond(self, na):
        self.na, self.nb = bytes(na), os.urandom(16)
        self.ts, self.tc = self.na[:2], self.nb[:2]
        return self.nb, self.client_resume_tag()

    def resume_confirm(self, nb, client_tag):
        self.nb = bytes(nb)
        self.ts, self.tc = self.na[:2], self.nb[:2]
        check(client_tag, self.client_resume_tag(), "client resume tag")
        return self.server_resume_tag()

    def resume_finish(self, server_tag):
        check(server_tag, self.server_resume_tag(), "server resume tag")

    # Rekey: tags under the old link key, then the link key from the new Z.
    def rekey_start(self):
        self.new_key()
        return self.point

    def rekey_respond(self, point):
        self.new_key()
        self.agree(point)
        return self.point, self.client_rekey_tag()

    def rekey_confirm(self, point, client_tag):
        self.agree(point)
        check(client_tag, self.client_rekey_tag(), "client rekey tag")
        tag = self.server_rekey_tag()
        self.derive_link_key()
        return tag

    def rekey_finish(self, server_tag):
        check(server_tag, self.server_rekey_tag(), "server rekey tag")
        self.derive_link_key()


__all__ = ["Context", "ProtocolError", "SERVER", "CLIENT", "link_key", "sha256", "hmac256"]
