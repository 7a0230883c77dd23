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
