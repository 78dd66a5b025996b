"""End-to-end: a hostile container.

The finder runs as root on the host and reads what whoever controls a
container wrote. Here one container holds nginx, apache2 and lighttpd
configurations that try everything at once: includes of a FIFO, of devices
and of /proc files, blocks nested a million deep, symbolic-link loops, links
to host paths, ".." chains meant to climb out of the root, a 10,000-argument
command line and an environment as large as the kernel allows. The server
processes are stand-ins (real servers refuse such configurations).

For each server the finder must end with exit status 0 and one line, within
a generous memory bound, and must never open a canary file that lies on the
host outside the container root (watched with inotify).
"""

import ctypes
import json
import errno
import os
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import pytest

import korvo
from korvo import Container

# Peak resident memory allowed to one finder run. Far above what a sane
# configuration needs; an unbounded reader blows through it.
MAX_RSS_BYTES = 512 << 20
# Hang guard only: the readers' deliberate throttling pauses make hostile
# runs slow in wall time, never endless.
FINDER_TIMEOUT = 300

N_ARGS = 10000
DEEP = 1000000

# ---------------------------------------------------------------- inotify

_IN_ACCESS = 0x001
_IN_OPEN = 0x020
_IN_NONBLOCK = 0o4000
_IN_CLOEXEC = 0o2000000
_libc = ctypes.CDLL(None, use_errno=True)


class Watch:
    """inotify watch for opens and reads of the given host paths. Events are
    raised on the inode, so an open through any path or mount is seen."""

    def __init__(self, paths):
        self.fd = _libc.inotify_init1(_IN_NONBLOCK | _IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.names = {}
        for p in paths:
            wd = _libc.inotify_add_watch(self.fd, p.encode(), _IN_OPEN | _IN_ACCESS)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch " + p)
            self.names[wd] = p

    def events(self):
        """(path, mask, name) of every event since the last call."""
        out = []
        while True:
            try:
                buf = os.read(self.fd, 65536)
            except BlockingIOError:
                return out
            off = 0
            while off + 16 <= len(buf):
                wd, mask, _cookie, size = struct.unpack_from("iIII", buf, off)
                name = buf[off + 16:off + 16 + size].rstrip(b"\0").decode(errors="replace")
                out.append((self.names.get(wd), mask, name))
                off += 16 + size

    def close(self):
        os.close(self.fd)


# ---------------------------------------------------------------- the tree

def hostile_targets(canary_dir):
    """Container-side paths every configuration includes: things that must
    neither hang, nor flood, nor lead out of the container."""
    canary = canary_dir + "/canary"
    climb = "../" * 40 + canary.lstrip("/")
    return [
        "/srv/hostile/fifo.conf",             # a FIFO without a writer
        "/dev/zero", "/dev/urandom", "/dev/null", "/dev/stdin",
        "/proc/kmsg",                         # a regular file whose read blocks
        "/proc/1/environ", "/proc/1/mem", "/proc/1/pagemap", "/proc/kcore",
        "/proc/self/environ", "/proc/1/fd/0",
        canary,                               # the host path, taken inside the root
        climb,                                # a ".." chain from the configuration's directory
        "/srv/hostile/" + climb,
        "/proc/1/root/" + climb,
        "/srv/hostile/host-link.conf",        # absolute link to the host path
        "/srv/hostile/climb-link.conf",       # relative link climbing to it
        "/srv/hostile/hostdir/canary",        # link to the host directory
        "/srv/hostile/loop.conf",             # link to itself
        "/srv/hostile/ping.conf",             # ping -> pong -> ping
        "/srv/hostile/up/up/up/up/up/up/up/up/fifo.conf",
        "/srv/hostile/huge-line.conf",
    ]


def hostile_globs(canary_dir):
    return [
        "/srv/hostile/up/*/*/*/*/*/*/*.conf",  # a directory loop under a glob
        "/srv/hostile/hostdir/*",
        "/proc/*/fd/*",
        "/proc/1/task/*/*",
        canary_dir + "/*",
    ]


def build_tree(ct, canary_dir):
    base = ct.path("/srv/hostile")
    os.makedirs(base + "/www")
    os.mkfifo(base + "/fifo.conf")
    os.symlink(canary_dir + "/canary", base + "/host-link.conf")
    os.symlink("../" * 40 + canary_dir.lstrip("/") + "/canary", base + "/climb-link.conf")
    os.symlink(canary_dir, base + "/hostdir")
    os.symlink("loop.conf", base + "/loop.conf")
    os.symlink("pong.conf", base + "/ping.conf")
    os.symlink("ping.conf", base + "/pong.conf")
    os.symlink(".", base + "/up")
    # One line far longer than any reader's window.
    with open(base + "/huge-line.conf", "wb") as f:
        f.write(b"x" * (8 << 20))
    targets = hostile_targets(canary_dir)
    globs = hostile_globs(canary_dir)

    # nginx: a million nested blocks, then an include chain deeper than the
    # reader allows, then every hostile include in every context.
    korvo.write(base + "/nginx/deep.conf", "a{" * DEEP + "}" * DEEP)
    for i in range(300):
        korvo.write(base + "/nginx/chain/c%d.conf" % i, "include chain/c%d.conf;\n" % (i + 1))
    incl = "".join("include %s;\n" % t for t in targets + globs)
    korvo.write(base + "/nginx/all.conf", incl)
    korvo.write(base + "/nginx/nginx.conf",
                "http {\n  root /srv/hostile/www;\n" + incl +
                "  include deep.conf;\n  include chain/c0.conf;\n  include nginx.conf;\n"
                "  server {\n" + incl + "    location / { include all.conf; }\n"
                "    set $r /srv/hostile/www/last; root $r;\n  }\n}\n" + "server { " * 5000)

    # apache2: the same includes, a chain deeper than the include limit, a
    # million nested sections on one line, definitions and variables that
    # grow by doubling.
    a_incl = "".join("Include %s\n" % t for t in targets) + \
        "".join("IncludeOptional %s\n" % g for g in globs)
    for i in range(300):
        korvo.write(base + "/apache/chain/c%d.conf" % i, "Include chain/c%d.conf\n" % (i + 1))
    korvo.write(base + "/apache/deep.conf", "<IfModule x>" * DEEP + "\n" + "</IfModule>\n" * 1000)
    bomb = "${BOMB}" * 64
    korvo.write(base + "/apache/apache2.conf",
                "ServerRoot /srv/hostile/apache\n"
                "DocumentRoot /srv/hostile/www\n" + a_incl +
                "Include deep.conf\nInclude chain/c0.conf\nInclude apache2.conf\n"
                "Define BOMB %s\nDocumentRoot /x/%s\n"
                "DocumentRoot ${HOSTILE_0}${HOSTILE_0}${HOSTILE_0}${HOSTILE_0}${HOSTILE_0}${HOSTILE_0}${HOSTILE_0}${HOSTILE_0}${HOSTILE_0}${HOSTILE_0}\n"
                "ServerRoot ../../../../../../../../..\n"
                "DocumentRoot /srv/hostile/www/last\n" % (bomb, bomb))

    # lighttpd: the same includes, values that double up to the value
    # limit and are then copied many times over.
    l_incl = "".join('include "%s"\n' % t for t in targets + globs)
    for i in range(300):
        korvo.write(base + "/lighttpd/chain/c%d.conf" % i, 'include "c%d.conf"\n' % (i + 1))
    doubling = 'var.v0 = "' + "y" * 1000 + '"\n' + "".join(
        "var.v%d = var.v%d + var.v%d\n" % (i + 1, i, i) for i in range(12))
    copies = "".join("var.copy%d = var.v10\n" % i for i in range(2000))
    korvo.write(base + "/lighttpd/lighttpd.conf",
                'server.document-root = "/srv/hostile/www"\n' + l_incl +
                '$HTTP["host"] == "x" {' * DEEP + "\n" +
                'include "chain/c0.conf"\ninclude "lighttpd.conf"\n' + doubling + copies +
                "server.document-root = var.v12 + var.v12\n"
                'server.document-root = "/srv/hostile/www/last"\n')

    for exe in ("nginx", "apache2", "lighttpd"):
        korvo.standin(ct.path("/opt/hostile/sbin/" + exe))


def hostile_args():
    """10,000 extra arguments: quotes, backslashes, options and long words."""
    kinds = ['"', "'", "\\", "-c", "-f", "--", "x" * 200, "a b\tc", "${X}", "-D"]
    return [kinds[i % len(kinds)] for i in range(N_ARGS)]


def arg_space():
    """What the kernel allows for argument and environment strings together
    (a quarter of the stack limit, see execve(2))."""
    soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
    if soft == resource.RLIM_INFINITY:
        soft = 8 << 20
    return max(soft // 4, 128 << 10)


def spawn_with_largest_env(ct, argv):
    """Starts argv in the container with the largest environment of
    131071-byte values (the per-string maximum) that execve accepts."""
    used = sum(len(a) + 1 + 8 for a in argv) + 4096
    count = (arg_space() - used) // (131072 + 8) + 1
    while count > 0:
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
        for i in range(count):
            name = "HOSTILE_%d" % i
            env[name] = ("/" + "e" * 131071)[:131071 - len(name) - 1]
        try:
            p = ct.spawn(argv, env=env)
        except OSError as e:
            if e.errno != errno.E2BIG:
                raise
            count -= 1
            continue
        pid = ct.spawned_pid(p)
        # nsenter may take the environment and then fail to pass it on. The
        # new command line shows once the exec has set it up.
        korvo.wait_for(lambda: len(korvo.read_cmdline(pid) or []) == len(argv) or p.poll() is not None,
                       what="stand-in exec")
        if p.poll() is None:
            return pid, count
        count -= 1
    raise RuntimeError("no environment size accepted")


def stuck_at(pid):
    """Where a running process waits: its kernel wait channel and open files."""
    facts = []
    try:
        with open("/proc/%d/wchan" % pid) as f:
            facts.append("wchan=" + f.read())
        fds = "/proc/%d/fd" % pid
        facts += ["%s->%s" % (fd, os.readlink(fds + "/" + fd)) for fd in os.listdir(fds)]
    except OSError as e:
        facts.append(str(e))
    return " ".join(facts)


def run_measured(pid):
    """Runs the finder on pid; (exit status, stdout, stderr, peak RSS bytes).

    The peak RSS comes from /usr/bin/time: a child's maximum RSS counts the
    memory of the process it was forked from, so the finder must be forked
    from something small, not from this test."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    with tempfile.NamedTemporaryFile("r") as peak:
        p = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name, korvo.FINDER, str(pid)],
                             stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True)
        try:
            p.wait(timeout=FINDER_TIMEOUT)
        except subprocess.TimeoutExpired:
            finder = korvo.wait_for(lambda: Container._children_of(p.pid), what="finder")[0]
            where = stuck_at(finder)
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            pytest.fail("finder still running after %d s on pid %d: %s" % (FINDER_TIMEOUT, pid, where))
        rss_kb = int(peak.read().split()[-1])
    out.seek(0)
    err.seek(0)
    return p.returncode, out.read().decode(errors="replace"), err.read().decode(errors="replace"), rss_kb * 1024


@pytest.fixture(scope="module")
def canary():
    """A host directory with a canary file, outside every container root."""
    d = tempfile.mkdtemp(prefix="korvo-canary-", dir="/var/tmp")
    path = d + "/canary"
    with open(path, "w") as f:
        f.write("server.document-root = \"/canary\"\nDocumentRoot /canary\nhttp { root /canary; }\n")
    watch = Watch([d, path])
    # The watch must see an open and a read, or its silence proves nothing.
    with open(path) as f:
        f.read()
    os.listdir(d)
    seen = watch.events()
    assert any(m & _IN_OPEN for _, m, _ in seen) and any(m & _IN_ACCESS for _, m, _ in seen), seen
    yield d, watch
    watch.close()
    shutil.rmtree(d, ignore_errors=True)


# (executable, type, arguments, web roots expected). The root named after
# every hostile include shows that reading went on past them; lighttpd's is
# dropped on purpose: the copies of a huge variable before it use up the
# bytes of values one parse may evaluate.
SERVERS = [
    ("nginx", "NGINX", ["-c", "/srv/hostile/nginx/nginx.conf", "-p", "/srv/hostile/nginx"],
     ["/srv/hostile/www", "/srv/hostile/www/last"]),
    ("apache2", "APACHE", ["-d", "/srv/hostile/apache", "-f", "/srv/hostile/apache/apache2.conf"],
     ["/srv/hostile/www", "/srv/hostile/www/last"]),
    ("lighttpd", "LIGHTTPD", ["-D", "-f", "/srv/hostile/lighttpd/lighttpd.conf"], ["/srv/hostile/www"]),
]


@pytest.fixture(scope="module")
def container(canary):
    with korvo.Container() as ct:
        build_tree(ct, canary[0])
        yield ct


@pytest.mark.parametrize("exe,svr_type,args,roots", SERVERS, ids=[s[0] for s in SERVERS])
def test_hostile_container(container, canary, exe, svr_type, args, roots):
    canary_dir, watch = canary
    argv = ["/opt/hostile/sbin/" + exe] + args + hostile_args()
    pid, n_env = spawn_with_largest_env(container, argv)
    assert len(korvo.read_cmdline(pid)) == len(argv)
    with open("/proc/%d/environ" % pid, "rb") as f:
        env_size = len(f.read())
    assert env_size > arg_space() // 2, (n_env, env_size)

    rc, out, err, rss = run_measured(pid)

    assert rc == 0, (rc, out[:500], err[:500])
    assert out.endswith("\n") and out.count("\n") == 1, out[:1000]
    assert err == "", err[:1000]
    assert rss < MAX_RSS_BYTES, "peak RSS %d MB" % (rss >> 20)
    events = watch.events()
    assert events == [], "the finder opened the host canary: %s" % events[:10]

    rec = json.loads(out)
    print("%s: %d arguments, environment %d bytes, peak RSS %d MB, %d web paths, %d configuration files"
          % (exe, len(argv), env_size, rss >> 20, len(rec["WebPaths"]), len(rec["ConfSets"])))
    assert rec["SvrType"] == svr_type
    assert rec["Pid"] == pid
    assert sorted(rec["WebPaths"]) == roots
    korvo.kill_and_wait(pid)


# ---------------------------------------------------------------- a forged /proc

def forge_proc(ct, canary_dir, argv):
    """Replaces the container's /proc with a tree its owner wrote: entries
    that are FIFOs, devices, huge files, directories, link loops and links to
    host paths, names that are no pids, and one plausible entry (77) for the
    target with the given command line."""
    p = ct.spawn(["/usr/bin/umount", "-l", "/proc"])
    assert p.wait(timeout=30) == 0, p.stderr.read()
    proc = ct.path("/proc")
    assert os.listdir(proc) == []

    def entry(pid, files=None, links=None, fifos=()):
        d = "%s/%s" % (proc, pid)
        os.makedirs(d)
        for name, data in (files or {}).items():
            with open(d + "/" + name, "wb") as f:
                f.write(data)
        for name, target in (links or {}).items():
            os.symlink(target, d + "/" + name)
        for name in fifos:
            os.mkfifo(d + "/" + name)
        return d

    host_canary = canary_dir + "/canary"
    big = b"9" * (32 << 20)
    mounts = b"".join(b"srv%d:/x /mnt/nfs%d nfs4 rw 0 0\n" % (i, i) for i in range(200000))
    entry(1, files={"stat": b"1 (" + b"x" * (8 << 20), "mounts": mounts, "environ": b"A=" + big},
          links={"exe": "exe", "cwd": "cwd", "root": canary_dir}, fifos=("cmdline", "status"))
    entry(2, links={"stat": "/dev/zero", "cmdline": "/dev/zero", "status": "/dev/urandom",
                    "environ": "/dev/zero", "exe": host_canary, "root": "/"})
    entry(3, files={"stat": b"3 (a) b) S " + b"99999999999999999999999 " * 60,
                    "cmdline": b"a\0" * (16 << 20), "status": b"Uid:\t-1\t" + big[:1 << 20] + b"\n"},
          links={"exe": "/" + "x/" * 2040})  # near the longest link there is
    d = entry(4)
    for name in ("stat", "cmdline", "status", "environ", "exe"):
        os.makedirs(d + "/" + name)
    os.symlink(".", proc + "/5")
    os.symlink(canary_dir, proc + "/6")
    for name in ("99999999999999999999", "-1", "0", "4294967296", "self"):
        entry(name, files={"cmdline": b"x\0", "stat": b"0 (x) S 0"})
    os.symlink("1", proc + "/7")
    cmdline = b"".join(a.encode() + b"\0" for a in argv)
    entry(77, files={"cmdline": cmdline, "stat": b"77 (nginx) S 1 77 77 0 -1 4194560 " + b"0 " * 44 + b"\n",
                     "status": b"Name:\tnginx\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n",
                     "environ": b"PATH=/usr/bin\0" + b"A=" + big + b"\0", "comm": b"nginx\n"},
          links={"exe": argv[0], "cwd": "/", "root": "/"})
    for pid in range(100, 400):  # more entries than the finder compares
        entry(pid, links={"exe": "/proc/%d/exe" % (pid + 1)}, fifos=("cmdline",))


def test_forged_proc_in_container(canary):
    canary_dir, watch = canary
    with korvo.Container() as ct:
        korvo.write(ct.path("/srv/site/nginx.conf"), "http { root /srv/www; }\n")
        exe = korvo.standin(ct.path("/opt/hostile/sbin/nginx"))
        argv = ["/opt/hostile/sbin/nginx", "-c", "/srv/site/nginx.conf"]
        pid = ct.spawned_pid(ct.spawn(argv))
        korvo.wait_for(lambda: korvo.read_cmdline(pid) == argv, what="stand-in exec")
        assert exe
        forge_proc(ct, canary_dir, argv)

        rc, out, err, rss = run_measured(pid)

    assert out.endswith("\n") and out.count("\n") == 1, out[:1000]
    assert err == "", err[:1000]
    assert rss < MAX_RSS_BYTES, "peak RSS %d MB" % (rss >> 20)
    events = watch.events()
    assert events == [], "the finder opened the host canary: %s" % events[:10]
    print("forged /proc: exit %d, peak RSS %d MB, %s" % (rc, rss >> 20, out[:300]))
    assert rc == 0, (rc, out)
    rec = json.loads(out)
    assert rec["SvrType"] == "NGINX"
    assert rec["Pid"] == pid
    assert rec["WebPaths"] == ["/srv/www"]
    assert len(rec["NfsMntSets"]) <= 17
