#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Ctrl-C during a long fit in an interactive Octave session.

Starts octave-cli on a pseudo-terminal, as a user's terminal would run it,
starts a fit that never ends by itself (max_sweeps = Inf, a tol no change
can meet), types Ctrl-C after a second and checks that ploven:interrupted
arrives within a few seconds, that the session still answers, and that the
next call gives a golden fixture's result bit for bit.

    interrupt_test.py OCTAVE_CLI MODULE_DIR TESTS_OCTAVE_DIR
                      [plovenpath|plovenfit|plovenfit_fixed|plovenfit_panel]

With "plovenpath" the long computation is a penalty path of plovenpath on a
long series instead, stopped between its Newton steps and scans; with
"plovenfit" it is plovenfit's exact search over every position, and the
session must then give a correct fit; "plovenfit_fixed" is the same search
inside the alternation of a fit with 'Fixed'; "plovenfit_panel" is a panel
of such series fitted two at a time, and the session must then give a
correct panel.
"""
import os
import pty
import select
import signal
import sys
import time

LIMIT_S = 10.0  # "a few seconds", with room for a loaded machine


def main():
    octave, module_dir, tests_dir = sys.argv[1:4]
    which = sys.argv[4] if len(sys.argv) > 4 else "ploven"
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.pop("DISPLAY", None)
        # A plain terminal: no colours or bracketed paste in the output.
        os.environ["TERM"] = "dumb"
        os.execvp(octave, [octave, "--norc", "--no-history", "--quiet",
                           "--no-gui", "--path", module_dir,
                           "--path", tests_dir])
    seen = bytearray()

    def read_until(marker, timeout):
        """Waits for marker (or any of a tuple of them) in the output; None
        on timeout or exit."""
        markers = marker if isinstance(marker, tuple) else (marker,)
        deadline = time.monotonic() + timeout
        while not any(m in seen for m in markers):
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            try:
                data = os.read(fd, 4096)
            except OSError:
                return None
            if not data:
                return None
            seen.extend(data)
        return bytes(seen)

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

    # No fit has started when the prompt answers this.
    send("disp(['ready' '-1'])")
    if read_until(b"ready-1", 120) is None:
        fail("no Octave prompt")
    if which == "plovenpath":
        # A path of many values down to a small penalty on a long noisy
        # series: far more than a second of Newton steps and scans.
        send("M = 2000000; t = (1:M)'; Y = [ones(M, 1), sin(t), cos(t)]; "
             "x = Y * [1; 2; 3] + (t > M / 2) + sin(t .^ 1.5); "
             "disp(['fit' '-started']); "
             "try, plovenpath(x, Y, 'Lambda', logspace(3, -3, 400)); disp(['fit' '-returned']); "
             "catch e, disp(['caught ' e.identifier]); end")
    elif which in ("plovenfit", "plovenfit_fixed"):
        # The exact search over every position takes half a minute or
        # more at this M on one thread; with Fixed the alternation runs it
        # again and again.
        fixed = ", 'Fixed', cos((1:M)')" if which == "plovenfit_fixed" else ""
        send("M = 300000; y = sin((1:M)') + ((1:M)' > M / 3); "
             "disp(['fit' '-started']); "
             "try, plovenfit(y, [], 'Candidates', 'all', 'MinSegment', 30000, 'Threads', 1"
             + fixed + "); "
             "disp(['fit' '-returned']); "
             "catch e, disp(['caught ' e.identifier]); end")
    elif which == "plovenfit_panel":
        # Eight series whose exact searches take seconds each, two threads:
        # the panel runs far longer than the second before Ctrl-C.
        send("M = 100000; t = (1:M)'; Y = sin(t * (1:8)) + (t > M / 3); "
             "disp(['fit' '-started']); "
             "try, plovenfit(Y, [], 'Candidates', 'all', 'MinSegment', 10000, 'Threads', 2); "
             "disp(['fit' '-returned']); "
             "catch e, disp(['caught ' e.identifier]); end")
    else:
        # Every jump row is zero (lambda large), so no line search runs and
        # a negative tol keeps the sweeps going until stopped.
        send("M = 20000; t = (1:M)'; Y = [ones(M, 1), sin(t)]; "
             "x = Y * [1; 2] + (t > M / 2); "
             "disp(['fit' '-started']); "
             "try, ploven(x, Y, 1e6, ones(M - 1, 1), -1, Inf); disp(['fit' '-returned']); "
             "catch e, disp(['caught ' e.identifier]); end")
    if read_until(b"fit-started", 60) is None:
        fail("the fit did not start")
    time.sleep(1.0)
    os.write(fd, b"\x03")  # Ctrl-C, through the terminal's line discipline
    typed = time.monotonic()
    if read_until(b"caught ploven:interrupted", LIMIT_S) is None:
        fail("no ploven:interrupted within %.0f s of Ctrl-C" % LIMIT_S)
    elapsed = time.monotonic() - typed
    if b"fit-returned" in seen:
        fail("the fit returned")
    print("Ctrl-C to ploven:interrupted: %.3f s" % elapsed)

    if which == "plovenfit_panel":
        # The session goes on, and a panel still finds each series' change.
        send("y = [zeros(40, 1); 3 * ones(40, 1)] + cos(1:80)'; f = plovenfit([y, y]); "
             "disp(['change' sprintf('-%d.', f.changes)])")
        if read_until(b"change-41.-41.", 60) is None:
            fail("the session does not give the right panel after the interrupt")
    elif which in ("plovenfit", "plovenfit_fixed"):
        # The session goes on, and plovenfit still finds the change.
        send("f = plovenfit([zeros(40, 1); 3 * ones(40, 1)] + cos(1:80)'); "
             "disp(['change' sprintf('-%d.', f.changes)])")
        if read_until(b"change-41.", 60) is None:
            fail("the session does not give the right fit after the interrupt")
    else:
        # The session goes on, and the module still gives the golden result.
        send("c = golden_fixtures(); ok = same_bits(fit_golden(c(1)), c(1).B); "
             "disp(['same' sprintf('-bits-%d.', ok)])")
        if read_until((b"same-bits-1.", b"same-bits-0."), 60) is None:
            fail("the session does not answer after the interrupt")
        if b"same-bits-1." not in seen:
            fail("the call after the interrupt differs from the fixture")
    send("exit(0)")
    _, status = os.waitpid(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        fail("Octave did not exit cleanly: status %d" % status)
    print("session alive after the interrupt; the next call is right")


if __name__ == "__main__":
    main()
