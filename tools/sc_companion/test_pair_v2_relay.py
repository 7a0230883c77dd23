"""Two devices through the relay, second-generation pairings: the handshake between them, equal
six-letter codes and bindings, exports that restore on their own device only, and
re-authentication in both forms between them, with restored pairings too."""

import unittest

import device_pair_v2 as dp
import relay

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"


class TwoDevices(unittest.TestCase):
    def test_pairing_code_export_restore_and_reauthentication(self):
        with relay.Relay(ARGS) as link:
            a, b = link.a, link.b
            sid, _ = dp.create(a, True, IDS, IDC)
            cid, _ = dp.create(b, False, IDS, IDC)
            self.assertGreaterEqual(min(sid, cid), 1)
            results, messages = relay.pair_handshake_v2(a, sid, b, cid)
            self.assertEqual(results, (1, 1, 1, 1, 1))
            self.assertEqual([m[:3] for m in messages],
                             [bytes([2, 6, 67]), bytes([2, 0, 136]), bytes([2, 1, 200]), bytes([2, 2, 67])])
            r, code_a = dp.code(a, sid)
            self.assertEqual(r, 1)
            self.assertRegex(code_a, rb"^[A-Za-z]{6}$")
            self.assertEqual(dp.code(b, cid), (1, code_a))

            r, blob_a = dp.export_sealed(a, sid)
            self.assertEqual(r, 1)
            r, blob_b = dp.export_sealed(b, cid)
            self.assertEqual(r, 1)
            r, binding_a = dp.binding(a, sid)
            self.assertEqual(r, 1)
            self.assertEqual(dp.binding(b, cid), (1, binding_a))
            self.assertEqual(relay.pair_reauth_v2(a, sid, b, cid, 0), ((1, 1, 1, 1), 0))

            # Each export restores, established, on its own device and under its own identity only.
            for dev, other, server, blob in ((a, b, True, blob_a), (b, a, False, blob_b)):
                with self.subTest(server=server):
                    restored, status = dp.create(dev, server, IDS, IDC, blob)
                    self.assertGreaterEqual(restored, 1)
                    self.assertEqual(status, 1)
                    self.assertEqual(dp.export_sealed(dev, restored)[0], -500)
                    r, status = dp.create(other, server, IDS, IDC, blob)
                    self.assertLess(r, 0)
                    self.assertEqual(status, r)
                    r, status = dp.create(dev, not server, IDS, IDC, blob)
                    self.assertLess(r, 0, "sealed under the other identity")
            restored_a, _ = dp.create(a, True, IDS, IDC, blob_a)
            restored_b, _ = dp.create(b, False, IDS, IDC, blob_b)

            # The restored pair holds the same link key, and re-keys between the devices: the new
            # link key the exports derive is again one, proven by the nonce form.
            self.assertEqual(relay.pair_reauth_v2(a, restored_a, b, restored_b, 0), ((1, 1, 1, 1), 0))
            self.assertEqual(relay.pair_reauth_v2(a, restored_a, b, restored_b, 1), ((1, 1, 1, 1), 1))
            self.assertEqual(dp.export_sealed(a, restored_a)[0], 1)
            self.assertEqual(dp.export_sealed(b, restored_b)[0], 1)
            self.assertEqual(relay.pair_reauth_v2(a, restored_a, b, restored_b, 0), ((1, 1, 1, 1), 0))
            r, code_a = dp.code(a, restored_a)
            self.assertEqual(r, 1)
            self.assertEqual(dp.code(b, restored_b), (1, code_a))
            # The original client still holds the old link key: the nonce form now fails on it.
            self.assertEqual(relay.pair_reauth_v2(a, restored_a, b, cid, 0)[0][2], -6)


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments()
    unittest.main(argv=ARGV)
