#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Ctrl-C during a long plovenfit in an interactive Octave session.

Starts octave-cli on a pseudo-terminal, starts a fit whose exact search over
every position takes minutes ('Candidates', 'all' at M = 30000), types
Ctrl-C after a second and checks that ploven:interrupted arrives within a
few seconds, and that the session still answers with a correct fit.

    plovenfit_interrupt_test.py OCTAVE_CLI MODULE_DIR
"""
import os
import pty
import select
import signal
import sys
import time

LIMIT_S = 10.0


def main():
    octave, module_dir = sys.argv[1:3]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.pop("DISPLAY", None)
        os.environ["TERM"] = "dumb"
        os.execvp(octave, [octave, "--norc", "--no-history", "--quiet",
                           "--no-gui", "--path", module_dir])
    seen = bytearray()

    def read_until(markers, timeout):
        deadline = time.monotonic() + timeout
        while not any(m in seen for m in markers):
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            try:
                data = os.read(fd, 4096)
            except OSError:
                return False
            if not data:
                return False
            seen.extend(data)
        return True

    def send(line):
        os.write(fd, line.encode() + b"\r")

    def fail(why):
        sys.stdout.write(seen.decode(errors="replace"))
        print("\nFAIL: " + why)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        sys.exit(1)

    send("disp(['ready' '-1'])")
    if not read_until([b"ready-1"], 120):
        fail("no Octave prompt")
    send("M = 30000; y = sin((1:M)') + ((1:M)' > M / 3); "
         "disp(['fit' '-started']); "
         "try, plovenfit(y, [], 'Candidates', 'all', 'MinSegment', 3000); "
         "disp(['fit' '-returned']); "
         "catch e, disp(['caught ' e.identifier]); end")
    if not read_until([b"fit-started"], 60):
        fail("the fit did not start")
    time.sleep(1.0)
    os.write(fd, b"\x03")
    typed = time.monotonic()
    if not read_until([b"caught ploven:interrupted"], LIMIT_S):
        fail("no ploven:interrupted within %.0f s of Ctrl-C" % LIMIT_S)
    if b"fit-returned" in seen:
        fail("the fit returned")
    print("Ctrl-C to ploven:interrupted: %.3f s" % (time.monotonic() - typed))

    send("f = plovenfit([zeros(40, 1); 3 * ones(40, 1)] + cos(1:80)'); "
         "disp(['change' sprintf('-%d.', f.changes)])")
    if not read_until([b"change-41."], 60):
        fail("the session does not give the right fit after the interrupt")
    send("exit(0)")
    _, status = os.waitpid(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        fail("Octave did not exit cleanly: status %d" % status)
    print("session alive after the interrupt; the next fit is right")


if __name__ == "__main__":
    main()
