# Reads an encrypted log stream the way the reading tool does, with independent tools: the
# openssl command line decrypts the 32-byte AES-256-ECB units, Python's zlib inflates the
# streams one after another, skipping the zero padding that follows a flush.
# usage: log_stream_peer.py <key hex> <encrypted file> <output file>
import subprocess
import sys
import zlib

key, src, dst = sys.argv[1:4]
plain = subprocess.run(["openssl", "enc", "-d", "-aes-256-ecb", "-nopad", "-K", key, "-in", src],
                       check=True, capture_output=True).stdout
out = bytearray()
streams = 0
rest = plain
while rest:
    rest = rest.lstrip(b"\0")  # a zlib stream never starts with a zero byte
    if not rest:
        break
    d = zlib.decompressobj()
    out += d.decompress(rest)
    if not d.eof:
        sys.exit("truncated stream")
    streams += 1
    rest = d.unused_data
open(dst, "wb").write(out)
print(streams)
