#!/usr/bin/env python3
"""Runs the client with its web service and game server pointed at a loopback
port of this run's own where nothing listens: the port is held bound (and not
listening) while the client runs, so every connection to it is refused and no
other server on the machine can come up there meanwhile.

    run_without_servers.py PRIZEDRAW [client arguments...]
"""

import socket
import subprocess
import sys

ADDRESS = "127.0.0.1"


def main():
    client, args = sys.argv[1], sys.argv[2:]
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
        held.bind((ADDRESS, 0))  # bound, never listening: connections are refused
        port = held.getsockname()[1]
        return subprocess.call([client, *args, "--web-url", f"https://{ADDRESS}:{port}",
                                "--game-server", ADDRESS, "--game-port", str(port)])


if __name__ == "__main__":
    sys.exit(main())
