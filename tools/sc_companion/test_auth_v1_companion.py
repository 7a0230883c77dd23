"""The companion against one device in each role: the first-generation handshake with short
tags and salts carried beside the blocks, both confirmation tags and the link key
PBKDF2-HMAC-SHA256(Z, Tc || Ts || IDc || IDs, 1000) recomputed here and proven by resume tags,
refusals that keep the handshake where it was, rekey, export and restore."""

import os
import shutil
import tempfile
import unittest

import auth_v1
import device
import device_auth_v1 as d1
import device_auth_v2 as dv
import relay

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"


class FirstGenerationAgainstDevice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="sc-companion-v1-")
        cls.dev = device.Device("dev", ARGS.tee_host, ARGS.ta_dir, ARGS.pipe, cls.workdir, bytes(32 * [5]))

    @classmethod
    def tearDownClass(cls):
        cls.dev.close()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def device_server(self):
        dev = self.dev
        r, sid = d1.create(dev, True, IDS, IDC)
        self.assertEqual(r, 1)
        peer = auth_v1.Context(auth_v1.CLIENT, IDS, IDC)
        ts, ss = os.urandom(2), os.urandom(16)
        r, block = d1.server_hello(dev, sid, ts, ss)
        self.assertEqual((r, block[65:]), (1, ts))
        reply, sc = peer.client_respond(block, ss)
        r, server_tag = d1.server_finish(dev, sid, reply, sc)
        self.assertEqual(r, 1)
        peer.client_finish(server_tag)  # raises when the device's tag differs
        return sid, peer

    def device_client(self):
        dev = self.dev
        r, cid = d1.create(dev, False, IDS, IDC)
        self.assertEqual(r, 1)
        peer = auth_v1.Context(auth_v1.SERVER, IDS, IDC)
        block, ss = peer.server_hello()
        tc, sc = os.urandom(2), os.urandom(16)
        r, reply = d1.client_respond(dev, cid, block, tc, sc, ss)
        self.assertEqual((r, reply[65:67]), (1, tc))
        server_tag = peer.server_finish(reply, sc)  # checks the client tag
        self.assertEqual(d1.client_finish(dev, cid, server_tag), 1)
        return cid, peer

    def resume(self, ident, peer, device_starts, key=None):
        dev = self.dev
        if device_starts:
            r, na = d1.resume_start(dev, ident)
            self.assertEqual(r, 1)
            peer.na, peer.nb = na, os.urandom(16)
            peer.ts, peer.tc = peer.na[:2], peer.nb[:2]
            r, server_tag = d1.resume_confirm(dev, ident, peer.nb, peer.client_resume_tag(key))
            if r == 1:
                peer.resume_finish(server_tag)
            return r
        na = peer.resume_start()
        r, nb, tag = d1.resume_respond(dev, ident, na)
        self.assertEqual(r, 1)
        peer.nb = nb
        peer.ts, peer.tc = na[:2], nb[:2]
        if key is None:
            peer.resume_confirm(nb, tag)
        return d1.resume_finish(dev, ident, peer.server_resume_tag(key))

    def rekey(self, ident, peer, device_starts):
        dev = self.dev
        if device_starts:
            r, point = d1.rekey_start(dev, ident)
            self.assertEqual(r, 1)
            mine, tag = peer.rekey_respond(point)
            r, server_tag = d1.rekey_confirm(dev, ident, mine, tag)
            self.assertEqual(r, 1)
            peer.rekey_finish(server_tag)
        else:
            point = peer.rekey_start()
            r, theirs, tag = d1.rekey_respond(dev, ident, point)
            self.assertEqual(r, 1)
            self.assertEqual(d1.rekey_finish(dev, ident, peer.rekey_confirm(theirs, tag)), 1)

    def test_each_role(self):
        for device_is_server in (True, False):
            with self.subTest(device_server=device_is_server):
                ident, peer = self.device_server() if device_is_server else self.device_client()
                self.assertEqual(peer.link_key,
                                 auth_v1.link_key(peer.z, peer.tc, peer.ts, peer.idc, peer.ids))
                # The device's link key is the companion's: its resume tags prove it.
                self.assertEqual(self.resume(ident, peer, True), 1)
                self.assertEqual(self.resume(ident, peer, False), 1)
                old_key = peer.link_key
                self.rekey(ident, peer, device_is_server)
                self.assertNotEqual(peer.link_key, old_key)
                self.assertEqual(self.resume(ident, peer, True), 1)
                self.assertEqual(self.resume(ident, peer, False, old_key), -6)
                self.assertEqual(d1.destroy(self.dev, ident), 1)
                self.assertEqual(d1.destroy(self.dev, ident), -17)

    def test_disagreement_gives_tag_mismatch_and_keeps_state(self):
        dev = self.dev
        for what in ("client salt", "client short tag", "server salt seen by the client"):
            with self.subTest(what=what):
                r, sid = d1.create(dev, True, IDS, IDC)
                peer = auth_v1.Context(auth_v1.CLIENT, IDS, IDC)
                ts, ss = os.urandom(2), os.urandom(16)
                r, block = d1.server_hello(dev, sid, ts, ss)
                given_ss = bytes(16) if what == "server salt seen by the client" else ss
                reply, sc = peer.client_respond(block, given_ss)
                bad_reply, bad_sc = reply, sc
                if what == "client short tag":
                    bad_reply = reply[:65] + bytes([reply[65] ^ 1]) + reply[66:]
                if what == "client salt":
                    bad_sc = bytes(16)
                if what == "client salt":
                    # The client salt enters only the server's tag: the device finishes and the
                    # companion refuses its tag.
                    r, server_tag = d1.server_finish(dev, sid, bad_reply, bad_sc)
                    self.assertEqual(r, 1)
                    with self.assertRaises(auth_v1.ProtocolError):
                        peer.client_finish(server_tag)
                    continue
                self.assertEqual(d1.server_finish(dev, sid, bad_reply, bad_sc)[0], -6)
                if what == "client short tag":
                    # Still in state 2: the right values finish.
                    r, server_tag = d1.server_finish(dev, sid, reply, sc)
                    self.assertEqual(r, 1)
                    peer.client_finish(server_tag)

    def test_export_and_restore(self):
        dev = self.dev
        sid, peer = self.device_server()
        r, blob, length = d1.export_sealed(dev, sid, 80)
        self.assertEqual((r, length), (1, 80))
        self.assertEqual(d1.export_sealed(dev, sid, 79)[0], -21)
        r, fresh = d1.create(dev, True, IDS, IDC)
        self.assertEqual(d1.export_sealed(dev, fresh, 80)[0], -117)
        # From its own 80-byte blob: established, same link key (resume), no server hello.
        r, restored = d1.create(dev, True, IDS, IDC, blob)
        self.assertEqual(r, 1)
        self.assertEqual(self.resume(restored, peer, True), 1)
        self.assertEqual(d1.server_hello(dev, restored, b"ab", bytes(16))[0], 0)
        # From the 96-byte export of a second-generation context under the same own identity.
        r, s2 = dv.create(dev, True, IDS, IDC)
        r, c2 = dv.create(dev, False, IDS, IDC)
        self.assertEqual(relay.handshake_v2(dev, s2, dev, c2), (1, 1))
        r, blob96 = dv.export_sealed(dev, s2, 96)
        self.assertEqual(r, 1)
        r, from96 = d1.create(dev, True, IDS, IDC, blob96)
        self.assertEqual(r, 1)
        self.assertEqual(d1.export_sealed(dev, from96, 80)[0], 1)
        # Under the other identity it does not open.
        r, ident = d1.create(dev, False, IDS, IDC, blob)
        self.assertNotEqual(r, 1)
        self.assertEqual(ident, 0)


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments()
    unittest.main(argv=ARGV)
