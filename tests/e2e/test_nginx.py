"""nginx and halvero through the built finder, with real nginx masters.

Each test writes its own configuration tree, starts the Debian nginx (or a
copy of its executable) as a master on 127.0.0.1 and compares the finder's
whole JSON line. Where nginx itself can say which files it reads
(`nginx -T`), the finder's configuration files are checked against that.

Some tests run a copy of the executable whose compiled-in prefix and
configuration path were rewritten in place (same lengths) to point into the
test tree, so that "no option at all" can be tried without touching the
machine's own /etc/nginx."""

import json
import os
import random
import re
import shutil
import string
import subprocess
import tempfile
import time

import pytest

import korvo
from korvo import NONE_LINE

NGINX = "/usr/sbin/nginx"
KEYS = ["Pid", "Port", "SvrBinPath", "CmdLine", "Version", "SvrType",
        "WebPaths", "ConfSets", "FilterNFS", "NfsMntSets"]
STOCK_HTML = "/usr/share/nginx/html"
# The compiled-in configuration path of the rewritten copy (same length as
# /etc/nginx/nginx.conf, relative, so it resolves against the prefix).
PATCHED_CONF = "conf/nginx-korvo.conf"


def _on_mounts(path, mounts):
    return any(path == m or path.startswith(m.rstrip("/") + "/") for m in mounts)


def check_line(pid, exe, argv, web_paths, conf_sets, timeout=120):
    """Runs the finder on `pid` and compares its whole JSON line."""
    res = korvo.run_finder(pid, timeout=timeout)
    assert res.returncode == 0, (res.returncode, res.stdout, res.stderr)
    assert res.stdout.endswith("\n") and res.stdout.count("\n") == 1, repr(res.stdout)
    line = res.stdout[:-1]
    assert line != NONE_LINE, "finder found nothing for pid %s" % pid
    pairs = json.loads(line, object_pairs_hook=list)
    assert [k for k, _ in pairs] == KEYS
    doc = dict(pairs)
    mounts = doc["NfsMntSets"]
    kept = set(web_paths)
    if mounts:
        kept = {p for p in kept if not _on_mounts(p, mounts) and p.strip() != "/"}
    assert doc == {
        "Pid": pid,
        "Port": 0,
        "SvrBinPath": exe,
        "CmdLine": "nginx: master process " + " ".join(argv),
        "Version": "",
        "SvrType": "NGINX",
        "WebPaths": sorted(kept),
        "ConfSets": sorted(conf_sets),
        "FilterNFS": kept != set(web_paths),
        "NfsMntSets": mounts,
    }
    return doc


def nginx_t_files(argv):
    """The configuration files nginx itself reads for `argv` (nginx -T)."""
    res = subprocess.run(list(argv) + ["-T"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, timeout=60)
    assert res.returncode == 0, res.stderr
    return set(re.findall(r"^# configuration file (.*):$", res.stdout, re.M))


def head(tree, events_first=True):
    """Top of a test configuration: pid file and logs in the tree."""
    top = "pid %s/nginx.pid;\nerror_log %s/error.log;\n" % (tree, tree)
    events = "events { worker_connections 32; }\n"
    return top + (events if events_first else ""), ("" if events_first else events)


def server_block(port, body=""):
    return "    server {\n        listen 127.0.0.1:%d;\n%s    }\n" % (port, body)


def master(argv, tree):
    """A daemonised nginx master; its pid comes from the tree's pid file."""
    return korvo.Server(argv, pidfile=os.path.join(tree, "nginx.pid"))


def short_tree():
    """A fresh directory /tmp/kvng-XXXXXX: 16 characters, the length of
    /usr/share/nginx, so it can replace the compiled-in prefix."""
    while True:
        path = "/tmp/kvng-" + "".join(random.choice(string.ascii_lowercase + string.digits) for _ in range(6))
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            continue


def patched_nginx(dst, prefix):
    """Copies the nginx executable to `dst` with its compiled-in prefix set to
    `prefix` and its configuration path set to conf/nginx-korvo.conf, both in
    the paths nginx uses and in the configure text it carries."""
    assert len(prefix) == len("/usr/share/nginx")
    with open(NGINX, "rb") as f:
        data = f.read()
    for old, new in ((b"/etc/nginx/nginx.conf\0", PATCHED_CONF.encode() + b"\0"),
                     (b"/usr/share/nginx/\0", prefix.encode() + b"/\0"),
                     (b"--prefix=/usr/share/nginx ", b"--prefix=" + prefix.encode() + b" "),
                     (b"--conf-path=/etc/nginx/nginx.conf ", b"--conf-path=" + PATCHED_CONF.encode() + b" ")):
        assert len(old) == len(new) and data.count(old) == 1, old
        data = data.replace(old, new)
    korvo.write(dst, data, 0o755)
    return dst


@pytest.fixture
def tree():
    path = short_tree()
    yield path
    shutil.rmtree(path, ignore_errors=True)


# ---------------------------------------------------------------- where the configuration comes from

def test_c_absolute_with_includes_everywhere(tmp_path):
    """-c with an absolute path; relative and absolute includes, plain and
    glob, in http, server and location. The events block comes first, so the
    default html root under the compiled-in prefix is recorded too."""
    t = str(tmp_path)
    port, port2 = korvo.free_port(), korvo.free_port()
    conf = os.path.join(t, "conf", "nginx.conf")
    top, _ = head(t)
    korvo.write(conf, top + "http {\n    access_log off;\n    include conf.d/*.conf;\n"
                + server_block(port, "        root %s/www;\n        include %s/snip/srv-*.conf;\n"
                               "        location /a/ { include loc/*.inc; }\n"
                               "        location /b/ { include %s/loc-abs.conf; }\n" % (t, t, t))
                + "    include extra.conf;\n}\n")
    korvo.write(os.path.join(t, "conf", "conf.d", "site.conf"),
                server_block(port2, "        root %s/site;\n" % t))
    korvo.write(os.path.join(t, "conf", "conf.d", "off.conf.bak"), "this is not read;\n")
    korvo.write(os.path.join(t, "conf", "conf.d", ".hidden.conf"), "neither is this;\n")
    korvo.write(os.path.join(t, "snip", "srv-1.conf"), "location /s1/ { alias %s/s1/; }\n" % t)
    korvo.write(os.path.join(t, "conf", "loc", "x.inc"), "root %s/loc;\n" % t)
    korvo.write(os.path.join(t, "loc-abs.conf"), "alias %s/b/;\n" % t)
    korvo.write(os.path.join(t, "conf", "extra.conf"), "types { text/x-korvo korvo; }\n")
    argv = [NGINX, "-c", conf]
    files = nginx_t_files(argv)
    assert len(files) == 6
    with master(argv, t) as srv:
        check_line(srv.pid, NGINX, argv,
                   [STOCK_HTML, t + "/www", t + "/site", t + "/s1/", t + "/loc", t + "/b/"], files)


def test_c_relative_found_upward_from_the_executable(tmp_path):
    """A copy of nginx in <tree>/inst/sbin, started with -p <tree>/inst/ and
    -c conf/nginx.conf: the finder finds the file by walking up from the
    executable's directory, and resolves the relative root against -p."""
    t = str(tmp_path)
    exe = os.path.join(t, "inst", "sbin", "nginx")
    os.makedirs(os.path.dirname(exe))
    shutil.copy2(NGINX, exe)
    port = korvo.free_port()
    top, _ = head(t)
    conf = os.path.join(t, "inst", "conf", "nginx.conf")
    korvo.write(conf, top + "http {\n    access_log off;\n" + server_block(port, "        root html;\n") + "}\n")
    os.makedirs(os.path.join(t, "inst", "html"))
    argv = [exe, "-p", t + "/inst/", "-c", "conf/nginx.conf"]
    assert nginx_t_files(argv) == {conf}
    with master(argv, t) as srv:
        check_line(srv.pid, exe, argv, [t + "/inst/html"], [conf])


def test_no_option_compiled_in_paths_decide(tree):
    """No option: the compiled-in configuration path (relative) and prefix."""
    exe = patched_nginx(os.path.join(tree, "inst", "sbin", "nginx"), tree)
    port = korvo.free_port()
    top, tail = head(tree, events_first=False)
    conf = os.path.join(tree, PATCHED_CONF)
    korvo.write(conf, top + "http {\n    access_log off;\n" + server_block(port, "        root www;\n")
                + "    server { listen 127.0.0.1:%d; location / { root html/$host; } }\n" % korvo.free_port()
                + "}\n" + tail)
    os.makedirs(os.path.join(tree, "www"))
    os.makedirs(os.path.join(tree, "html"))
    argv = [exe]
    assert nginx_t_files(argv) == {conf}
    with master(argv, tree) as srv:
        check_line(srv.pid, exe, argv, [tree + "/www", tree + "/html"], [conf])


def test_p_without_c_and_a_halvero_copy(tree):
    """-p alone: the prefix joined with the compiled-in configuration path.
    The same executable under the name halvero is reported as NGINX, and its
    worker processes are not claimed."""
    exe = patched_nginx(os.path.join(tree, "sbin", "halvero"), tree)
    pfx = os.path.join(tree, "p2")
    port = korvo.free_port()
    top, _ = head(tree)
    conf = os.path.join(pfx, PATCHED_CONF)
    korvo.write(conf, top + "worker_processes 2;\nhttp {\n    access_log off;\n"
                + server_block(port, "        location / { root site; }\n") + "}\n")
    os.makedirs(os.path.join(pfx, "site"))
    argv = [exe, "-p", pfx + "/"]
    assert nginx_t_files(argv) == {conf}
    with master(argv, tree) as srv:
        check_line(srv.pid, exe, argv, [pfx + "/site"], [conf])
        workers = korvo.wait_for(
            lambda: [p for p in korvo.find_pids(lambda p, e, a: a[:1] == ["nginx: worker process"])
                     if korvo.read_ppid(p) == srv.pid] or None, what="workers")
        for w in workers:
            res = korvo.run_finder(w)
            assert (res.returncode, res.stdout) == (0, NONE_LINE + "\n")


def test_second_prefix_candidate(tree):
    """-p names a directory where no root resolves: the compiled-in prefix,
    the second candidate, gives the root; the configuration is listed once."""
    exe = patched_nginx(os.path.join(tree, "sbin", "nginx"), tree)
    other = short_tree()
    try:
        port = korvo.free_port()
        top, tail = head(tree, events_first=False)
        conf = os.path.join(tree, "etc", "main.conf")
        korvo.write(conf, top + "http {\n    access_log off;\n" + server_block(port, "        root www;\n")
                    + "}\n" + tail)
        os.makedirs(os.path.join(tree, "www"))
        argv = [exe, "-p", other + "/", "-c", conf]
        with master(argv, tree) as srv:
            check_line(srv.pid, exe, argv, [tree + "/www"], [conf])
    finally:
        shutil.rmtree(other, ignore_errors=True)


def test_server_in_a_container_reported_with_container_paths():
    with korvo.Container() as ct:
        port = korvo.free_port()
        conf = "/srv/ngx/conf/nginx.conf"
        korvo.write(ct.path(conf),
                    "pid /srv/ngx/nginx.pid;\nerror_log /srv/ngx/error.log;\nevents {}\n"
                    "http {\n    access_log off;\n    include sites/*.conf;\n}\n")
        korvo.write(ct.path("/srv/ngx/conf/sites/a.conf"),
                    server_block(port, "        root /srv/ngx/www;\n        location /x/ { alias /srv/ngx/x/; }\n"))
        os.makedirs(ct.path("/var/lib/nginx"))
        argv = [NGINX, "-c", conf, "-g", "daemon off;"]
        pid = ct.spawned_pid(ct.spawn(argv))
        korvo.wait_for(lambda: korvo.port_open(port), what="nginx in the container")
        check_line(pid, NGINX, argv,
                   [STOCK_HTML, "/srv/ngx/www", "/srv/ngx/x/"],
                   [conf, "/srv/ngx/conf/sites/a.conf"])


# ---------------------------------------------------------------- Debian's own configuration

def _stock_nginx_running():
    try:
        with open("/run/nginx.pid") as f:
            return korvo.alive(int(f.read().strip()))
    except (OSError, ValueError):
        return False


def test_stock_debian_nginx_without_options():
    """The untouched Debian configuration, started as `nginx`: the files are
    exactly those nginx -T names; the events block comes before http, so the
    default html root is recorded beside /var/www/html."""
    if not korvo.port_is_free(80) or _stock_nginx_running():
        pytest.skip("port 80 or the stock nginx is in use")
    files = nginx_t_files([NGINX])
    with korvo.Server([NGINX], pidfile="/run/nginx.pid", stop_argv=[NGINX, "-s", "quit"]) as srv:
        check_line(srv.pid, NGINX, [NGINX], ["/var/www/html", STOCK_HTML], files)


# ---------------------------------------------------------------- hostile configuration

def run_finder_rusage(pid, timeout=300):
    """Runs the finder; returns (exit status, stdout, its peak RSS in KiB).

    The peak comes from /usr/bin/time, which forks from a small process: a
    child forked straight from this test process would count the test
    process's own pages until its exec."""
    with tempfile.NamedTemporaryFile("r") as peak:
        res = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name, korvo.FINDER, str(pid)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                             timeout=timeout)
        peak_kib = int(peak.read().strip().splitlines()[-1])
    return res.returncode, res.stdout.decode(errors="replace"), peak_kib


def test_hostile_files_included_after_start(tree):
    """nginx reads its configuration once; afterwards the included directory
    is filled with what a container's owner could put there. The finder
    still ends with one line, in bounded time and memory."""
    exe = patched_nginx(os.path.join(tree, "sbin", "nginx"), tree)
    port = korvo.free_port()
    top, _ = head(tree)
    conf = os.path.join(tree, PATCHED_CONF)
    inc = os.path.join(tree, "conf", "inc")
    # The link loop comes last: its walk uses up the glob budget of the
    # whole parse, and a glob after it would find nothing.
    korvo.write(conf, top + "http {\n    access_log off;\n    include inc/*.conf;\n"
                + server_block(port, "        root %s/www;\n" % tree) + "}\n"
                + "include %s/loop%s/x.conf;\n" % (tree, "/*" * 24))
    korvo.write(os.path.join(inc, "0-ok.conf"), "server_names_hash_bucket_size 64;\n")
    with master([exe], tree) as srv:
        korvo.write(os.path.join(inc, "1-deep.conf"), "server { " + "a{" * 1000000)
        os.mkfifo(os.path.join(inc, "2-fifo.conf"))
        os.symlink("/dev/zero", os.path.join(inc, "3-zero.conf"))
        os.symlink("/dev/tty", os.path.join(inc, "4-tty.conf"))
        with open(os.path.join(inc, "5-big.conf"), "w") as f:
            f.write("server { root /big; }\n" + "#" * (6 << 20))
        korvo.write(os.path.join(inc, "6-word.conf"), "server_name " + "w" * 5000 + ";\nserver { root /word; }\n")
        korvo.write(os.path.join(inc, "7-comment.conf"), "#" + "c" * 5000 + "\nserver { root /comment; }\n")
        korvo.write(os.path.join(inc, "8-cycle.conf"), "include inc/*.conf;\ninclude %s;\n" % conf)
        korvo.write(os.path.join(inc, "9-secret.conf"), "server { root /secret; }\n", 0)
        many = os.path.join(tree, "conf", "many")
        for i in range(3000):
            korvo.write(os.path.join(many, "m%04d.conf" % i), "root /m%d;\n" % i)
        korvo.write(os.path.join(inc, "a-many.conf"), "server { include many/*.conf; }\n")
        os.makedirs(os.path.join(tree, "loop"))
        os.symlink(".", os.path.join(tree, "loop", "l1"))
        os.symlink(".", os.path.join(tree, "loop", "l2"))

        status, out, peak_kib = run_finder_rusage(srv.pid)
        assert status == 0 and out.endswith("\n") and out.count("\n") == 1, out[:300]
        doc = json.loads(out)
        # The executable scan holds at most ~10 MiB twice; the reader a few
        # windows. Far below this whatever the files hold.
        assert peak_kib < 128 * 1024, peak_kib
        roots = set(doc["WebPaths"])
        assert tree + "/www" in roots
        assert {"/m0", "/m2999"} <= roots
        # The secret file is read as root; every other hostile file gives nothing.
        assert not roots & {"/big", "/word", "/comment"}
        confs = set(doc["ConfSets"])
        for name in ("1-deep.conf", "2-fifo.conf", "3-zero.conf", "4-tty.conf", "5-big.conf", "6-word.conf",
                     "7-comment.conf", "8-cycle.conf", "9-secret.conf"):
            assert os.path.join(inc, name) in confs, name


def test_endless_includes_and_roots_give_one_bounded_line(tmp_path):
    """20,000 includes from a main file 3775 bytes deep and 1,000 absolute
    roots of 3 KB: each result set stops at its byte cap, so the one line
    stays well within what the agent captures (4 MiB)."""
    exe = korvo.standin(str(tmp_path / "sbin" / "nginx"))
    deep = str(tmp_path)
    while 3775 - len(deep) > 255:
        deep += "/" + "d" * 200
    deep += "/" + "e" * (3775 - len(deep) - 1)
    os.makedirs(deep)
    conf = deep + "/nginx.conf"
    root_dir = "/" + "r" * 3000 + "/"
    korvo.write(conf, "http { server {\n" + "".join("root %s%d;\n" % (root_dir, i) for i in range(1000))
                + "} }\n" + "".join("include i%d;\n" % i for i in range(20000)))
    with korvo.Server([exe, "-c", conf]) as srv:
        res = korvo.run_finder(srv.pid, timeout=300)
    assert res.returncode == 0, (res.returncode, res.stdout[:300], res.stderr)
    assert res.stdout.endswith("\n") and res.stdout.count("\n") == 1, res.stdout[:300]
    assert len(res.stdout) < 2 * 1024 * 1024 + 64 * 1024, len(res.stdout)
    doc = json.loads(res.stdout)
    assert doc["SvrType"] == "NGINX"
    confs, roots = doc["ConfSets"], doc["WebPaths"]
    assert {conf, deep + "/i0"} <= set(confs)
    assert root_dir + "0" in roots
    # Filled up to the cap (1 MiB of path text each), no further.
    for paths, one in ((confs, len(deep) + 8), (roots, len(root_dir) + 4)):
        text = sum(len(p) + 3 for p in paths)
        assert 1024 * 1024 - one < text <= 1024 * 1024, (len(paths), text)
