#!/usr/bin/env python3
"""The caller's terminal of the demo: a raw keyboard on a TCP connection to
the BBS, the bytes coming back shown as CP437 (as a PC terminal program shows
them) in this UTF-8 terminal."""
import os, select, socket, sys, termios, time, tty

for _ in range(100):  # the BBS may not be listening yet
    try:
        sock = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
        break
    except ConnectionRefusedError:
        time.sleep(0.1)
else:
    sys.exit("demo-caller: nobody answers on port " + sys.argv[1])
stdin = sys.stdin.fileno()
saved = termios.tcgetattr(stdin)
tty.setraw(stdin)
try:
    while True:
        ready, _, _ = select.select([sock, stdin], [], [])
        if sock in ready:
            data = sock.recv(4096)
            if not data:
                break
            os.write(1, data.decode("cp437").encode("utf-8"))
        if stdin in ready:
            keys = os.read(stdin, 64)
            if not keys:
                break
            sock.sendall(keys)
finally:
    termios.tcsetattr(stdin, termios.TCSADRAIN, saved)
