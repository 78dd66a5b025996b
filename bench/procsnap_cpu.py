#!/usr/bin/python3
"""CPU time of one process-table snapshot pass over this machine's /proc,
next to `ps -e -o pid,ppid,lstart,comm,args` in the same run.

Usage: bench/procsnap_cpu.py <build dir> [rounds]
Both are run `rounds` times, alternating; CPU time (user + system) of each
child comes from RUSAGE_CHILDREN. For the pass, the whole program (start-up
and teardown included) is charged, and the pass's own CPU time as the
program reports it is shown next to it. Figures are per process on /proc.
"""
import os
import resource
import subprocess
import sys


def child_cpu(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(argv, stdout=subprocess.PIPE, check=True, text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    passer = os.path.join(build, "bench", "bench_procsnap_pass")
    ps_argv = ["ps", "-e", "-o", "pid,ppid,lstart,comm,args"]
    ps_cpu, pass_cpu, pass_self = [], [], []
    records = procs = 0
    for _ in range(rounds):
        cpu, out = child_cpu(ps_argv)
        ps_cpu.append(cpu)
        procs = len(out.splitlines()) - 1
        cpu, out = child_cpu([passer])
        pass_cpu.append(cpu)
        fields = dict(kv.split("=") for kv in out.split())
        records = int(fields["records"])
        pass_self.append(float(fields["pass_cpu_s"]))
    med = lambda v: sorted(v)[len(v) // 2]
    print(f"processes (ps lines): {procs}, records made by the pass: {records}, rounds: {rounds}")
    print(f"ps -e -o pid,ppid,lstart,comm,args  CPU median {med(ps_cpu)*1e3:.1f} ms"
          f"  ({med(ps_cpu)/max(procs,1)*1e6:.1f} us per process)")
    print(f"snapshot pass program (whole)       CPU median {med(pass_cpu)*1e3:.1f} ms"
          f"  ({med(pass_cpu)/max(records,1)*1e6:.1f} us per process)")
    print(f"snapshot pass itself (getrusage)    CPU median {med(pass_self)*1e3:.1f} ms"
          f"  ({med(pass_self)/max(records,1)*1e6:.1f} us per process)")


if __name__ == "__main__":
    main()
