"""Shared helpers for the end-to-end tests.

Everything here drives real things: the built finder executable, real server
processes, and containers made of real PID and mount namespaces. The tests
run as root (namespaces, chroot) and only ever listen on 127.0.0.1.
"""

import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KORVO_BUILD_DIR", os.path.join(REPO, "build"))
FINDER = os.environ.get("KORVO_FINDER", os.path.join(BUILD, "korvoSvrFinder"))

NONE_LINE = "Get None Web Svr Root Conf"


# ---------------------------------------------------------------- the finder

def run_finder(pid, env_pairs=None, timeout=120, argv=None, env=None, wrapper=None):
    """Runs the finder on `pid` and returns the CompletedProcess (text mode).

    `argv` replaces the whole argument list after the program name; `wrapper`
    is a list prepended to the command (for example setpriv options)."""
    args = [FINDER]
    if argv is not None:
        args += list(argv)
    else:
        args.append(str(pid))
        if env_pairs is not None:
            args.append(env_pairs)
    if wrapper:
        args = list(wrapper) + args
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=timeout, env=env,
                          errors="surrogateescape")


def finder_json(pid, env_pairs=None, timeout=120):
    """Runs the finder and returns its one JSON line as a dict.

    Fails unless the run exited 0 and printed exactly one line of JSON."""
    res = run_finder(pid, env_pairs, timeout=timeout)
    assert res.returncode == 0, (res.returncode, res.stdout, res.stderr)
    assert res.stdout.endswith("\n") and res.stdout.count("\n") == 1, repr(res.stdout)
    line = res.stdout[:-1]
    assert line != NONE_LINE, "finder found nothing for pid %s" % pid
    return json.loads(line)


def finder_line(pid, env_pairs=None, timeout=120):
    """Runs the finder and returns (exit status, the single line without its newline)."""
    res = run_finder(pid, env_pairs, timeout=timeout)
    assert res.stdout.endswith("\n") and res.stdout.count("\n") == 1, repr(res.stdout)
    return res.returncode, res.stdout[:-1]


# ---------------------------------------------------------------- processes

def wait_for(cond, timeout=30.0, interval=0.05, what="condition"):
    """Polls `cond()` until it returns a truthy value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        val = cond()
        if val:
            return val
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


def port_open(port, host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


def read_cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode(errors="surrogateescape") for a in f.read().split(b"\0")[:-1]]
    except OSError:
        return None


def read_exe(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


def read_ppid(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read()
        return int(data[data.rindex(b")") + 2:].split()[1])
    except (OSError, ValueError):
        return None


def pid_ns(pid):
    try:
        return os.readlink("/proc/%d/ns/pid" % pid)
    except OSError:
        return None


def all_pids():
    return sorted(int(d) for d in os.listdir("/proc") if d.isdigit())


def find_pids(pred):
    """Host pids whose (pid, exe, argv) satisfy `pred`, ascending."""
    out = []
    for pid in all_pids():
        argv = read_cmdline(pid)
        if argv is None:
            continue
        if pred(pid, read_exe(pid) or "", argv):
            out.append(pid)
    return out


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read()
        return data[data.rindex(b")") + 2:data.rindex(b")") + 3] != b"Z"
    except OSError:
        return False


def kill_and_wait(pid, sig=signal.SIGTERM, timeout=15):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return
    try:
        wait_for(lambda: not alive(pid), timeout=timeout, what="pid %d to end" % pid)
    except TimeoutError:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not alive(pid), timeout=5, what="pid %d to die" % pid)


class Server:
    """Starts a server process and finds its master pid.

    - `pidfile`: the server daemonises and writes its master pid there;
    - `match(pid, exe, argv)`: otherwise the master is the lowest pid that
      matches (and is not the launcher itself when it exits);
    - neither: the started process itself is the master (foreground mode).
    `port`: wait until 127.0.0.1:port accepts connections.
    On exit the master is sent SIGTERM (or `stop_argv` is run) and waited for,
    and the launcher's whole process group is killed."""

    def __init__(self, argv, env=None, cwd=None, pidfile=None, match=None,
                 port=None, timeout=60, stop_argv=None, stdout=None):
        self.argv = list(argv)
        self.env = env
        self.cwd = cwd
        self.pidfile = pidfile
        self.match = match
        self.port = port
        self.timeout = timeout
        self.stop_argv = stop_argv
        self.stdout = stdout
        self.proc = None
        self.pid = None

    def __enter__(self):
        if self.pidfile and os.path.exists(self.pidfile):
            os.unlink(self.pidfile)
        self.proc = subprocess.Popen(self.argv, env=self.env, cwd=self.cwd,
                                     stdin=subprocess.DEVNULL,
                                     stdout=self.stdout or subprocess.DEVNULL,
                                     stderr=subprocess.PIPE if self.stdout is None else subprocess.STDOUT,
                                     start_new_session=True)
        try:
            if self.pidfile:
                self.pid = wait_for(self._pid_from_file, self.timeout, what="pid file " + self.pidfile)
            elif self.match:
                self.pid = wait_for(lambda: (find_pids(self.match) or [None])[0], self.timeout,
                                    what="server process of " + self.argv[0])
            else:
                self.pid = self.proc.pid
            if self.port:
                wait_for(lambda: port_open(self.port) or self._died(), self.timeout,
                         what="port %d" % self.port)
                if self._died():
                    raise RuntimeError("server died: %s" % self._stderr())
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _died(self):
        return self.pid is not None and not alive(self.pid)

    def _stderr(self):
        if self.proc and self.proc.stderr and self.proc.poll() is not None:
            return self.proc.stderr.read()
        return ""

    def _pid_from_file(self):
        if self.proc.poll() not in (None, 0):
            raise RuntimeError("server exited with %s: %s" % (self.proc.returncode, self._stderr()))
        try:
            with open(self.pidfile) as f:
                text = f.read().strip()
            return int(text) if text else None
        except (OSError, ValueError):
            return None

    def __exit__(self, *exc):
        if self.stop_argv:
            subprocess.run(self.stop_argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=60, env=self.env)
        if self.pid:
            kill_and_wait(self.pid)
        if self.proc:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self.proc.pid, signal.SIGKILL)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.proc.wait(timeout=10)
            if self.proc.stderr:
                self.proc.stderr.close()
        return False


def write(path, text, mode=None):
    """Writes `text` to `path`, creating parent directories."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w" if isinstance(text, str) else "wb") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)
    return path


# ---------------------------------------------------------------- containers

_CONTAINER_SETUP = r'''
set -e
R="$1"; shift
mount --make-rprivate /
mount --bind "$R" "$R"
for d in usr etc; do
    mkdir -p "$R/$d"
    mount --rbind "/$d" "$R/$d"
    mount -o remount,bind,ro "$R/$d"
done
for l in bin sbin lib lib64 lib32 libx32; do
    if [ -e "/$l" ] && [ ! -e "$R/$l" ] && [ ! -L "$R/$l" ]; then ln -s "usr/$l" "$R/$l"; fi
done
mkdir -p "$R/dev" "$R/proc" "$R/tmp" "$R/run" "$R/var/log" "$R/.oldroot"
mount --rbind /dev "$R/dev"
for t in $KORVO_TMPFS; do mkdir -p "$R$t"; mount -t tmpfs -o size=16m tmpfs "$R$t"; done
cd "$R"
pivot_root . .oldroot
cd /
# umount finds its target through /proc, so /proc is mounted for the
# set-up and taken away again for a container that has none.
mount -t proc proc /proc
umount -l /.oldroot
rmdir /.oldroot
if [ "$KORVO_MOUNT_PROC" != 1 ]; then umount /proc; fi
: > /.korvo-ready
exec /usr/bin/sleep infinity
'''


class Container:
    """A container as a runtime makes one: new PID and mount namespaces,
    pivot_root into `root`, host /usr and /etc bind-mounted read-only,
    /dev bound, a fresh /proc (unless mount_proc=False) and tmpfs mounts at
    the paths in `tmpfs` (container-side paths).

    Write the container's files under `root` before entering; after that they
    are visible to the container at the same relative paths. `init_pid` is
    the host pid of the container's pid 1; `spawn()` starts a process inside
    (nsenter) and returns its Popen; `find()` looks up host pids inside."""

    def __init__(self, root=None, mount_proc=True, tmpfs=()):
        self._own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="korvo-ct-")
        self.mount_proc = mount_proc
        self.tmpfs = list(tmpfs)
        self.proc = None
        self.init_pid = None
        self.children = []

    def path(self, inner):
        """Host path of a container-side absolute path (for writing files)."""
        return os.path.join(self.root, inner.lstrip("/"))

    def __enter__(self):
        os.makedirs(self.root, exist_ok=True)
        ready = self.path("/.korvo-ready")
        if os.path.exists(ready):
            os.unlink(ready)
        env = dict(os.environ, KORVO_MOUNT_PROC="1" if self.mount_proc else "0",
                   KORVO_TMPFS=" ".join(self.tmpfs))
        self.proc = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--mount", "--propagation", "private",
             "/bin/sh", "-c", _CONTAINER_SETUP, "korvo-ct", self.root],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, start_new_session=True)
        try:
            wait_for(lambda: os.path.exists(ready) or self.proc.poll() is not None,
                     timeout=30, what="container setup")
            if self.proc.poll() is not None:
                raise RuntimeError("container setup failed: " + self.proc.stderr.read().decode())
            self.init_pid = wait_for(self._find_init, timeout=10, what="container init")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _find_init(self):
        for pid in self._children_of(self.proc.pid):
            if pid_ns(pid) != pid_ns(os.getpid()):
                return pid
        return None

    @staticmethod
    def _children_of(pid):
        out = []
        try:
            for tid in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                    out += [int(x) for x in f.read().split()]
        except OSError:
            pass
        return out

    def ns(self):
        return pid_ns(self.init_pid)

    def pids(self):
        """Host pids of every process in the container, ascending."""
        ns = self.ns()
        return [p for p in all_pids() if pid_ns(p) == ns]

    def find(self, pred):
        """Host pids in the container whose (pid, exe, argv) satisfy `pred`.
        `exe` is the path as the container sees it."""
        ns = self.ns()
        return [p for p in find_pids(pred) if pid_ns(p) == ns]

    def spawn(self, argv, env=None, cwd="/"):
        """Starts `argv` inside the container; returns the nsenter Popen.
        The process inside is a child of nsenter: see `spawned_pid`."""
        # nsenter resolves a --wd value on the host before it enters; a bare
        # --wd takes the container init's own "/", and the shell then moves
        # to `cwd` inside the container before it execs the program.
        cmd = ["nsenter", "--target", str(self.init_pid), "--pid", "--mount",
               "--root", "--wd", "--", "/bin/sh", "-c", 'cd "$0" && exec "$@"', cwd] + list(argv)
        p = subprocess.Popen(cmd, env=env if env is not None else {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"},
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        p.korvo_argv = list(argv)
        self.children.append(p)
        return p

    def spawned_pid(self, popen, timeout=10):
        """Host pid of the process that `spawn` started (nsenter's child),
        once it runs the program (nsenter forks, then the shell execs)."""
        def started():
            for pid in self._children_of(popen.pid):
                if read_cmdline(pid) == popen.korvo_argv:
                    return pid
                # A server may retitle itself at once (nginx: "master process").
                exe = os.path.basename(read_exe(pid) or "")
                if exe and exe not in ("nsenter", "dash", "sh", "bash"):
                    return pid
            return None
        return wait_for(started, timeout, what="spawned process")

    def __exit__(self, *exc):
        if self.init_pid:
            # pid 1 of the namespace going away takes every process in it along.
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.init_pid, signal.SIGKILL)
        if self.proc:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self.proc.pid, signal.SIGKILL)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.proc.wait(timeout=10)
            self.proc.stderr.close()
        for p in self.children:
            with contextlib.suppress(ProcessLookupError):
                p.kill()
            with contextlib.suppress(subprocess.TimeoutExpired):
                p.wait(timeout=10)
            if p.stderr:
                p.stderr.close()
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)
        return False


# ---------------------------------------------------------------- stand-ins

STANDIN = os.path.join(BUILD, "tests", "korvo_standin")


def standin(path):
    """Copies the stand-in program (it ignores its arguments and waits to be
    killed) to `path`, so that a process runs under the executable name and
    command line a test needs. Returns the path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy2(STANDIN, path)
    os.chmod(path, 0o755)
    return path
