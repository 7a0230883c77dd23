"""Two devices after a channel handshake, and after a second-generation pairing: each one-shot
form and each stream carried from one device to the other, stream and one-shot interchangeable
in both directions, the length limits at their boundaries, replay refused, and a streamed final
of counter and MAC alone refused after its counter was accepted."""

import os
import unittest

import dataprot as dp
import device_auth_v2 as dv
import device_dop as dd
import device_pair_v2 as dpair
import relay

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"


class DataBetweenDevices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.link = relay.Relay(ARGS)
        a, b = cls.link.a, cls.link.b
        r, sid = dv.create(a, True, IDS, IDC)
        r, cid = dv.create(b, False, IDS, IDC)
        assert relay.handshake_v2(a, sid, b, cid) == (1, 1)
        results, (cls.ha, cls.hb), _ = relay.channel_handshake(a, sid, b, cid)
        assert results == (1, 1, 1), results
        # Operations on both sides of one pairing.
        ps, _ = dpair.create(a, True, IDS, IDC)
        pc, _ = dpair.create(b, False, IDS, IDC)
        assert relay.pair_handshake_v2(a, ps, b, pc)[0] == (1, 1, 1, 1, 1)
        assert dpair.export_sealed(a, ps)[0] == 1 and dpair.export_sealed(b, pc)[0] == 1
        cls.oa, cls.ob = dd.op_create(a, ps, 9, [4, 5]), dd.op_create(b, pc, 9, [4, 5])
        assert cls.oa > 0 and cls.ob > 0

    @classmethod
    def tearDownClass(cls):
        cls.link.close()

    def challenge(self, table, sender, receiver):
        """The receiver's own challenge becomes the sender's peer challenge."""
        a, b = self.link.a, self.link.b
        if table is dd.CHANNEL:
            r, own = dd.channel_new_challenge(receiver[0], receiver[1])
            self.assertEqual(dd.channel_set_peer_challenge(sender[0], sender[1], own), 1)
        else:
            r, own = dd.op_new_challenge(receiver[0], receiver[1])
            self.assertEqual(dd.op_set_peer_challenge(sender[0], sender[1], own), 1)

    def test_every_form_across_one_shot_and_streamed(self):
        a, b = self.link.a, self.link.b
        plain = os.urandom(20000)
        small = os.urandom(3000)
        for table, ends in ((dd.CHANNEL, ((a, self.ha), (b, self.hb))), (dd.OPERATION, ((a, self.oa), (b, self.ob)))):
            for form in (dp.ETM, dp.FRESH, dp.CHALLENGE):
                for sender, receiver in (ends, ends[::-1]):
                    with self.subTest(family="channel" if table is dd.CHANNEL else "operation", form=form,
                                      sender=sender[0].name):
                        self.challenge(table, sender, receiver)
                        r, msg = dd.stream_encrypt(sender[0], table, form, sender[1], plain, 8000)
                        self.assertEqual(r, 1)
                        r, got = dd.stream_decrypt(receiver[0], table, form, receiver[1], *dp.cut(form, msg, 8192))
                        self.assertEqual((r, got), (1, plain))
                        # One-shot into a stream, and a stream into one-shot.
                        self.challenge(table, sender, receiver)
                        r, msg = dd.encrypt(sender[0], table, form, sender[1], small)
                        r, got = dd.stream_decrypt(receiver[0], table, form, receiver[1], *dp.cut(form, msg, 1000))
                        self.assertEqual((r, got), (1, small))
                        self.challenge(table, sender, receiver)
                        r, msg = dd.stream_encrypt(sender[0], table, form, sender[1], small, 700)
                        self.assertEqual(dd.decrypt(receiver[0], table, form, receiver[1], msg), (1, small))

    def test_boundaries(self):
        a = self.link.a
        rows = [
            (0x616, self.ha, 8080, 1, 8176), (0x616, self.ha, 8081, -503, None), (0x616, self.ha, 8097, 0, None),
            (0x612, self.ha, 8108, 1, 8192), (0x612, self.ha, 8109, 0, None),
            (0x373, self.oa, 8096, 1, 8192), (0x373, self.oa, 8097, 0, None),
        ]
        for code, handle, n, status, produced in rows:
            with self.subTest(code=hex(code), n=n):
                r, out, _ = dd.data(a, code, handle, os.urandom(n))
                self.assertEqual(r, status)
                if produced:
                    self.assertEqual(len(out), produced)
        for init, final, n, status in ((0x61A, 0x61C, 8176, 1), (0x61A, 0x61C, 8177, 0),
                                       (0x626, 0x628, 8124, 1), (0x626, 0x628, 8125, 0)):
            with self.subTest(final=hex(final), n=n):
                self.assertEqual(a.cmd(init, self.ha).i32(dd.STATUS), 1)
                self.assertEqual(dd.data(a, final, self.ha, os.urandom(n))[0], status)

    def test_replay_and_bare_final(self):
        a, b = self.link.a, self.link.b
        r, msg = dd.encrypt(a, dd.CHANNEL, dp.ETM, self.ha, b"once")
        self.assertEqual(dd.decrypt(b, dd.CHANNEL, dp.ETM, self.hb, msg), (1, b"once"))
        self.assertEqual(dd.decrypt(b, dd.CHANNEL, dp.ETM, self.hb, msg)[0], -24)
        # An empty one-shot message is IV, counter and MAC: as a stream its final has no
        # ciphertext byte. Its counter is accepted first, so the same final is a replay after.
        r, empty = dd.encrypt(a, dd.CHANNEL, dp.ETM, self.ha, b"")
        self.assertEqual((r, len(empty)), (1, 84))
        for expected in (-16, -24):
            self.assertEqual(b.cmd(0x629, self.hb, at_8=empty[:16]).i32(dd.STATUS), 1)
            self.assertEqual(dd.data(b, 0x62B, self.hb, empty[16:])[0], expected)


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments()
    unittest.main(argv=ARGV)
