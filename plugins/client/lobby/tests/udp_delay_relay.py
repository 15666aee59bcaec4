#!/usr/bin/python3
"""A UDP relay on 127.0.0.1 that holds every datagram for a while.

    udp_delay_relay.py TARGET_PORT UP_DELAY_MS DOWN_DELAY_MS LIFETIME_S

Listens on a free port of 127.0.0.1 and prints "relay listening on PORT".
Datagrams from a client go to 127.0.0.1:TARGET_PORT UP_DELAY_MS after they
arrived, the answers back to the client that spoke last DOWN_DELAY_MS after
theirs. Ends after LIFETIME_S seconds or when its standard input closes.
"""
import heapq
import select
import socket
import sys
import time


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    target = ("127.0.0.1", int(argv[1]))
    up_delay = int(argv[2]) / 1000.0
    down_delay = int(argv[3]) / 1000.0
    end = time.monotonic() + float(argv[4])
    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", 0))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    back.bind(("127.0.0.1", 0))
    print("relay listening on %d" % front.getsockname()[1], flush=True)
    client = None
    queue = []  # (due, sequence, to the server?, data)
    sequence = 0
    watched = [front, back, sys.stdin]
    while time.monotonic() < end:
        now = time.monotonic()
        timeout = 0.05 if not queue else max(0.0, min(0.05, queue[0][0] - now))
        readable, _, _ = select.select(watched, [], [], timeout)
        for s in readable:
            if s is sys.stdin:
                if not sys.stdin.buffer.read1(4096):
                    return 0
                continue
            data, sender = s.recvfrom(65536)
            if s is front:
                client = sender
            sequence += 1
            delay = up_delay if s is front else down_delay
            heapq.heappush(queue, (time.monotonic() + delay, sequence, s is front, data))
        now = time.monotonic()
        while queue and queue[0][0] <= now:
            _, _, upward, data = heapq.heappop(queue)
            if upward:
                back.sendto(data, target)
            elif client is not None:
                front.sendto(data, client)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
