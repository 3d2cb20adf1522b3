#!/usr/bin/env python3
"""How the rig reads the guest's console when QEMU ends (no guest needed)."""
import argparse
import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402


class EndingQemu:
    """QEMU that writes the guest's last lines and ends in the same moment:
    the harness first learns of them when it asks whether QEMU still runs."""

    def __init__(self, console, last):
        self.console = console
        self.last = last
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            with open(self.console, "a") as f:
                f.write(self.last)
            self.returncode = 0
        return self.returncode

    def wait(self, timeout=None):
        return self.poll()


class ConsoleAtQemuEnd(unittest.TestCase):
    def start(self):
        """A rig whose guest has booted and printed one line."""
        self.folder = tempfile.mkdtemp(prefix="krv-rig-test-")
        opts = argparse.Namespace(artifacts=self.folder, boot_timeout=30, timeout=30)
        self.rig = rig.Rig(opts)
        self.addCleanup(shutil.rmtree, self.rig.tmp, True)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.rig.console = os.path.join(self.folder, "console.log")
        with open(self.rig.console, "w") as f:
            f.write("RIG: booting\nRIG-READY\nfirst line\n")

    def follow(self, last):
        self.rig.qemu = EndingQemu(self.rig.console, last)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            rc = self.rig.follow_console(0.0)
        return rc, out.getvalue()

    def test_last_lines_before_the_end_are_read(self):
        # (what the guest wrote last, the command's exit code, its output)
        cases = [
            ("RIG-EXIT rc=0\n", 0, "first line\n"),
            ("last line\nRIG-EXIT rc=3\n", 3, "first line\nlast line\n"),
            # The marker on a line the console never ended.
            ("RIG-EXIT rc=1", 1, "first line\n"),
            ("no line end RIG-EXIT rc=0\n", 0, "first line\nno line end \n"),
        ]
        for last, code, output in cases:
            with self.subTest(last=last):
                self.start()
                self.assertEqual(self.follow(last), (code, output))

    def test_qemu_ending_without_the_marker_fails_the_rig(self):
        self.start()
        with self.assertRaisesRegex(rig.RigError, "QEMU ended"):
            self.follow("last line\n")


if __name__ == "__main__":
    unittest.main()
