# A peer of the transport tests: connects to host:service (service "0": the local socket
# host, "@" for the abstract namespace) and says whether the server closed it at once.
import socket
import sys

host, service = sys.argv[1], sys.argv[2]
if service == "0":
    c = socket.socket(socket.AF_UNIX)
    c.connect("\0" + host[1:] if host.startswith("@") else host)
else:
    c = socket.create_connection((host, int(service)))
c.settimeout(5)
print("closed" if c.recv(1) == b"" else "open")
