"""sc_companion: the companion's own side of the data protection on channels and pairing
operations: the three message forms, whole or cut as streams, and the keys they use.

    encrypt-then-MAC   IV (16) || ct (n) || counter (u32 LE) || HMAC-SHA512 (64)   n + 84
    GCM, fresh block   IV (16) || block (64) || ct (n) || tag (16)                 n + 96
    GCM, challenge     IV (16) || ct (n) || tag (16)                               n + 32

GCM takes the 16-byte IV as its nonce (J0 from GHASH, as the GCM standard does for IVs that are
not 12 bytes). The encrypt-then-MAC ciphertext is that GCM ciphertext without its tag, so AES in
counter mode from inc32(J0) opens it: encrypting it again with the same key and IV gives the
plaintext back. Its MAC is HMAC-SHA512 under the 32-byte key over IV || ct || counter."""

import hashlib
import hmac
import os
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from auth_v2 import ProtocolError, check

MARKER = b"4WrAp@"
ETM, FRESH, CHALLENGE = "etm", "fresh", "challenge"


def key32(key):
    """A first-kind channel's 16-byte key serves as a 32-byte key whose last 16 bytes are zero."""
    return key + bytes(32 - len(key))


def words(usage, values):
    return struct.pack("<I", usage) + b"".join(struct.pack("<I", w) for w in values)


def channel_key_hash(link_key, usage, values):
    """First-kind channels (registered on a first-generation context): SHA-256(LK || input), 16 bytes."""
    return hashlib.sha256(link_key + words(usage, values)).digest()[:16]


def channel_key_hmac(link_key, usage, values):
    """Second-kind channels and second-generation operations: HMAC-SHA256(LK, LK || input)."""
    return hmac.new(link_key, link_key + words(usage, values), hashlib.sha256).digest()


def _ctr_from_gcm(key, iv, data):
    return AESGCM(key32(key)).encrypt(iv, data, None)[:len(data)]


def etm_seal(key, counter, plain, iv=None):
    iv = iv or os.urandom(16)
    body = iv + _ctr_from_gcm(key, iv, plain) + struct.pack("<I", counter)
    return body + hmac.new(key32(key), body, hashlib.sha512).digest()


def etm_open(key, msg):
    """Returns (counter, plaintext); raises when the MAC differs."""
    if len(msg) < 84:
        raise ProtocolError("encrypt-then-MAC message of %d bytes" % len(msg))
    body, mac = msg[:-64], msg[-64:]
    check(mac, hmac.new(key32(key), body, hashlib.sha512).digest(), "encrypt-then-MAC tag")
    return struct.unpack_from("<I", body, len(body) - 4)[0], _ctr_from_gcm(key, msg[:16], body[16:-4])


def fresh_seal(key, plain, iv=None, block=None):
    iv, block = iv or os.urandom(16), block or os.urandom(64)
    return iv + block + AESGCM(key32(key)).encrypt(iv, plain, block)


def fresh_open(key, msg):
    """Returns (block, plaintext)."""
    return msg[16:80], AESGCM(key32(key)).decrypt(msg[:16], msg[80:], msg[16:80])


def challenge_seal(key, challenge, plain, iv=None):
    iv = iv or os.urandom(16)
    return iv + AESGCM(key32(key)).encrypt(iv, plain, challenge or None)


def challenge_open(key, challenge, msg):
    return AESGCM(key32(key)).decrypt(msg[:16], msg[16:], challenge or None)


HEADER = {ETM: 16, FRESH: 80, CHALLENGE: 16}
TRAILER = {ETM: 68, FRESH: 16, CHALLENGE: 16}


def cut(form, msg, chunk):
    """A message as a decrypting stream takes it: the header, ciphertext chunks, and a last piece
    with the trailer and at least one ciphertext byte."""
    header, rest = msg[:HEADER[form]], msg[HEADER[form]:]
    pieces = []
    while len(rest) > chunk + TRAILER[form]:
        pieces.append(rest[:chunk])
        rest = rest[chunk:]
    return header, pieces, rest
