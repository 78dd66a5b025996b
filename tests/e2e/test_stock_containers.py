"""End-to-end: the stock Debian servers, untouched, each started in a test
container as its service file or control script starts it.

The container binds the host's /usr and /etc read-only, so the packages'
programs and their default configuration are the same files inside; the
writable places a service gets from the system (/run, /var/log/<server>,
/var/lib/<server>, the web content under /var) are made in the container's
own root, copied from the host with their owners. The finder runs on the host
with the host pid of the server's master and must report the paths as the
server inside sees them. Where the server can say which files it read
(apache2 -t -D DUMP_INCLUDES, nginx -T), that is asked inside the container
and compared with the finder's configuration files.

The container shares the host's network namespace and the stock
configurations listen on 80 and 8080: a test is skipped when its port is
taken, and the tests run one after the other, never beside a host-side run of
the same server."""

import glob
import json
import os
import shutil
import subprocess

import pytest

import korvo
from korvo import NONE_LINE

APACHE = "/usr/sbin/apache2"
NGINX = "/usr/sbin/nginx"
LIGHTTPD = "/usr/sbin/lighttpd"
CATALINA_HOME = "/usr/share/tomcat10"
TOMCAT_BASE = "/var/lib/tomcat10"
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
KEYS = ["Pid", "Port", "SvrBinPath", "CmdLine", "Version", "SvrType",
        "WebPaths", "ConfSets", "FilterNFS", "NfsMntSets"]
START_TIMEOUT = 90  # a JVM on a busy two-core machine starts slowly


def need(path, port):
    if not os.path.exists(path):
        pytest.skip("%s is not installed" % path)
    if not korvo.port_is_free(port):
        pytest.skip("port %d is taken on the host; the stock configuration listens there "
                    "and the container shares the host's network" % port)


# ---------------------------------------------------------------- the container

def copy_owned(src, dst):
    """Copies `src` (file, link or tree) to `dst` keeping modes and owners,
    as the package left them on the host."""
    if os.path.isdir(src) and not os.path.islink(src):
        shutil.copytree(src, dst, symlinks=True, dirs_exist_ok=True)
    else:
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst, follow_symlinks=False)
    for top, dirs, files in os.walk(src):
        for name in [""] + dirs + files:
            s = os.path.join(top, name) if name else top
            d = os.path.join(dst, os.path.relpath(s, src))
            st = os.lstat(s)
            os.lchown(d, st.st_uid, st.st_gid)


def prepare(ct, trees=(), dirs=()):
    """Lays out what the service would find on a Debian system: /var/run and
    /var/lock as links into /run, `trees` copied from the host, `dirs` made
    empty with the host's owner and mode."""
    os.chmod(ct.root, 0o755)  # the servers' workers are not root
    for link, target in (("/var/run", "/run"), ("/var/lock", "/run/lock")):
        os.makedirs(os.path.dirname(ct.path(link)), exist_ok=True)
        os.symlink(target, ct.path(link))
    os.makedirs(ct.path("/run/lock"), exist_ok=True)
    for tree in trees:
        copy_owned(tree, ct.path(tree))
    for d in dirs:
        os.makedirs(ct.path(d), exist_ok=True)
        if os.path.isdir(d):
            st = os.stat(d)
            os.chown(ct.path(d), st.st_uid, st.st_gid)
            os.chmod(ct.path(d), st.st_mode & 0o7777)


def live_path(ct, inner):
    """Host path of a container-side path, its links resolved inside the
    container's root (an absolute link there points into that root, which
    the host's resolution would take for its own)."""
    done = []
    todo = [c for c in inner.split("/") if c]
    hops = 0
    while todo:
        part = todo.pop(0)
        if part == "..":
            if done:
                done.pop()
            continue
        host = os.path.join(ct.root, *(done + [part]))
        if os.path.islink(host):
            hops += 1
            assert hops < 40, "link loop at " + inner
            target = os.readlink(host)
            if target.startswith("/"):
                done = []
            todo = [c for c in target.split("/") if c] + todo
            continue
        if part != ".":
            done.append(part)
    return os.path.join(ct.root, *done)


def start_in(ct, argv, env=None):
    """Starts `argv` inside the container with its working directory at the
    container's "/", as a service manager would; returns the Popen. (nsenter
    --wd=/ would leave it at the host's "/", outside the container's root,
    where getcwd fails: lighttpd's include_shell needs it.)"""
    return ct.spawn(["/bin/sh", "-c", 'cd / && exec "$@"', "sh"] + list(argv),
                    env=env if env is not None else {"PATH": PATH})


def ct_run(ct, argv, env=None, timeout=120):
    """Runs `argv` inside the container to its end, in the working directory
    of the container's pid 1 (its "/"); returns the CompletedProcess."""
    cmd = ["nsenter", "--target", str(ct.init_pid), "--pid", "--mount", "--root", "--wd", "--"]
    return subprocess.run(cmd + list(argv), env=env if env is not None else {"PATH": PATH},
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=timeout)


def host_pid(ct, inner_pid):
    """Host pid of the container process whose pid inside is `inner_pid`."""
    for pid in ct.pids():
        try:
            with open("/proc/%d/status" % pid) as f:
                nspid = next(line.split()[1:] for line in f if line.startswith("NSpid:"))
        except (OSError, StopIteration):
            continue
        if int(nspid[-1]) == inner_pid:
            return pid
    return None


def pid_from_file(ct, inner_path, starter):
    """Host pid of the master whose container-side pid the server wrote to
    `inner_path` (daemonising servers); `starter` is the Popen of the start
    command, which fails the wait when it exits with an error."""
    def look():
        if starter.poll() not in (None, 0):
            raise RuntimeError("start failed (%s): %s" % (starter.returncode, starter.stderr.read()))
        try:
            with open(live_path(ct, inner_path)) as f:
                text = f.read().strip()
        except OSError:
            return None
        return host_pid(ct, int(text)) if text.isdigit() else None
    return korvo.wait_for(look, timeout=START_TIMEOUT, what="pid file " + inner_path)


def check_line(pid, svr_type, exe, cmdline, web_paths=None, conf_sets=None):
    """Runs the finder on the host pid and compares the whole line. Web paths
    on the container's network or memory-backed mounts are expected to be
    dropped, as the driver does. `web_paths` or `conf_sets` None: taken as
    reported, for the caller to check."""
    assert korvo.pid_ns(pid) != korvo.pid_ns(os.getpid())
    res = korvo.run_finder(pid)
    assert res.returncode == 0, (res.returncode, res.stdout, res.stderr)
    assert res.stdout.endswith("\n") and res.stdout.count("\n") == 1, repr(res.stdout)
    assert res.stdout[:-1] != NONE_LINE, "finder found nothing for pid %s" % pid
    pairs = json.loads(res.stdout[:-1], object_pairs_hook=list)
    assert [k for k, _ in pairs] == KEYS
    doc = dict(pairs)
    mounts = doc["NfsMntSets"]
    if web_paths is None:
        web_paths = doc["WebPaths"]
    kept = {p for p in web_paths
            if not mounts or (p.strip() != "/" and
                              not any(p == m or p.startswith(m.rstrip("/") + "/") for m in mounts))}
    want = {"Pid": pid, "Port": 0, "SvrBinPath": exe, "CmdLine": cmdline, "Version": "",
            "SvrType": svr_type, "WebPaths": sorted(kept),
            "ConfSets": sorted(conf_sets) if conf_sets is not None else doc["ConfSets"],
            "FilterNFS": kept != set(web_paths), "NfsMntSets": mounts}
    assert doc == want
    return doc


# ---------------------------------------------------------------- apache2

def envvars_env():
    """The environment /etc/apache2/envvars sets up, as apache2ctl uses it."""
    out = subprocess.run(["sh", "-c", ". /etc/apache2/envvars && env -0"], env={"PATH": PATH},
                         stdout=subprocess.PIPE, check=True).stdout
    return dict(kv.split("=", 1) for kv in out.decode().split("\0") if "=" in kv)


def dump_includes(text):
    """The files of apache2 -t -D DUMP_INCLUDES: "(*) /path" and "(line) /path"."""
    return sorted(line.split(")", 1)[1].strip() for line in text.splitlines()
                  if line.strip().startswith("("))


def test_stock_apache2_k_start_in_container():
    need(APACHE, 80)
    env = envvars_env()
    with korvo.Container() as ct:
        prepare(ct, trees=["/var/www"], dirs=[env["APACHE_LOG_DIR"]])
        for d in ("APACHE_RUN_DIR", "APACHE_LOCK_DIR"):
            os.makedirs(live_path(ct, env[d]), exist_ok=True)  # as apache2ctl does
        dump = ct_run(ct, [APACHE, "-t", "-D", "DUMP_INCLUDES"], env=env)
        included = dump_includes(dump.stdout)
        assert "/etc/apache2/apache2.conf" in included, dump.stdout
        starter = start_in(ct, [APACHE, "-k", "start"], env=env)
        try:
            pid = pid_from_file(ct, env["APACHE_PID_FILE"], starter)
            korvo.wait_for(lambda: korvo.port_open(80), timeout=30, what="apache2 on port 80")
            doc = check_line(pid, "APACHE", APACHE, "/usr/sbin/apache2 -k start", None, included)
        finally:
            ct_run(ct, [APACHE, "-k", "stop"], env=env)
        # The stock site's root, beside what the enabled modules map (the
        # icons directory of mod_alias).
        assert "/var/www/html" in doc["WebPaths"]


# ---------------------------------------------------------------- nginx

def nginx_t_files(text):
    return sorted(line[len("# configuration file "):-1] for line in text.splitlines()
                  if line.startswith("# configuration file ") and line.endswith(":"))


def test_stock_nginx_without_options_in_container():
    need(NGINX, 80)
    with korvo.Container() as ct:
        prepare(ct, trees=["/var/www"], dirs=["/var/log/nginx", "/var/lib/nginx"])
        dump = ct_run(ct, [NGINX, "-T"])
        assert dump.returncode == 0, dump.stdout
        files = nginx_t_files(dump.stdout)
        assert "/etc/nginx/nginx.conf" in files, dump.stdout
        starter = start_in(ct, [NGINX])
        try:
            pid = pid_from_file(ct, "/run/nginx.pid", starter)
            korvo.wait_for(lambda: korvo.port_open(80), timeout=30, what="nginx on port 80")
            # The events block comes before http, so the compiled-in html
            # root is recorded beside the site's own.
            check_line(pid, "NGINX", NGINX, "nginx: master process /usr/sbin/nginx",
                       ["/var/www/html", "/usr/share/nginx/html"], files)
        finally:
            ct_run(ct, [NGINX, "-s", "quit"])


# ---------------------------------------------------------------- lighttpd

def test_stock_lighttpd_in_container():
    need(LIGHTTPD, 80)
    with korvo.Container() as ct:
        prepare(ct, trees=["/var/www"],
                dirs=["/var/log/lighttpd", "/var/cache/lighttpd", "/var/cache/lighttpd/uploads",
                      "/var/cache/lighttpd/compress", "/run/lighttpd"])
        argv = [LIGHTTPD, "-D", "-f", "/etc/lighttpd/lighttpd.conf"]  # as lighttpd.service
        pid = ct.spawned_pid(start_in(ct, argv))
        korvo.wait_for(lambda: korvo.port_open(80) or not korvo.alive(pid), timeout=30,
                       what="lighttpd on port 80")
        assert korvo.alive(pid), "lighttpd in the container ended"
        # The stock file includes "/etc/lighttpd/conf-enabled/*.conf", which
        # lighttpd expands with glob(3): the matches are what it reads.
        check_line(pid, "LIGHTTPD", LIGHTTPD, " ".join(argv), ["/var/www/html"],
                   ["/etc/lighttpd/lighttpd.conf"] + glob.glob("/etc/lighttpd/conf-enabled/*.conf"))


# ---------------------------------------------------------------- tomcat10

def test_stock_tomcat10_as_its_service_in_container():
    need(CATALINA_HOME, 8080)
    env = {"PATH": PATH, "CATALINA_HOME": CATALINA_HOME, "CATALINA_BASE": TOMCAT_BASE,
           "CATALINA_TMPDIR": "/tmp", "JAVA_OPTS": "-Djava.awt.headless=true"}
    with korvo.Container() as ct:
        # The base keeps its links (conf -> /etc/tomcat10, logs, work) as the
        # package made them; their targets are made as the service's
        # directories are.
        prepare(ct, trees=[TOMCAT_BASE], dirs=["/var/log/tomcat10", "/var/cache/tomcat10"])
        os.chmod(ct.path("/tmp"), 0o1777)
        # As the service file does: the policy as root, then the start
        # script as the tomcat user.
        pol = ct_run(ct, ["/usr/libexec/tomcat10/tomcat-update-policy.sh"], env=env)
        assert pol.returncode == 0, pol.stdout
        start_in(ct, ["setpriv", "--reuid=tomcat", "--regid=tomcat", "--init-groups",
                  "/bin/sh", "/usr/libexec/tomcat10/tomcat-start.sh"], env=env)

        def java():
            found = ct.find(lambda p, exe, argv: os.path.basename(exe) == "java"
                            and ("-Dcatalina.base=" + TOMCAT_BASE) in argv)
            return found[0] if found else None
        pid = korvo.wait_for(java, timeout=START_TIMEOUT, what="tomcat's java in the container")
        korvo.wait_for(lambda: korvo.port_open(8080) or not korvo.alive(pid), timeout=START_TIMEOUT,
                       what="tomcat on port 8080")
        assert korvo.alive(pid), "tomcat in the container ended"
        check_line(pid, "TOMCAT", korvo.read_exe(pid), " ".join(korvo.read_cmdline(pid)),
                   [TOMCAT_BASE + "/webapps"], [TOMCAT_BASE + "/conf/server.xml"])
