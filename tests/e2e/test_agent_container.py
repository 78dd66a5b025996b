"""The agent's side of container discovery, end to end: a probe program
linked with the libraries registers a real container in the container
registry and runs the agent's discovery operations on a real nginx inside
it. The probe finds the finder executable beside itself, as the agent does."""

import json
import os
import shutil

import pytest

import korvo

NGINX = "/usr/sbin/nginx"
STOCK_HTML = "/usr/share/nginx/html"
PROBE = os.path.join(korvo.BUILD, "tests", "korvo_agent_probe")
SECRET = "korvo-marker-s3cr3t"
CONF = "/srv/ngx/conf/nginx.conf"

pytestmark = pytest.mark.skipif(not os.access(PROBE, os.X_OK), reason="korvo_agent_probe is not built")


def agent_dir(tmp_path, wrap=False):
    """A directory holding the probe and, beside it, the finder (or, with
    `wrap`, a script in the finder's place that records its own command line
    and environment and then runs the real finder)."""
    d = tmp_path / "agent"
    d.mkdir()
    shutil.copy2(PROBE, d / "korvo_agent_probe")
    if wrap:
        shutil.copy2(korvo.FINDER, d / "korvoSvrFinder.real")
        korvo.write(str(d / "korvoSvrFinder"),
                    "#!/bin/sh\n"
                    "cat /proc/$$/cmdline > '%s/argv'\n"
                    "cat /proc/$$/environ > '%s/environ'\n"
                    "exec '%s/korvoSvrFinder.real' \"$@\"\n" % (d, d, d), 0o755)
    else:
        shutil.copy2(korvo.FINDER, d / "korvoSvrFinder")
    return d


def env_file(tmp_path, env):
    """The container's environment as its runtime describes it."""
    return korvo.write(str(tmp_path / "container.env"), "".join("%s\n" % e for e in env), 0o600)


def run_probe(d, pid, init_pid, extra=()):
    """Runs the probe; returns {step: (ok, record or None)} and its stderr."""
    res = korvo.subprocess.run([str(d / "korvo_agent_probe"), str(pid), str(init_pid)] + list(extra),
                               stdout=korvo.subprocess.PIPE, stderr=korvo.subprocess.PIPE,
                               text=True, timeout=180)
    assert res.returncode == 0, (res.stdout, res.stderr)
    steps = {}
    for line in res.stdout.splitlines():
        step, ok, *rest = line.split(" ", 2)
        steps[step] = (ok == "1", json.loads(rest[0]) if rest else None)
    return steps, res.stderr


@pytest.fixture
def nginx_in_container():
    """nginx in a container with a tmpfs at /srv/tmpweb: web roots on the
    container's disk (/srv/ngx/www), on the tmpfs (/srv/tmpweb/site/) and
    the compiled-in one. The server's environment holds a marker secret."""
    with korvo.Container(tmpfs=["/srv/tmpweb"]) as ct:
        port = korvo.free_port()
        korvo.write(ct.path(CONF),
                    "pid /srv/ngx/nginx.pid;\nerror_log /srv/ngx/error.log;\nevents {}\n"
                    "http {\n    access_log off;\n    server {\n        listen 127.0.0.1:%d;\n"
                    "        root /srv/ngx/www;\n"
                    "        location /t/ { alias /srv/tmpweb/site/; }\n    }\n}\n" % port)
        korvo.write(ct.path("/srv/ngx/www/index.html"), "disk root\n")
        os.makedirs(ct.path("/var/lib/nginx"))
        # The tmpfs exists only in the container's mount namespace.
        korvo.write("/proc/%d/root/srv/tmpweb/site/index.html" % ct.init_pid, "tmpfs root\n")
        argv = [NGINX, "-c", CONF, "-g", "daemon off;"]
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DB_PASSWORD": SECRET, "HOME": "/root"}
        pid = ct.spawned_pid(ct.spawn(argv, env=env))
        korvo.wait_for(lambda: korvo.port_open(port), what="nginx in the container")
        yield ct, pid, ["%s=%s" % kv for kv in env.items()] + ["A=B=C"]


def test_container_nginx_through_the_finder(tmp_path, nginx_in_container):
    ct, pid, env = nginx_in_container
    root = "/proc/%d/root" % ct.init_pid
    d = agent_dir(tmp_path)
    steps, log = run_probe(d, pid, ct.init_pid, ["--env-file", env_file(tmp_path, env)] +
                           sum((["--proc", str(p)] for p in ct.pids() if p != pid), []))

    ok, rec = steps["ByPid"]
    assert ok, log
    # Web roots come back as host paths; the one on the tmpfs is dropped.
    assert rec["WebPaths"] == sorted([root + "/srv/ngx/www", root + STOCK_HTML])
    assert rec["FilterNFS"] is True
    # Everything else stays as the container sees it.
    assert rec["ConfSets"] == [CONF]
    assert rec["SvrBinPath"] == NGINX
    assert rec["SvrType"] == "NGINX"
    assert rec["Pid"] == pid
    assert rec["CmdLine"] == "nginx: master process %s -c %s -g daemon off;" % (NGINX, CONF)
    # The host can open what was reported.
    with open(root + "/srv/ngx/www/index.html") as f:
        assert f.read() == "disk root\n"
    assert all(os.path.isdir(p) for p in rec["WebPaths"])
    assert not os.path.exists("/srv/ngx/www")  # only through the container's root
    assert "log 4 WebSvrFinder success get docker webpath:%s/srv/ngx/www" % root in log

    # Handled once until the parsed cache is cleared; the record-based
    # operation keys processes its own way and is handled once too.
    assert steps["ByPidAgain"] == (False, None)
    assert steps["ByPidCleared"] == (True, rec)
    assert steps["ByProc"] == (True, rec)
    assert steps["ByProcAgain"] == (False, None)

    # The tmpfs mount itself is what the finder reports from inside.
    doc = korvo.finder_json(pid)
    assert "/srv/tmpweb" in doc["NfsMntSets"]
    assert doc["WebPaths"] == sorted(["/srv/ngx/www", STOCK_HTML])


def test_container_environment_never_on_a_command_line(tmp_path, nginx_in_container):
    ct, pid, env = nginx_in_container
    d = agent_dir(tmp_path, wrap=True)
    steps, log = run_probe(d, pid, ct.init_pid, ["--env-file", env_file(tmp_path, env)])
    assert steps["ByPid"][0], log

    with open(d / "argv", "rb") as f:
        argv = f.read().split(b"\0")[:-1]
    # /bin/sh <finder> <pid> <empty pairs argument>
    assert argv[1:] == [str(d / "korvoSvrFinder").encode(), str(pid).encode(), b""]
    with open(d / "environ", "rb") as f:
        env = f.read().split(b"\0")
    pairs = [e for e in env if e.startswith(b"KORVO_SVRFINDER_ENV_PAIRS=")]
    assert pairs == [b"KORVO_SVRFINDER_ENV_PAIRS=PATH=/usr/sbin:/usr/bin:/sbin:/bin#*#DB_PASSWORD=" +
                     SECRET.encode() + b"#*#HOME=/root"]
    assert SECRET.encode() not in b"\0".join(argv)
    # The finder was left with owner-only permissions.
    assert os.stat(d / "korvoSvrFinder").st_mode & 0o7777 == 0o700


def test_without_registry_the_process_is_parsed_on_the_host(tmp_path, nginx_in_container):
    """No registry: the agent parses directly, from the host's view, where
    the container's configuration file does not exist."""
    ct, pid, _ = nginx_in_container
    d = agent_dir(tmp_path)
    steps, _ = run_probe(d, pid, ct.init_pid, ["--no-registry"])
    ok, rec = steps["ByPid"]
    assert ok
    # The command line names the configuration, but the host has no such
    # file: no web root is found and nothing goes through /proc/<pid>/root.
    assert rec["ConfSets"] == [CONF]
    assert rec["WebPaths"] == []
