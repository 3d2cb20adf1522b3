#!/usr/bin/env python3
"""Where the rig puts each bench port on QEMU's USB tree."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402


def port(n, location, speed):
    return {"port": str(n), "socket": f"/s/port-{n}.sock", "location": location, "speed": speed}


class Placement(unittest.TestCase):
    def test_table(self):
        # (ports, expected placements, expected hubs, number of notes)
        cases = [
            ([port(1, "0-3", "super")], {"1": (0, "3")}, [], 0),
            ([port(1, "0-8.2", "full")], {"1": (0, "8.2")}, [("hub0_8", 0, "8")], 0),
            ([port(1, "0-8.7.2", "full")], {"1": (0, "8.7.2")},
             [("hub0_8", 0, "8"), ("hub0_8_7", 0, "8.7")], 0),
            # A fast device behind a hub goes to the first free root port.
            ([port(1, "0-1", "super"), port(2, "0-8.3", "high")], {"1": (0, "1"), "2": (0, "2")}, [], 1),
            # The host's USB 3 root ports 16..30 are QEMU's ports 1..15; a
            # slower device there, or beyond them, has no such place.
            ([port(1, "0-16", "super"), port(2, "0-30", "super"), port(3, "0-3", "high")],
             {"1": (0, "1"), "2": (0, "15"), "3": (0, "3")}, [], 0),
            ([port(1, "0-16", "high")], {"1": (0, "1")}, [], 1),
            ([port(1, "0-31", "super")], {"1": (0, "1")}, [], 1),
            # Both kinds of port of one connector: the second device moves.
            ([port(1, "0-1", "high"), port(2, "0-16", "super")], {"1": (0, "1"), "2": (0, "2")}, [], 1),
            # Beyond QEMU's 8 hub ports.
            ([port(1, "0-8.9", "full")], {"1": (0, "1")}, [], 1),
            # A second controller keeps its own numbering.
            ([port(1, "1-2", "high"), port(2, "0-2", "high")], {"1": (1, "2"), "2": (0, "2")}, [], 0),
        ]
        for ports, placements, hubs, notes in cases:
            with self.subTest(ports=ports):
                got_hubs, got, got_notes = rig.place_ports(ports)
                self.assertEqual(got, placements)
                self.assertEqual(got_hubs, hubs)
                self.assertEqual(len(got_notes), notes)

    def test_full_controller_is_refused(self):
        ports = [port(n, f"0-{n}", "super") for n in range(1, 16)] + [port(16, "0-9.1", "high")]
        with self.assertRaises(rig.RigError):
            rig.place_ports(ports)


if __name__ == "__main__":
    unittest.main()
