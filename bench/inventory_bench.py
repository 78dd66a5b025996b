#!/usr/bin/python3
"""CPU time and peak memory of one korvoWebInventory run on a host with the
sample servers (nginx, apache2, lighttpd, tomcat10 on 127.0.0.1), optionally
nginx and apache2 in two containers, and a few hundred other processes.

Usage (as root): bench/inventory_bench.py [--build build] [--others 300]
                                          [--runs 5] [--containers]
Each run is measured by GNU time: its CPU (user + system) includes the
korvoSvrFinder children it ran and waited for; the peak RSS is the largest
of the inventory and those children. `ps -e -o pid,ppid,comm,args` is
measured the same way on the same machine for scale. The servers come from
the end-to-end test's fixtures (tests/e2e/test_inventory.py).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import korvo  # noqa: E402
import test_inventory  # noqa: E402


def measure(argv):
    """(cpu seconds, peak RSS KiB, stdout, stderr) of one run, from GNU time
    (Debian package `time`): its own small image is what the child starts
    from, so the peak is the program's and not this script's."""
    with tempfile.NamedTemporaryFile("r") as rep:
        res = subprocess.run(["/usr/bin/time", "-o", rep.name, "-f", "%U %S %M"] + list(argv),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, errors="replace")
        assert res.returncode == 0, (argv, res.returncode, res.stderr[-2000:])
        user, system, rss = rep.read().split()
    return float(user) + float(system), int(rss), res.stdout, res.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--others", type=int, default=300)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--containers", action="store_true")
    args = ap.parse_args()
    inventory = os.path.join(os.path.abspath(args.build), "korvoWebInventory")

    sleepers = [subprocess.Popen(["sleep", "3600"]) for _ in range(args.others)]
    tmp = tempfile.mkdtemp(prefix="korvo-invbench-")
    try:
        with test_inventory.host_servers(tmp) as host:
            if args.containers:
                ctx = test_inventory.container_servers()
                cts = ctx.__enter__()
            else:
                ctx, cts = None, {}
            try:
                procs = len(korvo.all_pids())
                rows = []
                for _ in range(args.runs):
                    start = time.monotonic()
                    cpu, rss, text, log = measure([inventory, "--verbose"])
                    wall = time.monotonic() - start
                    if wall > 30:
                        # A finder that ran into its time limit: say whose.
                        sys.stderr.write("slow run:\n" + "\n".join(
                            line for line in log.splitlines() if "WebSvrFinder" in line) + "\n")
                    ps_cpu, ps_rss, _, _ = measure(["ps", "-e", "-o", "pid,ppid,comm,args"])
                    rows.append((cpu, rss, wall, len(text.splitlines()), ps_cpu, ps_rss))
            finally:
                if ctx:
                    ctx.__exit__(None, None, None)
    finally:
        for s in sleepers:
            s.kill()
        for s in sleepers:
            s.wait()
        subprocess.run(["rm", "-rf", tmp])

    print("processes on the machine: %d; sample servers: %d host, %d in containers"
          % (procs, len(host), len(cts)))
    print("run  inventory CPU  peak RSS  wall    servers  ps CPU   ps peak")
    for i, (cpu, rss, wall, n, ps_cpu, ps_rss) in enumerate(rows, 1):
        print("%-4d %8.3f s  %6d KiB  %5.2f s  %5d  %7.3f s  %5d KiB" % (i, cpu, rss, wall, n, ps_cpu, ps_rss))
    best = min(rows)
    print("best: inventory CPU %.3f s, peak %d KiB (largest over runs %d KiB); ps CPU %.3f s"
          % (best[0], best[1], max(r[1] for r in rows), min(r[4] for r in rows)))


if __name__ == "__main__":
    main()
