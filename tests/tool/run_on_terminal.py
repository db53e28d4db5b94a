"""Runs a command with its standard error on a pseudo-terminal and its standard output into a
file, and writes every byte the terminal was sent into another file (the terminal in raw mode, so
that the bytes stay as the program wrote them). Exits with the command's exit code.

    run_on_terminal.py OUTPUT TERMINAL COMMAND...
"""
import os
import pty
import subprocess
import sys
import threading
import tty


def main():
    output, terminal, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    master, slave = pty.openpty()
    tty.setraw(slave)
    seen = bytearray()

    def drain():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # the last writer is gone (Linux says EIO)
                return
            if not data:
                return
            seen.extend(data)

    reader = threading.Thread(target=drain)
    reader.start()
    with open(output, "wb") as out:
        code = subprocess.call(command, stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
    os.close(slave)
    reader.join()
    os.close(master)
    with open(terminal, "wb") as out:
        out.write(seen)
    sys.exit(code)


if __name__ == "__main__":
    main()
