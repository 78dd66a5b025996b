"""The finder's command line, exit statuses, environment pairs and its entry
into a container's root, driven through the built executable."""

import json
import os
import subprocess
import tempfile

import pytest

import korvo
from korvo import NONE_LINE, run_finder

# Records, at exit, the finder's final environment for the names listed in
# KORVO_ENVLOG_NAMES, and the contents of the file KORVO_ENVLOG_READ (a path
# taken relative to the finder's working directory at that moment), into the
# file KORVO_ENVLOG (opened before any chroot).
_ENVLOG_SRC = r'''
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static int g_fd = -1;
__attribute__((constructor)) static void korvo_envlog_init(void)
{
    const char *p = getenv("KORVO_ENVLOG");
    if (p)
        g_fd = open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}
__attribute__((destructor)) static void korvo_envlog_fini(void)
{
    const char *names = getenv("KORVO_ENVLOG_NAMES");
    const char *rel = getenv("KORVO_ENVLOG_READ");
    char buf[4096], list[1024], data[256];
    if (g_fd < 0 || !names)
        return;
    if (rel) {
        int fd = open(rel, O_RDONLY | O_CLOEXEC);
        ssize_t n = fd >= 0 ? read(fd, data, sizeof(data) - 1) : -1;
        int len = n >= 0 ? snprintf(buf, sizeof(buf), "read:%s=%.*s\n", rel, (int)n, data)
                         : snprintf(buf, sizeof(buf), "read:%s unset\n", rel);
        if (fd >= 0)
            close(fd);
        if (write(g_fd, buf, len) < 0)
            return;
    }
    snprintf(list, sizeof(list), "%s", names);
    for (char *save = NULL, *n = strtok_r(list, ",", &save); n; n = strtok_r(NULL, ",", &save)) {
        const char *v = getenv(n);
        int len = v ? snprintf(buf, sizeof(buf), "%s=%s\n", n, v) : snprintf(buf, sizeof(buf), "%s unset\n", n);
        if (write(g_fd, buf, len) < 0)
            break;
    }
    close(g_fd);
}
'''


@pytest.fixture(scope="module")
def envlog_lib(tmp_path_factory):
    d = tmp_path_factory.mktemp("envlog")
    src = d / "envlog.c"
    src.write_text(_ENVLOG_SRC)
    lib = d / "libenvlog.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(lib), str(src)], check=True)
    return str(lib)


@pytest.fixture
def idle(tmp_path):
    """A host process that no parser claims."""
    exe = korvo.standin(str(tmp_path / "korvo-idle"))
    with korvo.Server([exe, "--serve"]) as srv:
        yield srv.pid


def final_env(envlog_lib, tmp_path, argv, names, base_env=None, wrapper=None):
    log = tmp_path / "env.log"
    env = dict(base_env if base_env is not None else os.environ)
    env.update(LD_PRELOAD=envlog_lib, KORVO_ENVLOG=str(log), KORVO_ENVLOG_NAMES=",".join(names) or ",")
    res = run_finder(None, argv=argv, env=env, wrapper=wrapper)
    values = {}
    for line in log.read_text().splitlines():
        if line.endswith(" unset"):
            values[line[:-len(" unset")]] = None
        else:
            name, _, value = line.partition("=")
            values[name] = value
    return res, values


# ---------------------------------------------------------------- command line

@pytest.mark.parametrize("argv, line, status", [
    ([], "invalid para argc:1", 255),
    (["0"], "invalid websrv pid:0", 255),
    (["abc"], "invalid websrv pid:abc", 255),
    ([""], "invalid websrv pid:", 255),
    ([" 123"], "invalid websrv pid: 123", 255),
    (["+5"], "invalid websrv pid:+5", 255),
    (["-0"], "invalid websrv pid:-0", 255),
    (["0", "A=1"], "invalid websrv pid:0", 255),
    # accepted pids that name no process: same namespace as far as can be
    # told, nothing claims them
    (["-5"], NONE_LINE, 0),
    (["4294967290"], NONE_LINE, 0),
])
def test_argument_rows(argv, line, status):
    res = run_finder(None, argv=argv)
    assert (res.returncode, res.stdout) == (status, line + "\n")


def test_unclaimed_process_and_ignored_arguments(idle):
    for argv in ([str(idle)], [str(idle) + "abc"], [str(idle), "", "extra", "more"]):
        res = run_finder(None, argv=argv)
        assert (res.returncode, res.stdout) == (0, NONE_LINE + "\n"), argv


def test_found_server_prints_one_json_line(tmp_path):
    exe = korvo.standin(str(tmp_path / "jdk" / "bin" / "java"))
    argv = [exe, "-Djboss.home.dir=/opt/jboss-e2e", "org.jboss.Main"]
    with korvo.Server(argv) as srv:
        res = run_finder(srv.pid)
    assert res.returncode == 0
    assert res.stdout.endswith("\n") and res.stdout.count("\n") == 1, res.stdout
    doc = json.loads(res.stdout)
    assert list(doc) == ["Pid", "Port", "SvrBinPath", "CmdLine", "Version", "SvrType",
                         "WebPaths", "ConfSets", "FilterNFS", "NfsMntSets"]
    assert doc["Pid"] == srv.pid
    assert doc["SvrType"] == "JBOSS"
    assert doc["SvrBinPath"] == exe
    assert doc["CmdLine"] == " ".join(argv)
    assert doc["WebPaths"] == ["/opt/jboss-e2e"]


# ---------------------------------------------------------------- environment pairs

ENV_CASES = [
    ("KORVO_A=1#*#KORVO_B=2", {"KORVO_A": "1", "KORVO_B": "2"}),
    ("KORVO_A=1=2", {"KORVO_A": "preset", "KORVO_B": None}),
    ("KORVO_A", {"KORVO_A": "preset", "KORVO_B": None}),
    ("KORVO_A=1#*#KORVO_A=2", {"KORVO_A": "2", "KORVO_B": None}),
    ("", {"KORVO_A": "preset", "KORVO_B": None}),
    ("#*#KORVO_B=x y#*#", {"KORVO_A": "preset", "KORVO_B": "x y"}),
    ("KORVO_A==B#*#KORVO_B=x=#*#KORVO_B=2", {"KORVO_A": "preset", "KORVO_B": "2"}),
]


@pytest.mark.parametrize("pairs, expected", ENV_CASES)
def test_env_pairs_applied_in_own_namespace(envlog_lib, tmp_path, idle, pairs, expected):
    base = dict(os.environ, KORVO_A="preset")
    base.pop("KORVO_B", None)
    res, values = final_env(envlog_lib, tmp_path, [str(idle), pairs], ["KORVO_A", "KORVO_B"], base)
    assert (res.returncode, res.stdout) == (0, NONE_LINE + "\n")
    assert values == expected


def test_env_pairs_applied_before_a_failed_entry(envlog_lib, tmp_path):
    # Pairs come after the namespace check and before the container entry.
    with korvo.Container() as ct:
        pid = ct.spawned_pid(ct.spawn(["/usr/bin/sleep", "600"]))
        _unmount_container_proc(ct)
        res, values = final_env(envlog_lib, tmp_path, [str(pid), "KORVO_A=in"], ["KORVO_A"])
    assert res.returncode == 255
    assert values == {"KORVO_A": "in"}


# ---------------------------------------------------------------- container entry

def _unmount_container_proc(ct):
    """Takes /proc away inside the container (every process of it)."""
    p = ct.spawn(["/usr/bin/umount", "-l", "/proc"])
    assert p.wait(timeout=30) == 0, p.stderr.read()
    assert os.listdir(ct.path("/proc")) == []


def _jboss_container_files(ct):
    java = korvo.standin(ct.path("/opt/jdk/bin/java"))
    os.symlink("java", ct.path("/opt/jdk/bin/decoy"))
    return java


def test_container_target_matched_by_exe_and_head():
    with korvo.Container() as ct:
        _jboss_container_files(ct)
        # Same executable, different first element; the decoy starts first
        # and so is enumerated before the target.
        decoy = ct.spawned_pid(ct.spawn(["/opt/jdk/bin/decoy", "-Djboss.home.dir=/opt/decoy", "org.jboss.Main"]))
        target = ct.spawned_pid(ct.spawn(["/opt/jdk/bin/java", "-Djboss.home.dir=/opt/target", "org.jboss.Main"]))
        assert korvo.read_exe(decoy) == korvo.read_exe(target) == "/opt/jdk/bin/java"
        # A second process identical to the target: the first enumerated wins,
        # and it parses to the same record.
        twin = ct.spawned_pid(ct.spawn(["/opt/jdk/bin/java", "-Djboss.home.dir=/opt/target", "org.jboss.Main"]))
        assert twin != target

        for pid, home, head in ((target, "/opt/target", "/opt/jdk/bin/java"),
                                (decoy, "/opt/decoy", "/opt/jdk/bin/decoy")):
            doc = korvo.finder_json(pid)
            assert doc["Pid"] == pid  # the host pid from the command line
            assert doc["SvrType"] == "JBOSS"
            assert doc["SvrBinPath"] == "/opt/jdk/bin/java"
            assert doc["CmdLine"] == head + " -Djboss.home.dir=%s org.jboss.Main" % home
            assert doc["WebPaths"] == [home]


def test_chdir_after_chroot_keeps_relative_paths_inside(envlog_lib, tmp_path):
    # The finder starts in a host directory; after entering, a relative path
    # must name the container's file, not the host's next to the old cwd.
    host_cwd = tmp_path / "hostcwd"
    (host_cwd / "sub").mkdir(parents=True)
    (host_cwd / "sub" / "korvo-marker").write_text("host")
    with korvo.Container() as ct:
        korvo.write(ct.path("/korvo-marker"), "container")
        pid = ct.spawned_pid(ct.spawn(["/usr/bin/sleep", "600"]))
        base = dict(os.environ, KORVO_ENVLOG_READ="korvo-marker")
        res, values = final_env(envlog_lib, tmp_path, [str(pid)], [], base,
                                wrapper=["env", "-C", str(host_cwd / "sub")])
    assert (res.returncode, res.stdout) == (0, NONE_LINE + "\n")
    assert values == {"read:korvo-marker": "container"}


def test_chroot_refused_without_privilege():
    # Only the root-change privilege goes: without the others the finder
    # could not even read the target's namespace link.
    with korvo.Container() as ct:
        pid = ct.spawned_pid(ct.spawn(["/usr/bin/sleep", "600"]))
        res = run_finder(pid, wrapper=["setpriv", "--inh-caps=-sys_chroot", "--bounding-set=-sys_chroot", "--"])
    assert res.returncode == 255
    assert res.stdout == ("failed to chroot/proc/%d/root\n"
                          "failed to switch to docker name space for pid %d\n" % (pid, pid))


def test_container_without_proc():
    with korvo.Container() as ct:
        pid = ct.spawned_pid(ct.spawn(["/usr/bin/sleep", "600"]))
        _unmount_container_proc(ct)
        res = run_finder(pid)
    assert res.returncode == 255
    assert res.stdout == ("failed to get proc list inner docker namespace\n"
                          "failed to switch to docker name space for pid %d\n" % pid)


_PROC_FILES = ("cmdline", "comm", "stat", "status", "cgroup", "environ", "mountinfo", "mounts")


def _hostile_proc_tree(ct, real=None):
    """Fills the container's bare /proc (proc unmounted) with what a hostile
    container could leave there: pid 1 made of FIFOs, pid 2 of directories,
    an empty pid 3, FIFOs for the system files. `real` maps file names of
    pid 1 to regular-file contents, with "exe" and "cwd" as link targets."""
    real = real or {}
    for name in ("1", "2", "3"):
        os.makedirs(ct.path("/proc/" + name))
    for f in _PROC_FILES:
        if f in real:
            korvo.write(ct.path("/proc/1/" + f), real[f])
        else:
            os.mkfifo(ct.path("/proc/1/" + f))
        os.mkdir(ct.path("/proc/2/" + f))
    for link in ("exe", "cwd"):
        if link in real:
            os.symlink(real[link], ct.path("/proc/1/" + link))
    for f in ("stat", "uptime", "mounts"):
        os.mkfifo(ct.path("/proc/" + f))


def test_container_proc_of_fifos_and_directories_ends_promptly():
    # Nothing in that tree is a process: the entry fails with its lines.
    with korvo.Container(mount_proc=False) as ct:
        pid = ct.spawned_pid(ct.spawn(["/usr/bin/sleep", "600"]))
        _hostile_proc_tree(ct)
        res = run_finder(pid, timeout=60)
    assert res.returncode == 255
    assert res.stdout == ("failed to get proc list inner docker namespace\n"
                          "failed to switch to docker name space for pid %d\n" % pid)


def test_container_proc_of_fifos_behind_a_matching_process():
    # Pid 1 has just enough regular files to match the target, so the nginx
    # reader goes on to read its environment and the mount table: FIFOs.
    with korvo.Container(mount_proc=False) as ct:
        exe = "/opt/web/sbin/nginx"
        korvo.standin(ct.path(exe))
        korvo.write(ct.path("/opt/web/conf/nginx.conf"),
                    "events {}\nhttp {\n    server {\n        root /opt/web/html;\n    }\n}\n")
        argv = [exe, "-c", "/opt/web/conf/nginx.conf"]
        pid = ct.spawned_pid(ct.spawn(argv))
        _hostile_proc_tree(ct, {
            "cmdline": "\0".join(argv) + "\0",
            "stat": "1 (nginx) S 0 1 1 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 100 1000 100\n",
            "cgroup": "0::/\n",
            "exe": exe,
            "cwd": "/",
        })
        res = run_finder(pid, timeout=60)
    assert res.returncode == 0, (res.stdout, res.stderr)
    assert res.stdout.endswith("\n") and res.stdout.count("\n") == 1, repr(res.stdout)
    doc = json.loads(res.stdout)
    assert (doc["Pid"], doc["SvrType"], doc["SvrBinPath"]) == (pid, "NGINX", exe)
    assert doc["ConfSets"] == ["/opt/web/conf/nginx.conf"]
    assert doc["WebPaths"] == ["/opt/web/html"]


def test_unclaimed_container_process():
    with korvo.Container() as ct:
        pid = ct.spawned_pid(ct.spawn(["/usr/bin/sleep", "600"]))
        res = run_finder(pid)
    assert (res.returncode, res.stdout) == (0, NONE_LINE + "\n")


def test_target_beyond_the_first_256_container_processes_is_not_found():
    # No match is no reason line of its own: only the switch failure. The
    # sleepers (and the container's init) share the target's executable but
    # not its head.
    with korvo.Container() as ct:
        os.symlink("/usr/bin/sleep", ct.path("/korvo-sleep"))
        ct.spawn(["/bin/sh", "-c", "for i in $(seq 300); do sleep 600 & done; wait"])
        korvo.wait_for(lambda: len(ct.pids()) >= 302, timeout=60, what="300 sleepers")
        pid = ct.spawned_pid(ct.spawn(["/korvo-sleep", "601"]))
        res = run_finder(pid)
    assert (res.returncode, res.stdout) == (255, "failed to switch to docker name space for pid %d\n" % pid)
