#!/usr/bin/python3
"""A simulated GNSS chip boot loader for the host library's code-load tests.

It serves one byte stream: the master side of the serial port's pty (--link uart) or the
simulated SPI node's socket end (--link spi), handed over as an inherited descriptor (--fd).
Frames and payloads are written and read here from the frame layout and the message
catalogue's decoded structures alone (struct and zlib), not with the library's code, so the
library's framing and payload packing are checked from outside. Every request's payload
must have exactly the length its layout gives; one that does not is reported and refused.

It keeps the memory the host loads, answers ACK or NACK, the hardware id and the CRC-32 of a
loaded range, and on command misanswers one request id (a NACK, a reply of the wrong
protocol, or silence).

Options: --fd N, --link uart|spi, --nack ID, --wrong-proto ID, --silent ID (hexadecimal
request ids, each repeatable), --chunk-status N (SPI chunk replies), --bad-crc,
--hwid W1,W2,W3,W4.
Scripted through standard input, one command a line:
  nack ID | wrongproto ID | silent ID    misanswer request ID from now on
  normal                                 answer everything again (reported: normal)
  chunk-status N                         the status of later SPI chunk replies
  dump PATH                              write the loaded memory to PATH: for each loaded
                                         range, uint32 address, uint32 size, the bytes
  quit                                   stop
Reports on standard output, one line each:
  ready | closed | dumped PATH | normal
  frame proto=P msgid=M len=L crc=ok|bad|none lcrc=ok|bad|none fields=F
    F is the request's decoding by its layout ("-" when the layout does not fit)
  badlayout msgid=M len=L       a request whose payload does not fit its layout
  baud index=I speed=S          a baud request and the port's line speed at that moment
  execute entry=E speed=S       (speed 0 on SPI)
"""
import argparse
import fcntl
import os
import select
import struct
import sys
import termios
import zlib

from betp_wire import END, START, crc8, frame, read_commands

BOOTLOADER = 1
CHUNK_MAX = 65531
TIOCGPTN = 0x80045430  # the pty number of a master (not in the termios module)  # the counted loop's maximum in the data chunk's layout

# Requests (protocol 1, host to chip) with fixed layouts: id -> (name, packed layout).
REQUESTS = {
    0x5300: ("baud", "<B"),         # BOOTLOADER 0/83: baud index
    0x4735: ("address", "<I"),      # 53/71: load address / enter code load
    0x7242: ("timeout_off", "<"),   # 66/114: null
    0x4265: ("ram_banks", "<B"),    # 101/66
    0x4558: ("execute", "<I"),      # 88/69: entry address
    0x0080: ("hwid_req", "<B"),     # 128/0
    0x0381: ("crc_req", "<II"),     # 129/3: address, size
}
CHUNK = 0x5035  # 53/80: uint16 first word; counted loop (uint16 count, max 65531) of uint8

# Rates the port can run at, by the line-speed constant termios reports.
SPEEDS = {getattr(termios, "B%d" % r): r for r in (
    9600, 38400, 57600, 115200, 230400, 460800, 921600, 1000000, 1152000, 1500000, 2000000, 2500000,
    3000000, 3500000, 4000000) if hasattr(termios, "B%d" % r)}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Memory:
    """Sparse chip memory in 4 KiB pages; remembers which ranges were written."""

    PAGE = 4096

    def __init__(self):
        self.pages = {}
        self.written = []  # (start, end) of every write

    def _spans(self, address, size):
        """(page, offset in the page, offset in the data, length) covering the range."""
        done = 0
        while done < size:
            page, offset = divmod(address + done, self.PAGE)
            n = min(size - done, self.PAGE - offset)
            yield page, offset, done, n
            done += n

    def write(self, address, data):
        for page, offset, at, n in self._spans(address, len(data)):
            self.pages.setdefault(page, bytearray(self.PAGE))[offset:offset + n] = data[at:at + n]
        self.written.append((address, address + len(data)))

    def read(self, address, size):
        out = bytearray(size)
        for page, offset, at, n in self._spans(address, size):
            if page in self.pages:
                out[at:at + n] = self.pages[page][offset:offset + n]
        return bytes(out)

    def ranges(self):
        merged = []
        for start, end in sorted(self.written):
            if merged and start <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], end)
            else:
                merged.append([start, end])
        return [(start, end - start) for start, end in merged]

    def dump(self, path):
        with open(path, "wb") as f:
            for address, size in self.ranges():
                f.write(struct.pack("<II", address, size) + self.read(address, size))


class BootLoader:
    def __init__(self, args):
        self.fd = args.fd
        self.spi = args.link == "spi"
        self.misanswer = {}  # request id -> "nack" | "wrongproto" | "silent"
        for kind in ("nack", "wrong_proto", "silent"):
            for text in getattr(args, kind) or []:
                self.misanswer[int(text, 16)] = kind.replace("_", "")
        self.chunk_status = args.chunk_status
        self.bad_crc = args.bad_crc
        self.hwid = [int(w, 0) for w in args.hwid.split(",")]
        self.memory = Memory()
        self.address = 0  # UART: the next chunk's address; SPI: the patch being loaded
        self.offset = 0   # SPI: bytes of the patch loaded so far
        self.buffer = b""

    def speed(self):
        if self.spi:
            return 0
        return SPEEDS.get(termios.tcgetattr(self.fd)[5], -1)

    def send(self, msgid, payload, request):
        how = self.misanswer.get(request)
        if how == "silent":
            return
        proto = 0 if how == "wrongproto" else BOOTLOADER
        # The device writes SPI frames with the length check, as the host reads them.
        os.write(self.fd, frame(proto, msgid, payload, mode=2 if self.spi else 0))

    def ack(self, request):
        """A status reply (UART: high byte set acknowledges; SPI: the common reply, 0 = ok)."""
        nack = self.misanswer.get(request) == "nack"
        if self.spi:
            self.send(0x0082, struct.pack("<HH", 0, 1 if nack else 0), request)
        else:
            self.send(request, struct.pack("<H", 0x0000 if nack else 0x0100), request)

    def handle(self, msgid, payload):
        nack = self.misanswer.get(msgid) == "nack"
        if msgid == 0x0080:
            self.send(0x0180, struct.pack("<IIII", *self.hwid), msgid)
        elif msgid == 0x5300:
            say("baud index=%d speed=%d" % (payload[0], self.speed()))
            self.ack(msgid)
        elif msgid == 0x4735:
            (self.address,) = struct.unpack("<I", payload)
            self.offset = 0
            if self.spi:
                self.ack(msgid)  # enter code load; UART sends no reply
        elif msgid == CHUNK:
            first, count = struct.unpack_from("<HH", payload)
            data = payload[4:]
            if self.spi and first == 0 and count == 0:
                self.send(0x0082, struct.pack("<HH", 0, 14), msgid)  # exit code load
                return
            if not nack:
                self.memory.write(self.address + self.offset, data)
                self.offset += count if self.spi else 0
            if self.spi:
                self.send(0x0082, struct.pack("<HH", 0, 1 if nack else self.chunk_status), msgid)
            else:  # result, code, the chunk's sequence number, 0
                self.send(CHUNK, struct.pack("<BBHB", 0 if nack else 1, 7 if nack else 0, first, 0), msgid)
        elif msgid == 0x0381:
            address, size = struct.unpack("<II", payload)
            crc = zlib.crc32(self.memory.read(address, size))
            if self.bad_crc or nack:
                crc ^= 1
            self.send(0x0382, struct.pack("<I", crc), msgid)
        elif msgid == 0x4558:
            say("execute entry=0x%x speed=%d" % (struct.unpack("<I", payload)[0], self.speed()))
            self.ack(msgid)
        else:  # 0x7242, 0x4265
            self.ack(msgid)

    def decode(self, msgid, payload):
        """The request's fields by its layout, or None when the payload does not fit it."""
        if msgid == CHUNK:
            if len(payload) < 4:
                return None
            first, count = struct.unpack_from("<HH", payload)
            if count > CHUNK_MAX or len(payload) != 4 + count:
                return None
            return "chunk:%d,%d" % (first, count)
        layout = REQUESTS.get(msgid)
        if not layout or len(payload) != struct.calcsize(layout[1]):
            return None
        return layout[0] + ":" + ",".join(str(v) for v in struct.unpack(layout[1], payload))

    def feed(self, data):
        self.buffer += data
        while True:
            start = self.buffer.find(START)
            if start < 0:
                self.buffer = self.buffer[-1:]
                return
            self.buffer = self.buffer[start:]
            if len(self.buffer) < 8:
                return
            length, flags, msgid = struct.unpack_from("<HHH", self.buffer, 2)
            total = 8 + length + (4 if flags & 0xC000 else 0) + 2
            if len(self.buffer) < total:
                return
            raw, payload = self.buffer[:total], self.buffer[8:8 + length]
            if raw[-2:] != END:
                self.buffer = self.buffer[2:]
                continue
            self.buffer = self.buffer[total:]
            crc, lcrc = "none", "none"
            if flags & 0x8000:
                (value,) = struct.unpack_from("<I", raw, 8 + length)
                crc = "ok" if value == zlib.crc32(raw[2:8 + length]) else "bad"
            if flags & 0x0FF0:
                lcrc = "ok" if (flags >> 4) & 0xFF == crc8(raw[2:4]) else "bad"
            proto = flags & 0xF
            fields = self.decode(msgid, payload) if proto == BOOTLOADER else None
            say("frame proto=%d msgid=%d len=%d crc=%s lcrc=%s fields=%s" % (
                proto, msgid, length, crc, lcrc, fields or "-"))
            if proto != BOOTLOADER or crc == "bad" or lcrc == "bad":
                continue  # not for the boot loader, or damaged: dropped unanswered
            if fields is None:
                say("badlayout msgid=%d len=%d" % (msgid, length))
                continue
            self.handle(msgid, payload)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fd", type=int, required=True)
    parser.add_argument("--link", choices=("uart", "spi"), default="uart")
    parser.add_argument("--nack", action="append")
    parser.add_argument("--wrong-proto", action="append")
    parser.add_argument("--silent", action="append")
    parser.add_argument("--chunk-status", type=int, default=0)
    parser.add_argument("--bad-crc", action="store_true")
    parser.add_argument("--hwid", default="14,0x4E53,2,0x1234")
    args = parser.parse_args()
    loader = BootLoader(args)
    if not loader.spi:
        # Keep the port's line open here too: the host may close and reopen it between
        # attempts, and a pty master whose last line user has gone reads only errors.
        number = struct.unpack("<I", fcntl.ioctl(args.fd, TIOCGPTN, b"\0" * 4))[0]
        loader.line = os.open("/dev/pts/%d" % number, os.O_RDWR | os.O_NOCTTY)
    say("ready")
    stdin = sys.stdin.fileno()
    watched = [loader.fd, stdin]
    pending = b""
    while True:
        ready, _, _ = select.select(watched, [], [])
        if loader.fd in ready:
            try:
                data = os.read(loader.fd, 1 << 17)
            except OSError:
                data = b""
            if data:
                loader.feed(data)
            else:
                watched.remove(loader.fd)
                say("closed")
        commands, pending = read_commands(stdin, ready, pending)
        if commands is None:
            return
        for words in commands:
            if words[0] == "normal":
                loader.misanswer.clear()
                say("normal")
            elif words[0] in ("nack", "wrongproto", "silent"):
                loader.misanswer[int(words[1], 16)] = words[0]
            elif words[0] == "chunk-status":
                loader.chunk_status = int(words[1])
            elif words[0] == "dump":
                loader.memory.dump(words[1])
                say("dumped " + words[1])


if __name__ == "__main__":
    main()
