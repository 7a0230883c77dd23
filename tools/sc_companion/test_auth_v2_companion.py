"""The companion against one device, in each role and with each salt flag: the handshake, the
link key proven by resume tags, the comparison code and the binding value recomputed here,
and a rekey after which the old link key no longer resumes."""

import tempfile
import shutil
import unittest

import auth_v2
import device
import device_auth_v2 as dv
import relay

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"


class CompanionAgainstDevice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="sc-companion-")
        cls.dev = device.Device("dev", ARGS.tee_host, ARGS.ta_dir, ARGS.pipe, cls.workdir, bytes(32 * [7]))

    @classmethod
    def tearDownClass(cls):
        cls.dev.close()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def handshake_device_server(self, flag, device_ids=IDS):
        dev = self.dev
        r, sid = dv.create(dev, True, device_ids, IDC)
        self.assertEqual(r, 1)
        peer = auth_v2.Context(auth_v2.CLIENT, IDS, IDC)
        commit = peer.client_commit()
        r, ps = dv.server_hello(dev, sid, commit[3:])
        self.assertEqual(r, 1)
        pc, tag = peer.client_respond(ps, flag)
        r, server_tag = dv.server_finish(dev, sid, pc, tag, flag)
        self.assertEqual(r, 1)
        peer.client_finish(server_tag)  # raises when the device's tag differs
        return sid, peer

    def handshake_device_client(self, flag):
        dev = self.dev
        r, cid = dv.create(dev, False, IDS, IDC)
        self.assertEqual(r, 1)
        peer = auth_v2.Context(auth_v2.SERVER, IDS, IDC)
        r, commit = dv.client_commit(dev, cid)
        self.assertEqual(r, 1)
        self.assertEqual(commit[:3], auth_v2.COMMIT_HEADER)
        ps = peer.server_hello(commit[3:])
        r, pc, tag = dv.client_respond(dev, cid, ps, flag)
        self.assertEqual(r, 1)
        self.assertEqual(auth_v2.sha512(pc), commit[3:])  # the point it committed to
        server_tag = peer.server_finish(pc, tag, flag)  # checks the client tag
        self.assertEqual(dv.client_finish(dev, cid, server_tag), 1)
        return cid, peer

    # Resume with the device in its role; the companion's tags use `link_key` (default: its own).
    def resume(self, ident, peer, device_server, link_key=None):
        dev = self.dev
        if device_server:
            r, na = dv.resume_start(dev, ident)
            self.assertEqual(r, 1)
            peer.na, peer.nb = na, bytes(32 * [9])
            r, server_tag = dv.resume_confirm(dev, ident, peer.nb, peer.client_resume_tag(link_key))
            if r == 1:
                peer.resume_finish(server_tag)
            return r
        na = peer.resume_start()
        r, nb, tag = dv.resume_respond(dev, ident, na)
        self.assertEqual(r, 1)
        peer.nb = nb
        if link_key is None:
            peer.resume_confirm(nb, tag)
        return dv.resume_finish(dev, ident, peer.server_resume_tag(link_key))

    def rekey(self, ident, peer, device_server):
        dev = self.dev
        if device_server:
            r, ps = dv.rekey_start(dev, ident)
            self.assertEqual(r, 1)
            pc, tag = peer.rekey_respond(ps)
            r, server_tag = dv.rekey_confirm(dev, ident, pc, tag)
            self.assertEqual(r, 1)
            peer.rekey_finish(server_tag)
        else:
            ps = peer.rekey_start()
            r, pc, tag = dv.rekey_respond(dev, ident, ps)
            self.assertEqual(r, 1)
            self.assertEqual(dv.rekey_finish(dev, ident, peer.rekey_confirm(pc, tag)), 1)

    def test_each_role_and_salt_flag(self):
        for device_server in (True, False):
            for flag in (0, 1):
                with self.subTest(device_server=device_server, flag=flag):
                    if device_server:
                        ident, peer = self.handshake_device_server(flag)
                    else:
                        ident, peer = self.handshake_device_client(flag)
                    # The link key HMAC-SHA256(Z[:32], Z || Pc || Ps || IDs || IDc), proven.
                    self.assertEqual(self.resume(ident, peer, device_server), 1)
                    self.assertEqual(dv.code(self.dev, ident), (1, peer.code(ARGS.modulus)))
                    self.assertEqual(dv.binding(self.dev, ident), (1, peer.binding()))
                    old_key = peer.link_key
                    self.rekey(ident, peer, device_server)
                    self.assertNotEqual(peer.link_key, old_key)
                    self.assertEqual(self.resume(ident, peer, device_server), 1)
                    self.assertEqual(self.resume(ident, peer, device_server, old_key), -60)
                    self.assertEqual(dv.code(self.dev, ident), (1, peer.code(ARGS.modulus)))
                    self.assertEqual(dv.destroy(self.dev, ident), 1)

    def test_identity_ends_at_its_first_zero_byte(self):
        # The device's server identity field holds more after a zero byte; only the text before
        # it enters tags, the link key, the code and the binding.
        sid, peer = self.handshake_device_server(0, IDS + b"\0trailing")
        self.assertEqual(self.resume(sid, peer, True), 1)
        self.assertEqual(dv.code(self.dev, sid), (1, peer.code(ARGS.modulus)))
        self.assertEqual(dv.binding(self.dev, sid), (1, peer.binding()))

    def test_device_refuses_bad_peer_messages(self):
        # A client point that is not the committed one, and a wrong client tag.
        r, sid = dv.create(self.dev, True, IDS, IDC)
        peer = auth_v2.Context(auth_v2.CLIENT, IDS, IDC)
        other = auth_v2.Context(auth_v2.CLIENT, IDS, IDC)
        r, ps = dv.server_hello(self.dev, sid, peer.client_commit()[3:])
        pc, tag = other.client_respond(ps, 0)
        self.assertEqual(dv.server_finish(self.dev, sid, pc, tag, 0)[0], -22)
        pc, tag = peer.client_respond(ps, 0)
        self.assertEqual(dv.server_finish(self.dev, sid, pc, tag, 1)[0], -6)
        self.assertEqual(dv.server_finish(self.dev, sid, pc, bytes(64), 0)[0], -6)
        # A server point that is not on the curve.
        r, cid = dv.create(self.dev, False, IDS, IDC)
        self.assertEqual(dv.client_respond(self.dev, cid, b"\x04" + bytes(132), 0)[0], -4)


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments()
    unittest.main(argv=ARGV)
