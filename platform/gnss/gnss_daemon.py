#!/usr/bin/python3
"""A simulated GNSS daemon for the host library's tests.

It listens on an abstract local stream socket (default "@GNSSND") and speaks BETP frames,
written and read here from the frame layout alone (struct and zlib), so that the library's
own framing and codec are checked from outside.

Scripted through standard input, one command a line:
  opstate E            send COMMON 1/1 (op-state) with enabled byte E
  send P M HEX         send one frame of protocol P, message id M, payload HEX
  close                close the current client connection
  quit                 stop
Reports on standard output, one line each:
  listening | connected | closed
  frame proto=P msgid=M len=L crc=ok|bad|none seq=S fields=F hex=HEX
    F is this daemon's own decoding for the messages it knows, "-" otherwise.

Options: --name NAME (abstract when it starts with "@"), --opstate E (sent on every connect;
-1 sends nothing), --hwid N, --romswid N, --chip-type N.
"""
import argparse
import select
import socket
import struct
import sys
import zlib

from betp_wire import END, START, frame, read_commands

# The layouts this daemon decodes itself: (protocol, message id) -> (name, struct format).
LAYOUTS = {
    (0, 0x0180): ("factory_reset", "<B"),
    (2, 0xFF80): ("initialize", "<iiiiIHBBB"),
    (2, 0x0165): ("pos_req", "<IHHBBBHBBHH"),
    (2, 0x0365): ("pos_req_3", "<HHIBBB"),
    (2, 0x0465): ("pos_req_4", "<IBHHBBBB"),
    (3, 0x0113): ("logging_rsp", "<B"),
    # The glue's messages to the daemon (TGT).
    (3, 0x6A03): ("ref_location", "<HHHIIIIHI"),
    (3, 0x6B03): ("cb_enable", "<B"),
    (3, 0x0214): ("nlp_info", "<HdddffQH"),
    (3, 0x0314): ("ubp_capability", "<BBBB"),
    (3, 0x0414): ("ubp_info", "<BiH"),
    (3, 0x0514): ("wlan_capability", "<iiIIiii"),
    (3, 0x0614): ("wlan_info", "<B" + "IIhh" * 64 + "H"),
    (3, 0x0714): ("comm_capability", "<10B"),
}


def decode_variable(proto, msgid, payload):
    """The glue's messages whose length varies: their fields as text, or None."""
    if (proto, msgid) == (3, 0x6703) and len(payload) >= 4:  # NI: uint32 count, that many bytes
        (count,) = struct.unpack_from("<I", payload)
        if len(payload) == 4 + count:
            return "ni_message:%d,%s" % (count, payload[4:].hex() or "-")
    if (proto, msgid) == (3, 0x6C04):  # configuration text: the characters up to the first zero
        text = payload.split(b"\0", 1)[0]
        return "ext_config:%d,%d" % (len(text), len(payload))  # characters, payload bytes
    return None


def opstate(enabled, hwid, romswid, chip_type):
    return frame(0, 0x0101, struct.pack("<IIBBBB", hwid, romswid, enabled, chip_type, 0, 0))


def describe(raw):
    length, flags, msgid = struct.unpack_from("<HHH", raw, 2)
    proto = flags & 0xF
    payload = raw[8:8 + length]
    crc, seq = "none", "-"
    if flags & 0x8000:
        (value,) = struct.unpack_from("<I", raw, 8 + length)
        crc = "ok" if value == zlib.crc32(raw[2:8 + length]) else "bad"
    elif flags & 0x4000:
        (value,) = struct.unpack_from("<I", raw, 8 + length)
        seq = str(value)
    fields = "-"
    layout = LAYOUTS.get((proto, msgid))
    if layout and crc != "bad" and len(payload) == struct.calcsize(layout[1]):
        fields = layout[0] + ":" + ",".join(str(v) for v in struct.unpack(layout[1], payload))
    elif crc != "bad":
        fields = decode_variable(proto, msgid, payload) or "-"
    return "frame proto=%d msgid=%d len=%d crc=%s seq=%s fields=%s hex=%s" % (
        proto, msgid, length, crc, seq, fields, raw.hex())


class Reader:
    """Cuts a byte stream into frames; bytes that cannot start a frame are reported and dropped."""

    def __init__(self):
        self.buffer = b""

    def feed(self, data):
        self.buffer += data
        out = []
        while True:
            start = self.buffer.find(START)
            if start < 0:
                if self.buffer[:-1]:
                    out.append("junk %s" % self.buffer[:-1].hex())
                self.buffer = self.buffer[-1:]
                return out
            if start:
                out.append("junk %s" % self.buffer[:start].hex())
                self.buffer = self.buffer[start:]
            if len(self.buffer) < 8:
                return out
            length, flags, _ = struct.unpack_from("<HHH", self.buffer, 2)
            total = 8 + length + (4 if flags & 0xC000 else 0) + 2
            if len(self.buffer) < total:
                return out
            raw = self.buffer[:total]
            if raw[-2:] != END:
                out.append("junk %s" % self.buffer[:2].hex())
                self.buffer = self.buffer[2:]
                continue
            out.append(describe(raw))
            self.buffer = self.buffer[total:]


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", default="@GNSSND")
    parser.add_argument("--opstate", type=int, default=1)
    parser.add_argument("--hwid", type=int, default=0x4E53)
    parser.add_argument("--romswid", type=int, default=7)
    parser.add_argument("--chip-type", type=int, default=1)
    args = parser.parse_args()

    address = "\0" + args.name[1:] if args.name.startswith("@") else args.name
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(address)
    listener.listen(4)
    say("listening")
    client, reader = None, None
    stdin = sys.stdin.fileno()
    pending = b""
    while True:
        watched = [listener, stdin] + ([client] if client else [])
        ready, _, _ = select.select(watched, [], [])
        if listener in ready:
            peer, _ = listener.accept()
            if client:
                client.close()
            client, reader = peer, Reader()
            say("connected")
            if args.opstate >= 0:
                client.sendall(opstate(args.opstate, args.hwid, args.romswid, args.chip_type))
        if client and client in ready:
            data = client.recv(65536)
            if not data:
                client.close()
                client = None
                say("closed")
            else:
                for line in reader.feed(data):
                    say(line)
        commands, pending = read_commands(stdin, ready, pending)
        if commands is None:
            return
        for words in commands:
            if words[0] == "close" and client:
                client.close()
                client = None
                say("closed")
            elif words[0] == "opstate" and client:
                client.sendall(opstate(int(words[1]), args.hwid, args.romswid, args.chip_type))
            elif words[0] == "send" and client:
                payload = bytes.fromhex(words[3]) if len(words) > 3 else b""
                client.sendall(frame(int(words[1], 0), int(words[2], 0), payload))


if __name__ == "__main__":
    main()
