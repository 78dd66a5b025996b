#!/usr/bin/python3
"""CPU time and peak memory of the finder on a real nginx master with a large
configuration, next to `nginx -t` on the same tree in the same run.

Generates a tree of N server blocks spread over F included files (plus a
small tree for comparison), starts /usr/sbin/nginx as a master on 127.0.0.1
for each, and measures with GNU time (/usr/bin/time, Debian package "time"):
  - `nginx -t -c <conf>`: user+sys CPU and peak RSS;
  - `korvoSvrFinder <master pid>`: user+sys CPU and peak RSS.
The finder's wall time includes its deliberate throttle (50 ms every 256
tokens), which costs no CPU; it is printed for information only.

Usage (as root):
  bench/nginx_bench.py [--finder build/korvoSvrFinder] [--servers 6000] [--files 300] [--runs 3]
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

NGINX = "/usr/sbin/nginx"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def server_text(i, port):
    return (
        "server {\n"
        "    listen 127.0.0.1:%d;\n"
        "    server_name s%d.bench.example www.s%d.bench.example;\n"
        "    root /srv/bench/s%d/htdocs;\n"
        "    index index.html index.htm;\n"
        "    # per-site tuning, as generated sites carry\n"
        "    client_max_body_size 16m;\n"
        "    location / {\n"
        "        try_files $uri $uri/ /index.html;\n"
        "    }\n"
        "    location /static/ {\n"
        "        alias /srv/bench/s%d/static/;\n"
        "        expires 30d;\n"
        "        add_header Cache-Control \"public, max-age=2592000\";\n"
        "    }\n"
        "    location ~ \\.php$ {\n"
        "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
        "        fastcgi_param QUERY_STRING $query_string;\n"
        "        fastcgi_pass 127.0.0.1:9000;\n"
        "    }\n"
        "    location = /robots.txt { access_log off; log_not_found off; }\n"
        "}\n" % (port, i, i, i, i))


def make_tree(root, servers, files, port):
    conf = os.path.join(root, "conf", "nginx.conf")
    write(conf,
          "pid %s/nginx.pid;\nerror_log %s/error.log;\nworker_processes 1;\n"
          "events { worker_connections 64; }\n"
          "http {\n    access_log off;\n    server_names_hash_max_size 65536;\n"
          "    server_names_hash_bucket_size 128;\n    include sites/*.conf;\n}\n" % (root, root))
    per = max(1, (servers + files - 1) // files)
    n = 0
    for f in range(files):
        chunk = []
        for _ in range(per):
            if n >= servers:
                break
            chunk.append(server_text(n, port))
            n += 1
        if chunk:
            write(os.path.join(root, "conf", "sites", "site%04d.conf" % f), "".join(chunk))
    size = 0
    for d, _, names in os.walk(os.path.join(root, "conf")):
        size += sum(os.path.getsize(os.path.join(d, x)) for x in names)
    return conf, size


def measured(argv):
    """Runs argv under GNU time; returns (exit status, stdout bytes, cpu
    seconds, peak RSS KiB, wall seconds). GNU time forks the program from its
    own small image, so the peak RSS is the program's and not this script's
    (a child forked straight from Python starts with Python's resident set)."""
    with tempfile.NamedTemporaryFile("r", prefix="korvo-bench-time-") as tf:
        start = time.monotonic()
        res = subprocess.run(["/usr/bin/time", "-o", tf.name, "-f", "%U %S %M"] + list(argv),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        wall = time.monotonic() - start
        user, system, rss = tf.read().split()[-3:]
    return res.returncode, res.stdout, float(user) + float(system), int(rss), wall


def bench_tree(finder, servers, files, runs):
    root = tempfile.mkdtemp(prefix="korvo-nginx-bench-")
    master = None
    try:
        port = free_port()
        conf, size = make_tree(root, servers, files, port)
        t_cpu, t_rss = [], []
        for _ in range(runs):
            rc, _, cpu, rss, _ = measured([NGINX, "-t", "-q", "-c", conf])
            if rc != 0:
                sys.exit("nginx -t failed on the generated tree")
            t_cpu.append(cpu)
            t_rss.append(rss)
        subprocess.run([NGINX, "-c", conf], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(root, "nginx.pid")) as f:
            master = int(f.read())
        f_cpu, f_rss, f_wall = [], [], []
        for _ in range(runs):
            rc, out, cpu, rss, wall = measured([finder, str(master)])
            if rc != 0 or not out.startswith(b"{"):
                sys.exit("finder failed: %r" % out[:200])
            f_cpu.append(cpu)
            f_rss.append(rss)
            f_wall.append(wall)
        n_roots = out.count(b"/srv/bench/")
        return {
            "servers": servers, "files": files + 1, "bytes": size, "roots": n_roots,
            "nginx_t_cpu": min(t_cpu), "nginx_t_rss": max(t_rss),
            "finder_cpu": min(f_cpu), "finder_rss": max(f_rss), "finder_wall": min(f_wall),
        }
    finally:
        if master:
            try:
                os.kill(master, signal.SIGTERM)
                for _ in range(100):
                    os.kill(master, 0)
                    time.sleep(0.05)
            except ProcessLookupError:
                pass
        shutil.rmtree(root, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--finder", default=os.environ.get("KORVO_FINDER", os.path.join(here, "build", "korvoSvrFinder")))
    ap.add_argument("--servers", type=int, default=6000)
    ap.add_argument("--files", type=int, default=300)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root (nginx binds and writes its pid file)")
    rows = [bench_tree(args.finder, 10, 1, args.runs),
            bench_tree(args.finder, args.servers, args.files, args.runs)]
    print("%8s %6s %10s %7s | %12s %12s | %12s %12s %12s" % (
        "servers", "files", "conf bytes", "roots", "nginx-t cpu", "nginx-t rss", "finder cpu", "finder rss",
        "finder wall"))
    for r in rows:
        print("%8d %6d %10d %7d | %10.3f s %9d KiB | %10.3f s %9d KiB %10.2f s" % (
            r["servers"], r["files"], r["bytes"], r["roots"], r["nginx_t_cpu"], r["nginx_t_rss"],
            r["finder_cpu"], r["finder_rss"], r["finder_wall"]))


if __name__ == "__main__":
    main()
