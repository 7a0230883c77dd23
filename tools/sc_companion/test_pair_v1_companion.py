"""The companion against one device in each role, first-generation pairings: every message of
the framed handshake byte for byte, both confirmation tags and the link key
PBKDF2-HMAC-SHA256(Z, Tc || Ts || IDc || IDs, 1000) recomputed here and proven by nonce
re-authentication tags, the comparison code, both re-authentication forms, operation keys and
their CBC data commands against the openssl command line, and the padding refusals."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import device
import device_pair_v1 as dp
import pair_v1
import relay

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"


def raw_cbc(key, iv, blocks):
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(blocks) + enc.finalize()


class PairingAgainstDevice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="sc-companion-p1-")
        cls.dev = device.Device("dev", ARGS.tee_host, ARGS.ta_dir, ARGS.pipe, cls.workdir, bytes(32 * [6]))

    @classmethod
    def tearDownClass(cls):
        cls.dev.close()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def device_server(self, ss_for_companion=None):
        """The device is the server, the companion the client. Returns the pairing id, the
        companion's side and the result of 0x060."""
        dev = self.dev
        pid, status = dp.create(dev, True, IDS, IDC)
        self.assertGreater(pid, 0)
        self.assertEqual(status, 1)
        peer = pair_v1.Pairing(pair_v1.CLIENT, IDS, IDC)
        ts, ss = os.urandom(2), os.urandom(16)
        self.assertEqual(dp.set_params(dev, 0x810, pid, ts, ss), 1)
        r, hello = dp.server_hello(dev, pid)
        self.assertEqual(r, 1)
        self.assertEqual(hello[:3], bytes([0, 0, 70]))
        self.assertEqual(hello[68:70], ts)
        peer.peer_params(hello[68:70], ss_for_companion or ss)
        reply = peer.client_respond(hello)
        self.assertEqual(dp.set_params(dev, 0x820, pid, reply[68:70], peer.sc), 1)
        r, tag = dp.server_finish(dev, pid, reply)
        if r == 1:
            self.assertEqual(tag, pair_v1.frame(2, peer.server_confirm_tag()))
            peer.client_finish(tag)
        return pid, peer, r

    def device_client(self):
        dev = self.dev
        pid, status = dp.create(dev, False, IDS, IDC)
        self.assertGreater(pid, 0)
        peer = pair_v1.Pairing(pair_v1.SERVER, IDS, IDC)
        hello = peer.server_hello()
        tc, sc = os.urandom(2), os.urandom(16)
        self.assertEqual(dp.set_params(dev, 0x830, pid, hello[68:70], peer.ss), 1)
        self.assertEqual(dp.set_params(dev, 0x840, pid, tc, sc), 1)
        r, reply = dp.client_respond(dev, pid, hello)
        self.assertEqual(r, 1)
        peer.peer_params(reply[68:70], sc)
        tag = peer.server_finish(reply)  # checks the device's client tag
        self.assertEqual(reply, pair_v1.frame(1, reply[3:68] + tc + peer.client_confirm_tag()))
        self.assertEqual(dp.client_finish(dev, pid, tag), 1)
        return pid, peer

    def nonce_reauth(self, pid, peer, device_is_server):
        """Proves that both sides hold the same link key: each checks the other's tags."""
        dev = self.dev
        if device_is_server:
            r, msg = dp.reauth_start(dev, pid, 0)
            self.assertEqual(r, 1)
            reply = peer.reauth_respond(msg)
            r, confirmation = dp.reauth_confirm(dev, pid, reply)
            self.assertEqual(r, 1)
            peer.reauth_finish(confirmation)
        else:
            r, flag, reply = dp.reauth_respond(dev, pid, peer.reauth_start(0))
            self.assertEqual((r, flag), (1, 0))
            self.assertEqual(dp.reauth_finish(dev, pid, peer.reauth_confirm(reply)), 1)

    def rekey(self, pid, peer, device_is_server, kind):
        dev = self.dev
        if device_is_server:
            r, msg = dp.reauth_start(dev, pid, kind)
            self.assertEqual((r, msg[:3]), (1, bytes([0, 131, 68])))
            r, confirmation = dp.reauth_confirm(dev, pid, peer.reauth_respond(msg))
            self.assertEqual(r, 1)
            peer.reauth_finish(confirmation)
        else:
            r, flag, reply = dp.reauth_respond(dev, pid, peer.reauth_start(kind))
            self.assertEqual((r, flag), (1, 1))
            self.assertEqual(dp.reauth_finish(dev, pid, peer.reauth_confirm(reply)), 1)
        r, _ = dp.export_sealed(dev, pid)
        self.assertEqual(r, 1)
        peer.export()

    def test_each_role(self):
        for device_is_server, kind in ((True, 1), (False, 7)):
            with self.subTest(device_server=device_is_server):
                if device_is_server:
                    pid, peer, r = self.device_server()
                    self.assertEqual(r, 1)
                else:
                    pid, peer = self.device_client()
                self.assertEqual(dp.code(self.dev, pid), (1, peer.code(ARGS.modulus)))
                r, blob = dp.export_sealed(self.dev, pid)
                self.assertEqual(r, 1)
                peer.export()
                self.assertEqual(peer.link_key, hashlib.pbkdf2_hmac("sha256", peer.z, peer.tc + peer.ts + IDC + IDS,
                                                                     1000))
                self.nonce_reauth(pid, peer, device_is_server)
                # The nonces are the short tags now: the code changes, on both sides alike.
                r, code = dp.code(self.dev, pid)
                self.assertEqual((r, code), (1, peer.code(ARGS.modulus)))
                old_key = peer.link_key
                self.rekey(pid, peer, device_is_server, kind)
                self.assertNotEqual(peer.link_key, old_key)
                self.nonce_reauth(pid, peer, device_is_server)
                self.assertEqual(dp.destroy(self.dev, pid), 1)

    def test_salt_that_differs_fails_server_finish(self):
        pid, peer, r = self.device_server(ss_for_companion=os.urandom(16))
        self.assertEqual(r, -6)

    def test_operations_and_cbc(self):
        dev = self.dev
        pid, peer, r = self.device_server()
        self.assertEqual(dp.export_sealed(dev, pid)[0], 1)
        peer.export()
        usage, words = 0x1234, [5, 0xFFFFFFFF, 7]
        handle = dp.op_create(dev, pid, usage, words)
        self.assertGreater(handle, 0)
        key = pair_v1.op_key(peer.link_key, usage, words)
        iv = os.urandom(16)
        for n, status, out_len in ((15, 1, 16), (16, 1, 32), (8191, 1, 8192), (8192, 0, None)):
            with self.subTest(n=n):
                plain = os.urandom(n)
                r, out, chain = dp.data(dev, 0x165, handle, plain, iv)
                self.assertEqual(r, status)
                if status != 1:
                    continue
                self.assertEqual(len(out), out_len)
                tool = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()],
                                      input=plain, capture_output=True, check=True).stdout
                self.assertEqual(out, tool)
                self.assertEqual(chain, out[-16:])
                self.assertEqual(pair_v1.cbc_decrypt(key, iv, out), plain)
                r, back, _ = dp.data(dev, 0x175, handle, pair_v1.cbc_encrypt(key, iv, plain), iv)
                self.assertEqual((r, back), (1, plain))
        # Padding that is not valid PKCS#7: -211, nothing of the plaintext returned.
        for tail, status in ((b"\x01", 1), (b"\x00", -211), (b"\x11", -211), (b"\x03\x02\x03", -211),
                             (b"\x02\x02", 1)):
            block = b"\xee" * (16 - len(tail)) + tail
            r, out, _ = dp.data(dev, 0x175, handle, raw_cbc(key, iv, block), iv)
            self.assertEqual(r, status, tail.hex())
        self.assertEqual(dp.data(dev, 0x175, handle, os.urandom(17), iv)[0], 0)
        # The operation keeps its key after its pairing is gone.
        plain = b"outlives its pairing"
        before = dp.data(dev, 0x165, handle, plain, iv)[1]
        self.assertEqual(dp.destroy(dev, pid), 1)
        self.assertEqual(dp.data(dev, 0x165, handle, plain, iv)[1], before)
        self.assertEqual(dp.op_destroy(dev, handle), 1)
        self.assertEqual(dp.op_destroy(dev, handle), -18)


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments()
    unittest.main(argv=ARGV)
