"""sc_companion: the relay between two devices. It starts two tee-host processes with
different root keys (two devices) and carries each command's outputs to the other device's
next command, as the normal-world clients of two devices do."""

import os
import shutil
import tempfile

import device
import device_auth_v2 as dv


class Relay:
    def __init__(self, args):
        self.workdir = tempfile.mkdtemp(prefix="sc-relay-")
        self.a = device.Device("a", args.tee_host, args.ta_dir, args.pipe, self.workdir, bytes(range(32)))
        self.b = device.Device("b", args.tee_host, args.ta_dir, args.pipe, self.workdir, bytes(range(32, 64)))

    def close(self):
        for dev in (self.a, self.b):
            dev.close()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def handshake_v2(server_dev, sid, client_dev, cid, flag=0):
    """The second-generation handshake between a server and a client context on two devices.
    Returns the results of server finish and client finish."""
    r, commit = dv.client_commit(client_dev, cid)
    assert r == 1, r
    r, ps = dv.server_hello(server_dev, sid, commit[3:])
    assert r == 1, r
    r, pc, tag = dv.client_respond(client_dev, cid, ps, flag)
    assert r == 1, r
    server_result, server_tag = dv.server_finish(server_dev, sid, pc, tag, flag)
    return server_result, dv.client_finish(client_dev, cid, server_tag)


def resume_v2(server_dev, sid, client_dev, cid):
    r, na = dv.resume_start(server_dev, sid)
    assert r == 1, r
    r, nb, tag = dv.resume_respond(client_dev, cid, na)
    assert r == 1, r
    confirm, server_tag = dv.resume_confirm(server_dev, sid, nb, tag)
    return confirm, dv.resume_finish(client_dev, cid, server_tag)


def add_arguments(parser):
    parser.add_argument("--tee-host", required=True)
    parser.add_argument("--ta-dir", required=True)
    parser.add_argument("--pipe", required=True, help="the sc_teec_pipe client")
    parser.add_argument("--modulus", type=int, required=True, help="the comparison modulus")


def channel_handshake(start_dev, start_ctx, respond_dev, respond_ctx):
    """The channel handshake between two second-generation contexts on two devices. Returns the
    three results, the two handles and the two messages."""
    import device_channel as dc

    r_start, h_start, request = dc.handshake_start(start_dev, start_ctx)
    r_respond, h_respond, response = dc.handshake_respond(respond_dev, respond_ctx, request)
    r_finish = dc.handshake_finish(start_dev, h_start, response)
    return (r_start, r_respond, r_finish), (h_start, h_respond), (request, response)


def pair_handshake_v2(server_dev, sid, client_dev, cid):
    """The second-generation pairing handshake between two devices. Returns the results of the
    five steps and the four messages carried."""
    import device_pair_v2 as dp

    r_commit, commit = dp.client_commit(client_dev, cid)
    r_hello, server_key = dp.server_hello(server_dev, sid, commit)
    r_respond, client_key = dp.client_respond(client_dev, cid, server_key)
    r_finish, server_tag = dp.server_finish(server_dev, sid, client_key)
    r_client = dp.client_finish(client_dev, cid, server_tag)
    return (r_commit, r_hello, r_respond, r_finish, r_client), (commit, server_key, client_key, server_tag)


def pair_reauth_v2(server_dev, sid, client_dev, cid, form):
    """A pairing re-authentication between two devices (form 0 nonce, else re-key). Returns the
    results of the four steps and the client's form flag."""
    import device_pair_v2 as dp

    r_start, msg = dp.reauth_start(server_dev, sid, form)
    r_respond, flag, reply = dp.reauth_respond(client_dev, cid, msg)
    r_confirm, confirm = dp.reauth_confirm(server_dev, sid, reply)
    r_finish = dp.reauth_finish(client_dev, cid, confirm)
    return (r_start, r_respond, r_confirm, r_finish), flag


def handshake_pair_v1(server_dev, sid, client_dev, cid, client_ss=None):
    """The first-generation pairing handshake between two devices, each client drawing its
    device's short tag with 0x800 and a salt of its own, and handing the peer's over with the
    parameter commands. `client_ss` gives the client another server salt than the server's.
    Returns the results of 0x060 and 0x070 (None when 0x060 failed) and the three messages."""
    import device_pair_v1 as dp

    r, ts = dp.random_tag(server_dev)
    assert r == 1, r
    ss, sc = os.urandom(16), os.urandom(16)
    r, tc = dp.random_tag(client_dev)
    assert r == 1, r
    assert dp.set_params(server_dev, 0x810, sid, ts, ss) == 1
    r, hello = dp.server_hello(server_dev, sid)
    assert r == 1, r
    assert dp.set_params(client_dev, 0x830, cid, hello[68:70], client_ss or ss) == 1
    assert dp.set_params(client_dev, 0x840, cid, tc, sc) == 1
    r, reply = dp.client_respond(client_dev, cid, hello)
    assert r == 1, r
    assert dp.set_params(server_dev, 0x820, sid, reply[68:70], sc) == 1
    server_result, tag = dp.server_finish(server_dev, sid, reply)
    client_result = dp.client_finish(client_dev, cid, tag) if server_result == 1 else None
    return (server_result, client_result), (hello, reply, tag)


def reauth_pair_v1(server_dev, sid, client_dev, cid, kind):
    """A re-authentication of two established pairings: the four results and the re-key flag."""
    import device_pair_v1 as dp

    r_start, msg = dp.reauth_start(server_dev, sid, kind)
    r_respond, flag, reply = dp.reauth_respond(client_dev, cid, msg)
    r_confirm, confirmation = dp.reauth_confirm(server_dev, sid, reply)
    r_finish = dp.reauth_finish(client_dev, cid, confirmation)
    return (r_start, r_respond, r_confirm, r_finish), flag


def test_arguments(*extra):
    """The arguments every companion test takes (and a test's own, given as (flags, options)
    pairs), parsed from the command line; returns them and the rest for unittest."""
    import argparse
    import sys

    parser = argparse.ArgumentParser()
    add_arguments(parser)
    for flags, options in extra:
        parser.add_argument(*flags, **options)
    args, rest = parser.parse_known_args()
    return args, [sys.argv[0]] + rest
