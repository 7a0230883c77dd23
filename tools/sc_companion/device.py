"""sc_companion: one device (a tee-host process with the secure-channel application) driven
through libteec by the sc_teec_pipe client, and the command records sent to it."""

import os
import struct
import subprocess
import time

MESSAGE_SIZE = 82220
RECORD_AT = 24
RECORD_SIZE = MESSAGE_SIZE - RECORD_AT


class Record:
    """One command record: the code at +0, the id at +4, fields at the command's offsets."""

    def __init__(self, code, ident=0):
        self.data = bytearray(RECORD_SIZE)
        self.word(0, code)
        self.word(4, ident & 0xFFFFFFFF)

    def put(self, offset, value):
        self.data[offset:offset + len(value)] = value
        return self

    def word(self, offset, value):
        struct.pack_into("<I", self.data, offset, value & 0xFFFFFFFF)
        return self

    def byte(self, offset, value):
        self.data[offset] = value
        return self

    def i32(self, offset):
        return struct.unpack_from("<i", self.data, offset)[0]

    def get(self, offset, n):
        return bytes(self.data[offset:offset + n])


class Device:
    """A tee-host process on its own socket and root key, with one client session."""

    def __init__(self, name, tee_host, ta_dir, pipe_client, workdir, root_key):
        self.name = name
        self.socket = os.path.join(workdir, name + ".sock")
        self.console = open(os.path.join(workdir, name + ".console"), "wb")
        self.host = subprocess.Popen(
            [tee_host, "--socket", self.socket, "--ta-dir", ta_dir, "--root-key", root_key.hex()],
            stdout=self.console, stderr=self.console)
        for _ in range(500):
            if os.path.exists(self.socket):
                break
            time.sleep(0.01)
        self.pipe = subprocess.Popen([pipe_client, self.socket], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def run(self, record):
        """Sends the record, returns it as the application wrote it back."""
        message = bytearray(MESSAGE_SIZE)
        message[RECORD_AT:] = record.data
        self.pipe.stdin.write(message)
        self.pipe.stdin.flush()
        reply = self.pipe.stdout.read(4 + MESSAGE_SIZE)
        if len(reply) != 4 + MESSAGE_SIZE:
            raise RuntimeError(f"{self.name}: the device closed the session")
        result = struct.unpack_from("<I", reply, 0)[0]
        if result != 0:
            raise RuntimeError(f"{self.name}: invocation failed with 0x{result:08x}")
        record.data[:] = reply[4 + RECORD_AT:]
        return record

    def cmd(self, code, ident=0, **fields):
        """Builds, sends and returns a record; fields are given as at_<offset>=bytes|int."""
        record = Record(code, ident)
        for key, value in fields.items():
            offset = int(key[3:])
            if isinstance(value, int):
                record.word(offset, value)
            else:
                record.put(offset, value)
        return self.run(record)

    def close(self):
        self.pipe.stdin.close()
        self.pipe.wait(timeout=30)
        self.host.terminate()
        self.host.wait(timeout=30)
        self.console.close()
