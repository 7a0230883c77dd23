"""The companion against one device, second-generation pairings, in each role: every message
byte for byte (headers, lengths, points, the commitment, both tags), the binding and the code
recomputed here, the link key proven by nonce re-authentication tags computed here, the re-key
form and the new link key the export derives, wrong tags, and pairings restored from blobs.

The device's state is seen through its commands: 0x300 succeeds only in state 3 and turns it
into 4; re-authentication starts only in state 4; a step that failed can be run again."""

import shutil
import tempfile
import unittest

import device
import device_pair_v2 as dp
import pair_v2
import relay
from pair_v2 import CLIENT, SERVER, message

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"


class PairingAgainstDevice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="sc-pair-v2-")
        cls.dev = device.Device("dev", ARGS.tee_host, ARGS.ta_dir, ARGS.pipe, cls.workdir, bytes(32 * [5]))

    @classmethod
    def tearDownClass(cls):
        cls.dev.close()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def create(self, server, blob=None):
        r, status = dp.create(self.dev, server, IDS, IDC, blob)
        self.assertGreaterEqual(r, 1)
        self.assertEqual(status, 1)
        return r

    def export(self, ident, peer):
        """The device's export (state 3 to 4) and the companion's link key beside it."""
        r, blob = dp.export_sealed(self.dev, ident)
        self.assertEqual(r, 1)
        peer.export()
        self.assertEqual(dp.export_sealed(self.dev, ident)[0], -500, "established: no second export")
        return blob

    def pair_device_server(self):
        sid = self.create(True)
        peer = pair_v2.Pairing(CLIENT, IDS, IDC)
        commit = peer.commit_message()
        self.assertEqual(commit[:3], bytes([2, 6, 67]))
        r, server_key = dp.server_hello(self.dev, sid, commit)
        self.assertEqual(r, 1)
        self.assertEqual(server_key[:3], bytes([2, 0, 136]))
        client_key = peer.client_key_message(server_key)  # agrees: the device's point is on the curve
        r, server_tag = dp.server_finish(self.dev, sid, client_key)
        self.assertEqual(r, 1)
        self.assertEqual(server_tag, message(pair_v2.SERVER_TAG, peer.server_confirm_tag()))
        peer.client_finish(server_tag)
        return sid, peer

    def pair_device_client(self):
        cid = self.create(False)
        peer = pair_v2.Pairing(SERVER, IDS, IDC)
        r, commit = dp.client_commit(self.dev, cid)
        self.assertEqual(r, 1)
        self.assertEqual(dp.client_commit(self.dev, cid), (1, commit), "repeatable, same key")
        server_key = peer.server_key_message(commit)
        r, client_key = dp.client_respond(self.dev, cid, server_key)
        self.assertEqual(r, 1)
        self.assertEqual(commit, message(pair_v2.COMMIT, pair_v2.sha512(client_key[3:136])))
        server_tag = peer.server_tag_message(client_key)  # checks the commitment and the client tag
        self.assertEqual(client_key, message(pair_v2.CLIENT_KEY, peer.peer, peer.client_confirm_tag(pair_v2.WITH_SALT)))
        self.assertEqual(dp.client_finish(self.dev, cid, server_tag), 1)
        return cid, peer

    def pair(self, device_server):
        return self.pair_device_server() if device_server else self.pair_device_client()

    def reauth(self, ident, peer, device_server, rekey, forge=False):
        """One re-authentication with the device in its role. With forge, the device first gets
        the companion's message with its tag's last byte flipped and must refuse it with -6;
        the genuine message follows. Returns the device's results."""
        def forged(msg):
            return msg[:-1] + bytes([msg[-1] ^ 1])

        if device_server:
            r_start, msg = dp.reauth_start(self.dev, ident, 9 if rekey else 0)
            self.assertEqual(r_start, 1)
            self.assertEqual(msg[:3], bytes([2, 131, 136]) if rekey else bytes([2, 3, 35]))
            reply = peer.reauth_respond(msg)
            if forge:
                self.assertEqual(dp.reauth_confirm(self.dev, ident, forged(reply))[0], -6)
            r_confirm, confirm = dp.reauth_confirm(self.dev, ident, reply)
            if r_confirm == 1:
                expected = peer.server_rekey_tag() if rekey else peer.server_resume_tag()
                kind = pair_v2.REKEY_CONFIRM if rekey else pair_v2.NONCE_CONFIRM
                self.assertEqual(confirm, message(kind, expected))
                peer.reauth_finish(confirm)
            return r_start, r_confirm
        msg = peer.reauth_start(rekey)
        r_respond, flag, reply = dp.reauth_respond(self.dev, ident, msg)
        self.assertEqual(r_respond, 1)
        self.assertEqual(flag, 1 if rekey else 0)
        confirm = peer.reauth_confirm(reply)  # checks the device's tag
        if rekey:
            self.assertEqual(reply, message(pair_v2.REKEY_REPLY, reply[3:136], peer.client_rekey_tag()))
        else:
            self.assertEqual(reply, message(pair_v2.NONCE_REPLY, reply[3:35], peer.client_resume_tag()))
        if forge:
            self.assertEqual(dp.reauth_finish(self.dev, ident, forged(confirm)), -6)
        return r_respond, dp.reauth_finish(self.dev, ident, confirm)

    def test_handshake_code_binding_and_link_key_each_role(self):
        for device_server in (True, False):
            with self.subTest(device_server=device_server):
                ident, peer = self.pair(device_server)
                self.assertEqual(dp.code(self.dev, ident), (1, peer.code(ARGS.modulus)))
                self.assertEqual(dp.binding(self.dev, ident)[0], -260, "not established yet")
                self.export(ident, peer)
                # HMAC-SHA256(Z[:32], Z || Ps || Pc || IDc || IDs)
                self.assertEqual(dp.binding(self.dev, ident), (1, peer.binding()))
                # The link key, proven by tags the companion computes with its own.
                self.assertEqual(self.reauth(ident, peer, device_server, rekey=False), (1, 1))
                self.assertEqual(dp.destroy(self.dev, ident), 1)
                self.assertEqual(dp.destroy(self.dev, ident), -17)

    def test_client_point_missing_the_commitment(self):
        sid = self.create(True)
        peer = pair_v2.Pairing(CLIENT, IDS, IDC)
        other = pair_v2.Pairing(CLIENT, IDS, IDC)
        r, server_key = dp.server_hello(self.dev, sid, peer.commit_message())
        self.assertEqual(r, 1)
        self.assertEqual(dp.server_finish(self.dev, sid, other.client_key_message(server_key))[0], -22)
        # Still in state 2: the committed client completes.
        r, server_tag = dp.server_finish(self.dev, sid, peer.client_key_message(server_key))
        self.assertEqual(r, 1)
        peer.client_finish(server_tag)

    def test_reauthentication_both_forms_each_role(self):
        for device_server in (True, False):
            with self.subTest(device_server=device_server):
                ident, peer = self.pair(device_server)
                self.export(ident, peer)
                # Nonce form: back to 4 on the device (no export; a new start is accepted).
                self.assertEqual(self.reauth(ident, peer, device_server, rekey=False), (1, 1))
                self.assertEqual(dp.export_sealed(self.dev, ident)[0], -500)
                # Re-key form: to 3; the export derives the new link key from the new Z.
                old_key = peer.link_key
                self.assertEqual(self.reauth(ident, peer, device_server, rekey=True), (1, 1))
                self.export(ident, peer)
                self.assertNotEqual(peer.link_key, old_key)
                self.assertEqual(self.reauth(ident, peer, device_server, rekey=False), (1, 1))
                self.assertEqual(dp.code(self.dev, ident), (1, peer.code(ARGS.modulus)))
                self.assertEqual(dp.binding(self.dev, ident), (1, peer.binding()))

    def test_wrong_tag_keeps_the_device_pending(self):
        for device_server in (True, False):
            for rekey in (False, True):
                with self.subTest(device_server=device_server, rekey=rekey):
                    ident, peer = self.pair(device_server)
                    self.export(ident, peer)
                    self.assertEqual(self.reauth(ident, peer, device_server, rekey, forge=True), (1, 1))
                    if rekey:
                        self.export(ident, peer)
                    self.assertEqual(self.reauth(ident, peer, device_server, rekey=False), (1, 1))

    def test_restored_pairing_runs_both_forms(self):
        for device_server in (True, False):
            with self.subTest(device_server=device_server):
                ident, peer = self.pair(device_server)
                blob = self.export(ident, peer)
                restored = self.create(device_server, blob)
                self.assertEqual(dp.export_sealed(self.dev, restored)[0], -500, "restored established")
                self.assertEqual(dp.code(self.dev, restored)[0], 0, "no key agreement of its own")
                self.assertEqual(dp.binding(self.dev, restored)[0], -260)
                self.assertEqual(self.reauth(restored, peer, device_server, rekey=False), (1, 1))
                self.assertEqual(self.reauth(restored, peer, device_server, rekey=True), (1, 1))
                self.export(restored, peer)
                self.assertEqual(self.reauth(restored, peer, device_server, rekey=False), (1, 1))
                self.assertEqual(dp.code(self.dev, restored), (1, peer.code(ARGS.modulus)))


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments()
    unittest.main(argv=ARGV)
