"""sc_companion: the channel handshake, the companion's own side, over a second-generation
link key: the request tag HMAC-SHA512(LK, nonce), the channel key HMAC-SHA256(LK, LK || nonce)
and the reply tag HMAC-SHA512 under the channel key."""

import hashlib
import hmac
import os
import struct

from auth_v2 import ProtocolError, check

REQUEST, RESPONSE, FAILURE = 1, 2, 3


def message(kind, nonce, tag):
    return struct.pack("<H", kind) + nonce + tag


def parse(msg):
    if len(msg) != 130:
        raise ProtocolError("handshake message of %d bytes" % len(msg))
    return struct.unpack_from("<H", msg)[0], bytes(msg[2:66]), bytes(msg[66:130])


def tag(key, nonce):
    return hmac.new(key[:32], nonce, hashlib.sha512).digest()


def channel_key(link_key, nonce):
    return hmac.new(link_key, link_key + nonce, hashlib.sha256).digest()


class Initiator:
    def __init__(self, link_key):
        self.link_key = link_key
        self.nonce = os.urandom(64)
        self.key = channel_key(link_key, self.nonce)

    def request(self):
        return message(REQUEST, self.nonce, tag(self.link_key, self.nonce))

    def finish(self, response):
        _, nonce, received = parse(response)
        check(received, tag(self.key, nonce), "channel reply tag")


def respond(link_key, request):
    """Checks a request; returns the channel key and the response."""
    _, nonce, received = parse(request)
    check(received, tag(link_key, nonce), "channel request tag")
    key = channel_key(link_key, nonce)
    reply = os.urandom(64)
    return key, message(RESPONSE, reply, tag(key, reply))
