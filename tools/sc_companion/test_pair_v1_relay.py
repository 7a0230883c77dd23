"""Two devices paired through the relay, first generation: equal comparison codes and link keys
(shown by nonce re-authentication and by data that one device encrypts and the other opens,
piece by piece), an export that restores on its own device only, both re-authentication forms,
and operations that keep their keys across a re-key."""

import os
import unittest

import device_pair_v1 as dp
import relay

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"


class PairedDevices(unittest.TestCase):
    def pair(self, a, b):
        sid, _ = dp.create(a, True, IDS, IDC)
        cid, _ = dp.create(b, False, IDS, IDC)
        self.assertGreater(sid, 0)
        self.assertGreater(cid, 0)
        results, _ = relay.handshake_pair_v1(a, sid, b, cid)
        self.assertEqual(results, (1, 1))
        return sid, cid

    def same_key(self, a, op_a, b, op_b, pieces=3):
        """Pieces encrypted with 0x165 on one device open with 0x175 on the other, each chained
        to the previous piece's returned block."""
        chain_a = chain_b = os.urandom(16)
        for i in range(pieces):
            plain = os.urandom(40 + 100 * i)
            r, out, chain_a = dp.data(a, 0x165, op_a, plain, chain_a)
            self.assertEqual(r, 1)
            r, back, chain_b = dp.data(b, 0x175, op_b, out, chain_b)
            if r != 1 or back != plain:
                return False
        return True

    def test_codes_link_keys_and_data(self):
        with relay.Relay(ARGS) as link:
            a, b = link.a, link.b
            sid, cid = self.pair(a, b)
            r, code_a = dp.code(a, sid)
            self.assertEqual(r, 1)
            self.assertRegex(code_a, rb"^[A-Za-z]{6}$")
            self.assertEqual(dp.code(b, cid), (1, code_a))
            r, blob_a = dp.export_sealed(a, sid)
            self.assertEqual(r, 1)
            self.assertEqual(dp.export_sealed(b, cid)[0], 1)
            self.assertEqual(dp.export_sealed(a, sid)[0], -500)
            # Equal link keys: the nonce re-authentication passes, and the codes move together.
            self.assertEqual(relay.reauth_pair_v1(a, sid, b, cid, 0), ((1, 1, 1, 1), 0))
            r, code_after = dp.code(a, sid)
            self.assertNotEqual(code_after, code_a)
            self.assertEqual(dp.code(b, cid), (1, code_after))
            op_a = dp.op_create(a, sid, 9, [1, 2])
            op_b = dp.op_create(b, cid, 9, [1, 2])
            self.assertTrue(self.same_key(a, op_a, b, op_b))
            self.assertTrue(self.same_key(b, op_b, a, op_a))
            other_b = dp.op_create(b, cid, 9, [2, 1])
            self.assertFalse(self.same_key(a, op_a, b, other_b, pieces=1))
            # The export restores on its own device, established at once, and not on the other.
            restored, status = dp.create(a, True, IDS, IDC, blob_a)
            self.assertGreater(restored, 0)
            self.assertEqual(status, 1)
            self.assertEqual(dp.export_sealed(a, restored)[0], -500)
            self.assertTrue(self.same_key(a, dp.op_create(a, restored, 9, [1, 2]), b, op_b))
            refused, status = dp.create(b, True, IDS, IDC, blob_a)
            self.assertLess(refused, 0)
            self.assertEqual(status, refused)

    def test_rekey_both_kinds(self):
        with relay.Relay(ARGS) as link:
            a, b = link.a, link.b
            for kind in (1, 7):
                with self.subTest(kind=kind):
                    sid, cid = self.pair(a, b)
                    self.assertEqual(dp.export_sealed(a, sid)[0], 1)
                    self.assertEqual(dp.export_sealed(b, cid)[0], 1)
                    old_a, old_b = dp.op_create(a, sid, 3, [4]), dp.op_create(b, cid, 3, [4])
                    self.assertEqual(relay.reauth_pair_v1(a, sid, b, cid, kind), ((1, 1, 1, 1), 1))
                    self.assertEqual(dp.op_create(a, sid, 3, [4]), 0, "state 3 until the export")
                    self.assertEqual(dp.export_sealed(a, sid)[0], 1)
                    self.assertEqual(dp.export_sealed(b, cid)[0], 1)
                    new_a, new_b = dp.op_create(a, sid, 3, [4]), dp.op_create(b, cid, 3, [4])
                    self.assertTrue(self.same_key(a, new_a, b, new_b))
                    self.assertTrue(self.same_key(b, old_b, a, old_a), "old operations keep their keys")
                    self.assertFalse(self.same_key(a, new_a, b, old_b, pieces=1))
                    self.assertEqual(relay.reauth_pair_v1(a, sid, b, cid, 0), ((1, 1, 1, 1), 0))
                    # An operation outlives its pairing.
                    self.assertEqual(dp.destroy(a, sid), 1)
                    self.assertTrue(self.same_key(a, new_a, b, new_b))

    def test_salt_that_differs_fails_server_finish(self):
        with relay.Relay(ARGS) as link:
            sid, _ = dp.create(link.a, True, IDS, IDC)
            cid, _ = dp.create(link.b, False, IDS, IDC)
            results, _ = relay.handshake_pair_v1(link.a, sid, link.b, cid, client_ss=os.urandom(16))
            self.assertEqual(results, (-6, None))


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments()
    unittest.main(argv=ARGV)
