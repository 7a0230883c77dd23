"""The companion against one device: every data-protection form on channels of both kinds, on
a channel of the channel handshake and on second-generation operations. What the device makes
opens here, one-shot or streamed, and what is made here opens on the device, one-shot or
streamed; the keys are recomputed here from the link keys the companion shares. The CBC commands
give what `openssl enc -aes-128-cbc` gives with the configured key and the channel key's first 16
bytes as IV."""

import os
import shutil
import subprocess
import tempfile
import unittest

import auth_v1
import auth_v2
import channel
import dataprot as dp
import device
import device_auth_v1 as d1
import device_auth_v2 as dv
import device_channel as dc
import device_dop as dd
import device_pair_v2 as dpair
import pair_v2
import relay

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"
USAGE, WORDS = 0x44, [1, 2, 3]


class DataProtectionAgainstDevice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="sc-companion-dop-")
        cls.dev = device.Device("dev", ARGS.tee_host, ARGS.ta_dir, ARGS.pipe, cls.workdir, bytes(32 * [7]))

    @classmethod
    def tearDownClass(cls):
        cls.dev.close()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    # The companion as client of a device context, and the link key both hold.
    def context_v2(self):
        r, sid = dv.create(self.dev, True, IDS, IDC)
        peer = auth_v2.Context(auth_v2.CLIENT, IDS, IDC)
        r, ps = dv.server_hello(self.dev, sid, peer.client_commit()[3:])
        pc, tag = peer.client_respond(ps, 0)
        r, server_tag = dv.server_finish(self.dev, sid, pc, tag, 0)
        self.assertEqual(r, 1)
        peer.client_finish(server_tag)
        return sid, peer.link_key

    def context_v1(self):
        r, sid = d1.create(self.dev, True, IDS, IDC)
        peer = auth_v1.Context(auth_v1.CLIENT, IDS, IDC)
        ts, ss = os.urandom(2), os.urandom(16)
        r, block = d1.server_hello(self.dev, sid, ts, ss)
        reply, sc = peer.client_respond(block, ss)
        r, server_tag = d1.server_finish(self.dev, sid, reply, sc)
        self.assertEqual(r, 1)
        peer.client_finish(server_tag)
        return sid, peer.link_key

    def channels(self):
        """(name, handle, key) of a first-kind, a second-kind and a handshake channel."""
        sid1, lk1 = self.context_v1()
        r, h1 = dc.register(self.dev, False, sid1, USAGE, WORDS)
        self.assertEqual(r, 1)
        sid2, lk2 = self.context_v2()
        r, h2 = dc.register(self.dev, True, sid2, USAGE, WORDS)
        self.assertEqual(r, 1)
        starter = channel.Initiator(lk2)
        r, h3, response = dc.handshake_respond(self.dev, sid2, starter.request())
        self.assertEqual(r, 1)
        starter.finish(response)
        return [("kind 1", h1, dp.channel_key_hash(lk1, USAGE, WORDS)),
                ("kind 2", h2, dp.channel_key_hmac(lk2, USAGE, WORDS)),
                ("handshake", h3, starter.key)]

    def operation(self):
        r, status = dpair.create(self.dev, True, IDS, IDC)
        sid = r
        peer = pair_v2.Pairing(pair_v2.CLIENT, IDS, IDC)
        r, server_key = dpair.server_hello(self.dev, sid, peer.commit_message())
        r, server_tag = dpair.server_finish(self.dev, sid, peer.client_key_message(server_key))
        peer.client_finish(server_tag)
        self.assertEqual(dpair.export_sealed(self.dev, sid)[0], 1)
        peer.export()
        handle = dd.op_create(self.dev, sid, USAGE, WORDS)
        self.assertGreater(handle, 0)
        return handle, dp.channel_key_hmac(peer.link_key, USAGE, WORDS)

    def exchange_forms(self, table, handle, key, new_challenge, set_peer_challenge):
        plain = os.urandom(5000)
        recv = 0
        for streamed in (False, True):
            with self.subTest(streamed=streamed):
                # Encrypt-then-MAC, each direction.
                if streamed:
                    r, msg = dd.stream_encrypt(self.dev, table, dp.ETM, handle, plain, 1500)
                else:
                    r, msg = dd.encrypt(self.dev, table, dp.ETM, handle, plain)
                self.assertEqual(r, 1)
                counter, opened = dp.etm_open(key, msg)
                self.assertEqual((counter, opened), (int(streamed), plain))
                sealed = dp.etm_seal(key, recv, plain)
                recv += 1
                if streamed:
                    r, got = dd.stream_decrypt(self.dev, table, dp.ETM, handle, *dp.cut(dp.ETM, sealed, 999))
                else:
                    r, got = dd.decrypt(self.dev, table, dp.ETM, handle, sealed)
                self.assertEqual((r, got), (1, plain))

                # Fresh block.
                if streamed:
                    r, msg = dd.stream_encrypt(self.dev, table, dp.FRESH, handle, plain, 2048)
                else:
                    r, msg = dd.encrypt(self.dev, table, dp.FRESH, handle, plain)
                self.assertEqual(r, 1)
                self.assertEqual(dp.fresh_open(key, msg)[1], plain)
                sealed = dp.fresh_seal(key, plain)
                if streamed:
                    r, got = dd.stream_decrypt(self.dev, table, dp.FRESH, handle, *dp.cut(dp.FRESH, sealed, 100))
                else:
                    r, got = dd.decrypt(self.dev, table, dp.FRESH, handle, sealed)
                self.assertEqual((r, got), (1, plain))

                # Challenge-bound: the device's peer challenge is ours, its own is given to us.
                ours = os.urandom(64)
                self.assertEqual(set_peer_challenge(handle, ours), 1)
                if streamed:
                    r, msg = dd.stream_encrypt(self.dev, table, dp.CHALLENGE, handle, plain, 4000)
                else:
                    r, msg = dd.encrypt(self.dev, table, dp.CHALLENGE, handle, plain)
                self.assertEqual(r, 1)
                self.assertEqual(dp.challenge_open(key, ours, msg), plain)
                r, theirs = new_challenge(handle)
                self.assertEqual(r, 1)
                sealed = dp.challenge_seal(key, theirs, plain)
                if streamed:
                    r, got = dd.stream_decrypt(self.dev, table, dp.CHALLENGE, handle, *dp.cut(dp.CHALLENGE, sealed, 1234))
                else:
                    r, got = dd.decrypt(self.dev, table, dp.CHALLENGE, handle, sealed)
                self.assertEqual((r, got), (1, plain))

    def test_channels(self):
        for name, handle, key in self.channels():
            with self.subTest(channel=name):
                self.exchange_forms(dd.CHANNEL, handle, key, lambda h: dd.channel_new_challenge(self.dev, h),
                                    lambda h, c: dd.channel_set_peer_challenge(self.dev, h, c))

    def test_operations(self):
        handle, key = self.operation()
        self.exchange_forms(dd.OPERATION, handle, key, lambda h: dd.op_new_challenge(self.dev, h),
                            lambda h, c: dd.op_set_peer_challenge(self.dev, h, c))

    def test_cbc_matches_openssl(self):
        _, handle, key = self.channels()[1]
        for plain in (b"x", os.urandom(16), os.urandom(1000)):
            r, out, chain = dd.cbc(self.dev, 0x610, handle, plain)
            self.assertEqual(r, 1)
            want = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", ARGS.cbc_key, "-iv", key[:16].hex()],
                                  input=plain, capture_output=True, check=True).stdout
            self.assertEqual(out, want)
            self.assertEqual(chain, out[-16:])
            self.assertEqual(dd.cbc(self.dev, 0x611, handle, out)[:2], (1, plain))
        # The caller's IV: a chain continues from the returned block.
        iv = os.urandom(16)
        r, first, chain = dd.cbc(self.dev, 0x618, handle, b"a" * 20, iv)
        r, second, _ = dd.cbc(self.dev, 0x618, handle, b"b" * 20, chain)
        want = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", ARGS.cbc_key, "-iv", first[-16:].hex()],
                              input=b"b" * 20, capture_output=True, check=True).stdout
        self.assertEqual(second, want)


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments(
        (["--cbc-key"], {"help": "the build's TOLVENMARK_CBC_KEY, when it sets one"}),
        (["--cbc-key-file"], {"help": "the key a build without TOLVENMARK_CBC_KEY made (<build>/securechannel/cbc_key.hex)"}))
    if ARGS.cbc_key_file:
        with open(ARGS.cbc_key_file) as f:
            ARGS.cbc_key = f.read().strip()
    if not ARGS.cbc_key or len(bytes.fromhex(ARGS.cbc_key)) != 16:
        raise SystemExit("give the build's CBC key: --cbc-key HEX or --cbc-key-file PATH")
    unittest.main(argv=ARGV)
