#!/usr/bin/env python3
"""Ports to hand to a program that binds them itself (wfsim's locator, dovelsrv's SOAP port, a
server started on a chosen port). A port taken from a bind to port 0 comes from the kernel's
range for port 0, from which every other process's bind to port 0 is served too, so on a busy
machine it is often taken before the program binds it. These are picked at random among the
ports the kernel never hands out for port 0, and are free when picked.

Run as a script, it prints one."""
import random
import socket

KERNEL_RANGE_FILE = "/proc/sys/net/ipv4/ip_local_port_range"
# The kernel's default, where its setting cannot be read.
DEFAULT_KERNEL_RANGE = (32768, 60999)
LOWEST = 1024
HIGHEST = 65535
# Random picks that are all in use mean something is wrong, not that the machine is busy.
PICK_TRIES = 1000


def kernel_range():
    """(low, high): the ports the kernel hands out for port 0, read now."""
    try:
        with open(KERNEL_RANGE_FILE) as setting:
            low, high = (int(word) for word in setting.read().split())
        return low, high
    except (OSError, ValueError):
        return DEFAULT_KERNEL_RANGE


def ports_outside(kernel):
    """The spans (first, last) of ports from LOWEST on below and above the kernel's range; the
    whole span from LOWEST when that range leaves none."""
    low, high = kernel
    spans = [(LOWEST, min(low - 1, HIGHEST)), (max(high + 1, LOWEST), HIGHEST)]
    return [(first, last) for first, last in spans if first <= last] or [(LOWEST, HIGHEST)]


def random_port(spans):
    offset = random.randrange(sum(last - first + 1 for first, last in spans))
    for first, last in spans:
        if offset <= last - first:
            return first + offset
        offset -= last - first + 1
    raise AssertionError("offset beyond the spans")


def is_free(port):
    """No socket holds the port: a bind to every address without SO_REUSEADDR fails when one
    holds it on 0.0.0.0, 127.0.0.1 or any other address."""
    with socket.socket() as probe:
        try:
            probe.bind(("0.0.0.0", port))
        except OSError:
            return False
    return True


def free_port():
    spans = ports_outside(kernel_range())
    for _ in range(PICK_TRIES):
        port = random_port(spans)
        if is_free(port):
            return port
    raise RuntimeError("no free port in %d picks among %s" % (PICK_TRIES, spans))


if __name__ == "__main__":
    print(free_port())
