"""Two devices through the relay: a full second-generation handshake between them, equal
comparison codes and bindings, and a sealed export that restores only on its own device."""

import unittest

import device_auth_v2 as dv
import relay

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"


class TwoDevices(unittest.TestCase):
    def test_handshake_code_binding_and_export(self):
        with relay.Relay(ARGS) as link:
            a, b = link.a, link.b
            for flag in (0, 1):
                with self.subTest(flag=flag):
                    r, sid = dv.create(a, True, IDS, IDC)
                    self.assertEqual(r, 1)
                    r, cid = dv.create(b, False, IDS, IDC)
                    self.assertEqual(r, 1)
                    self.assertEqual(relay.handshake_v2(a, sid, b, cid, flag), (1, 1))
                    r, code_a = dv.code(a, sid)
                    self.assertEqual(r, 1)
                    self.assertRegex(code_a, rb"^[A-Za-z]{6}$")
                    self.assertEqual(dv.code(b, cid), (1, code_a))
                    r, binding_a = dv.binding(a, sid)
                    self.assertEqual(r, 1)
                    self.assertEqual(dv.binding(b, cid), (1, binding_a))
                    self.assertEqual(relay.resume_v2(a, sid, b, cid), (1, 1))

            # The sealed key block restores, established, on its own device only: the restored
            # context resumes with the peer device's original, so it holds the same link key.
            r, blob = dv.export_sealed(a, sid, 64)
            self.assertEqual(r, 1)
            r, restored = dv.create(a, True, IDS, IDC, blob)
            self.assertEqual((r, restored != 0), (1, True))
            self.assertEqual(relay.resume_v2(a, restored, b, cid), (1, 1))
            r, ident = dv.create(b, True, IDS, IDC, blob)
            self.assertNotEqual(r, 1)
            self.assertEqual(ident, 0)
            self.assertEqual(dv.export_sealed(a, sid, 63)[0], 0)


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments()
    unittest.main(argv=ARGV)
