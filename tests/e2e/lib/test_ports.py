#!/usr/bin/env python3
"""The harness's port pick: outside the kernel's range for port 0, and free."""
import os
import socket
import subprocess
import sys
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import ports  # noqa: E402

PICKS = 2000


def in_spans(port, spans):
    return any(first <= port <= last for first, last in spans)


class PickTest(unittest.TestCase):
    def test_a_pick_is_never_one_the_kernel_hands_out_for_port_zero(self):
        low, high = ports.kernel_range()
        for _ in range(PICKS):
            port = ports.free_port()
            self.assertTrue(ports.LOWEST <= port <= ports.HIGHEST, port)
            self.assertFalse(low <= port <= high, "%d in %d-%d" % (port, low, high))

    def test_the_picks_spread_over_the_ports_outside_the_kernel_range(self):
        # kernel range -> where picks fall
        cases = [
            ((32768, 60999), [(1024, 32767), (61000, 65535)]),
            ((1024, 60999), [(61000, 65535)]),
            ((2000, 65535), [(1024, 1999)]),
            ((1024, 65535), [(1024, 65535)]),
        ]
        for kernel, spans in cases:
            with self.subTest(kernel=kernel), \
                    mock.patch.object(ports, "kernel_range", return_value=kernel):
                picked = [ports.free_port() for _ in range(PICKS)]
                self.assertEqual([p for p in picked if not in_spans(p, spans)], [])
                # Every span is drawn from, not one end of it only.
                for first, last in spans:
                    inside = [p for p in picked if first <= p <= last]
                    self.assertTrue(inside, (first, last))
                    if last - first > 100:
                        self.assertGreater(max(inside) - min(inside), (last - first) // 2)

    def test_a_port_held_on_any_address_is_passed_over(self):
        holders = [("127.0.0.1", True), ("0.0.0.0", True), ("127.0.0.1", False)]
        for address, listening in holders:
            with self.subTest(address=address, listening=listening), \
                    socket.socket() as holder:
                holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                holder.bind((address, 0))
                if listening:
                    holder.listen(1)
                held = holder.getsockname()[1]
                other = ports.free_port()
                with mock.patch.object(ports, "random_port", side_effect=[held, other]) as pick:
                    self.assertEqual(ports.free_port(), other)
                self.assertEqual(pick.call_count, 2)
                self.assertFalse(ports.is_free(held))

    def test_the_script_prints_a_free_port(self):
        printed = subprocess.run([sys.executable, os.path.join(HERE, "ports.py")],
                                 capture_output=True, text=True, check=True).stdout
        low, high = ports.kernel_range()
        port = int(printed)
        self.assertFalse(low <= port <= high, port)
        self.assertTrue(ports.is_free(port), port)


if __name__ == "__main__":
    unittest.main(verbosity=2)
