"""The channel handshake between two devices whose second-generation contexts share a link key
(through the relay), and between the companion and a device: the request tag
HMAC-SHA512(LK, nonce) and the reply tag under the channel key HMAC-SHA256(LK, LK || nonce)
recomputed here; forged messages refused; channel registrations on a device."""

import unittest

import auth_v2
import channel
import device_channel as dc
import device_auth_v2 as dv
import relay

ARGS = None
IDS = b"watch-server"
IDC = b"phone-client"


class ChannelHandshake(unittest.TestCase):
    def test_two_devices(self):
        with relay.Relay(ARGS) as link:
            a, b = link.a, link.b
            r, sid = dv.create(a, True, IDS, IDC)
            r, cid = dv.create(b, False, IDS, IDC)
            self.assertEqual(relay.handshake_v2(a, sid, b, cid), (1, 1))
            results, handles, (request, response) = relay.channel_handshake(a, sid, b, cid)
            self.assertEqual(results, (1, 1, 1))
            self.assertTrue(all(h > 0 for h in handles))
            self.assertEqual(channel.parse(request)[0], channel.REQUEST)
            self.assertEqual(channel.parse(response)[0], channel.RESPONSE)
            # Either device may start.
            self.assertEqual(relay.channel_handshake(b, cid, a, sid)[0], (1, 1, 1))

    def test_companion_and_device(self):
        with relay.Relay(ARGS) as link:
            dev = link.a
            r, sid = dv.create(dev, True, IDS, IDC)
            peer = auth_v2.Context(auth_v2.CLIENT, IDS, IDC)
            r, ps = dv.server_hello(dev, sid, peer.client_commit()[3:])
            pc, tag = peer.client_respond(ps, 0)
            r, server_tag = dv.server_finish(dev, sid, pc, tag, 0)
            self.assertEqual(r, 1)
            peer.client_finish(server_tag)
            lk = peer.link_key

            # The device starts: its request tag and, after the companion's reply, its finish.
            r, handle, request = dc.handshake_start(dev, sid)
            self.assertEqual(r, 1)
            kind, nonce, request_tag = channel.parse(request)
            self.assertEqual(kind, channel.REQUEST)
            self.assertEqual(request_tag, channel.tag(lk, nonce))
            key, response = channel.respond(lk, request)
            self.assertEqual(dc.handshake_finish(dev, handle, response), 1)
            # A forged reply fails; the channel stays until it is unregistered.
            forged = response[:100] + bytes([response[100] ^ 1]) + response[101:]
            self.assertEqual(dc.handshake_finish(dev, handle, forged), -6)
            self.assertEqual(dc.handshake_finish(dev, handle, response), 1)
            self.assertEqual(dc.unregister(dev, handle), 1)
            self.assertEqual(dc.handshake_finish(dev, handle, response), -18)
            self.assertEqual(dc.unregister(dev, handle), 1)

            # The companion starts: the device's reply tag is under the channel key.
            starter = channel.Initiator(lk)
            r, handle, response = dc.handshake_respond(dev, sid, starter.request())
            self.assertEqual(r, 1)
            self.assertEqual(channel.parse(response)[0], channel.RESPONSE)
            starter.finish(response)  # raises when the reply tag differs

            # A request under another link key: -6, type 3, no channel.
            r, handle, response = dc.handshake_respond(dev, sid, channel.Initiator(bytes(32)).request())
            self.assertEqual((r, handle, channel.parse(response)[0]), (-6, 0, channel.FAILURE))

            # Channels of version 2.0.0 take no part in the handshake.
            r, h2 = dc.register(dev, True, sid, 7, [1, 2, 3])
            self.assertEqual(r, 1)
            self.assertEqual(dc.handshake_finish(dev, h2, response), -903)


if __name__ == "__main__":
    ARGS, ARGV = relay.test_arguments()
    unittest.main(argv=ARGV)
