"""sc_companion: the second-generation pairing, the companion's own side.

Framed messages {version 2, type, total length} || payload: the handshake with a commitment
(types 6, 0, 1, 2), the link key derived at export, and re-authentication in the nonce form
(types 3, 4, 5) and the re-key form (types 131, 132, 133). The tags and derivations are those
of the second-generation context (auth_v2.py); the client confirmation tag always takes the 16
zero bytes of salt. Each step checks the header of what it receives before it reads the
payload; a wrong header, point or tag raises ProtocolError."""

import os

import auth_v2
from auth_v2 import CLIENT, SERVER, POINT, ProtocolError, check, sha512

VERSION = 2
COMMIT, SERVER_KEY, CLIENT_KEY, SERVER_TAG = 6, 0, 1, 2
NONCE, NONCE_REPLY, NONCE_CONFIRM = 3, 4, 5
REKEY, REKEY_REPLY, REKEY_CONFIRM = 131, 132, 133
LENGTHS = {COMMIT: 67, SERVER_KEY: 136, CLIENT_KEY: 200, SERVER_TAG: 67,
           NONCE: 35, NONCE_REPLY: 99, NONCE_CONFIRM: 67, REKEY: 136, REKEY_REPLY: 200, REKEY_CONFIRM: 67}
WITH_SALT = 1


def message(kind, *payload):
    body = b"".join(payload)
    assert 3 + len(body) == LENGTHS[kind]
    return bytes([VERSION, kind, LENGTHS[kind]]) + body


def expect(msg, *kinds):
    """The message's type when its header is {2, one of kinds, that type's length}."""
    msg = bytes(msg)
    if len(msg) < 3 or msg[0] != VERSION or msg[1] not in kinds or msg[2] != LENGTHS[msg[1]] or len(msg) < msg[2]:
        raise ProtocolError(f"unexpected header {msg[:3].hex()}")
    return msg[1]


class Pairing(auth_v2.Context):
    """One side of a second-generation pairing between a server and a client identity."""

    # Handshake.
    def commit_message(self):
        return message(COMMIT, sha512(self.point))

    def server_key_message(self, commit):
        expect(commit, COMMIT)
        self.commitment = bytes(commit[3:67])
        return message(SERVER_KEY, self.point)

    def client_key_message(self, server_key):
        expect(server_key, SERVER_KEY)
        self.agree(server_key[3:136])
        return message(CLIENT_KEY, self.point, self.client_confirm_tag(WITH_SALT))

    def server_tag_message(self, client_key):
        expect(client_key, CLIENT_KEY)
        check(sha512(client_key[3:136]), self.commitment, "commitment")
        self.agree(client_key[3:136])
        check(client_key[136:200], self.client_confirm_tag(WITH_SALT), "client tag")
        return message(SERVER_TAG, self.server_confirm_tag())

    def client_finish(self, server_tag):
        expect(server_tag, SERVER_TAG)
        check(server_tag[3:67], self.server_confirm_tag(), "server tag")

    def export(self):
        """The link key HMAC-SHA256(Z[:32], Z || Pc || Ps || IDs || IDc), as the device's export
        derives it after a handshake or a re-key."""
        self.derive_link_key()

    # Re-authentication.
    def reauth_start(self, rekey):
        if rekey:
            self.new_key()
            return message(REKEY, self.point)
        self.na = os.urandom(32)
        return message(NONCE, self.na)

    def reauth_respond(self, msg):
        if expect(msg, NONCE, REKEY) == REKEY:
            self.new_key()
            self.agree(msg[3:136])
            return message(REKEY_REPLY, self.point, self.client_rekey_tag())
        self.na, self.nb = bytes(msg[3:35]), os.urandom(32)
        return message(NONCE_REPLY, self.nb, self.client_resume_tag())

    def reauth_confirm(self, msg):
        if expect(msg, NONCE_REPLY, REKEY_REPLY) == REKEY_REPLY:
            self.agree(msg[3:136])
            check(msg[136:200], self.client_rekey_tag(), "client re-key tag")
            return message(REKEY_CONFIRM, self.server_rekey_tag())
        self.nb = bytes(msg[3:35])
        check(msg[35:99], self.client_resume_tag(), "client nonce tag")
        return message(NONCE_CONFIRM, self.server_resume_tag())

    def reauth_finish(self, msg):
        if expect(msg, NONCE_CONFIRM, REKEY_CONFIRM) == REKEY_CONFIRM:
            check(msg[3:67], self.server_rekey_tag(), "server re-key tag")
        else:
            check(msg[3:67], self.server_resume_tag(), "server nonce tag")
