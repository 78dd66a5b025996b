"""End-to-end: the finder on real Debian apache2 processes (as "apache2"
and copied as "httpd"), on a host and in a container, and on hostile
configuration trees."""

import json
import os
import shutil
import subprocess
import tempfile

import pytest

import korvo

APACHE = "/usr/sbin/apache2"
MODS = "/usr/lib/apache2/modules"

pytestmark = pytest.mark.skipif(not os.path.exists(APACHE), reason="apache2 not installed")


def base_conf(root, port, extra=""):
    """A minimal configuration apache2 starts with, then `extra`."""
    return (
        "LoadModule mpm_event_module %s/mod_mpm_event.so\n"
        "LoadModule authz_core_module %s/mod_authz_core.so\n"
        "LoadModule alias_module %s/mod_alias.so\n"
        "ServerName localhost\n"
        "User www-data\nGroup www-data\n"
        "Listen 127.0.0.1:%d\n"
        "DefaultRuntimeDir %s/run\n"
        "PidFile %s/run/httpd.pid\n"
        "ErrorLog %s/error.log\n" % (MODS, MODS, MODS, port, root, root, root)) + extra


def record(pid, exe, conf_sets, web_paths, svr_type):
    return {
        "Pid": pid, "Port": 0, "SvrBinPath": exe,
        "CmdLine": " ".join(korvo.read_cmdline(pid)),
        "Version": "", "SvrType": svr_type,
        "WebPaths": sorted(web_paths), "ConfSets": sorted(conf_sets),
        "FilterNFS": False, "NfsMntSets": [],
    }


def normalise(rec):
    """Sorted sets, and the mount facts of the machine taken as reported:
    they belong to the mount classification, not to the parser. Every other
    key is compared whole by the callers."""
    rec = dict(rec)
    rec["WebPaths"] = sorted(rec["WebPaths"])
    rec["ConfSets"] = sorted(rec["ConfSets"])
    assert isinstance(rec["NfsMntSets"], list)
    assert isinstance(rec["FilterNFS"], bool)
    rec["NfsMntSets"] = []
    rec["FilterNFS"] = False
    return rec


@pytest.fixture
def tree():
    root = tempfile.mkdtemp(prefix="korvo-httpd-")
    os.makedirs(os.path.join(root, "run"))
    yield root
    shutil.rmtree(root, ignore_errors=True)


def start(argv, **kw):
    return korvo.Server(argv, **kw)


def write_site(root, port):
    """The tree of the main test: -d root, relative -f, defines, env,
    wildcard includes with hidden files, a quoted Alias with a space."""
    w = lambda rel, text: korvo.write(os.path.join(root, rel), text)
    os.makedirs(os.path.join(root, "icons dir"))
    os.makedirs(os.path.join(root, "htdocs"))
    w("conf/httpd.conf", base_conf(root, port,
      "Define site %s/sites\n"
      "DocumentRoot \"${site}/main\"\n"
      "<VirtualHost 127.0.0.1:%d>\n"
      "  DocumentRoot ${KORVO_SITE_ENV}/from-env\n"
      "  Alias /icons/ \"%s/icons dir\"\n"
      "</VirtualHost>\n"
      "Include conf.d/*/*.conf\n"
      "IncludeOptional opt/*.conf\n"
      "IncludeOptional nothing/*.conf\n" % (root, port, root)))
    w("conf.d/a/one.conf", "DocumentRoot %s/one\n" % root)
    w("conf.d/b/two.conf", "DocumentRoot %s/two\n" % root)
    w("conf.d/b/.hidden.conf", "DocumentRoot %s/hidden\n" % root)
    w("conf.d/.hd/three.conf", "DocumentRoot %s/three\n" % root)
    w("opt/x.conf", "DocumentRoot htdocs\n")
    for d in ("sites/main", "one", "two"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    return [os.path.join(root, p) for p in
            ("conf/httpd.conf", "conf.d/a/one.conf", "conf.d/b/two.conf", "opt/x.conf")]


@pytest.mark.parametrize("name,svr_type", [("apache2", "APACHE"), ("httpd", "HTTPD")])
def test_d_and_relative_f(tree, name, svr_type):
    exe = APACHE
    if name != "apache2":
        exe = os.path.join(tree, "bin", name)
        os.makedirs(os.path.dirname(exe))
        shutil.copy2(APACHE, exe)
    port = korvo.free_port()
    confs = write_site(tree, port)
    env = dict(os.environ, KORVO_SITE_ENV="/srv/env-site")
    with start([exe, "-d", tree, "-f", "conf/httpd.conf", "-DFOREGROUND"], env=env, port=port) as srv:
        got = korvo.finder_json(srv.pid)
        want = record(srv.pid, exe, confs,
                      ["%s/sites/main" % tree, "/srv/env-site/from-env", "%s/icons dir" % tree,
                       "%s/one" % tree, "%s/two" % tree, "%s/htdocs" % tree], svr_type)
        assert normalise(got) == want


def test_compiled_in_config_name_and_env_pairs(tree):
    """No -f: the file name comes from SERVER_CONFIG_FILE compiled into the
    executable (apache2.conf), under the -d root. A variable the server's
    environment lacks comes from the finder's environment pairs."""
    port = korvo.free_port()
    conf = korvo.write(os.path.join(tree, "apache2.conf"), base_conf(tree, port))
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
    with start([APACHE, "-d", tree, "-DFOREGROUND"], env=env, port=port) as srv:
        # apache2 refuses a DocumentRoot it cannot resolve, so the line is
        # added once it runs; the finder reads the file as it is now.
        with open(conf, "a") as f:
            f.write("DocumentRoot ${KORVO_PAIR_ROOT}/www\n")
        got = korvo.finder_json(srv.pid, "KORVO_PAIR_ROOT=/srv/pair#*#OTHER=1")
        assert normalise(got) == record(srv.pid, APACHE, [conf], ["/srv/pair/www"], "APACHE")
        # Without the pair the reference stays, the path is relative and
        # does not exist under the server root, so it is dropped.
        got = korvo.finder_json(srv.pid)
        assert got["WebPaths"] == []
        # The finder's own environment is not the server's: only the pairs
        # it was handed fill in.
        res = korvo.run_finder(srv.pid, env=dict(os.environ, KORVO_PAIR_ROOT="/srv/agent"))
        assert res.returncode == 0
        assert json.loads(res.stdout)["WebPaths"] == []


def test_hostile_includes_end_with_one_line(tree):
    """The configuration is made hostile after the server started: a FIFO,
    /dev/zero, a 300 MB file without a line end, a cycle, a self-include and
    a glob over 3000 files. The finder still prints one line, promptly."""
    port = korvo.free_port()
    conf = korvo.write(os.path.join(tree, "conf/httpd.conf"), base_conf(tree, port, "DocumentRoot %s\n" % tree))
    with start([APACHE, "-d", tree, "-f", "conf/httpd.conf", "-DFOREGROUND"], port=port) as srv:
        os.mkfifo(os.path.join(tree, "fifo"))
        with open(os.path.join(tree, "big.conf"), "wb") as f:
            f.truncate(300 << 20)
        korvo.write(os.path.join(tree, "cyc/a.conf"), "Include cyc/b.conf\nDocumentRoot /srv/cyc-a\n")
        korvo.write(os.path.join(tree, "cyc/b.conf"), "Include cyc/a.conf\nInclude cyc/b.conf\n")
        many = os.path.join(tree, "many")
        os.makedirs(many)
        for i in range(3000):
            with open(os.path.join(many, "f%d.conf" % i), "w") as f:
                f.write("DocumentRoot /srv/m%d\n" % i)
        with open(conf, "a") as f:
            f.write("Include fifo\nInclude /dev/zero\nInclude big.conf\nInclude cyc/a.conf\n"
                    "Include conf/httpd.conf\nIncludeOptional many/*.conf\nDocumentRoot /srv/last\n")
        got = korvo.finder_json(srv.pid, timeout=110)
        web = set(got["WebPaths"])
        assert {tree, "/srv/cyc-a", "/srv/last", "/srv/m0", "/srv/m2999"} <= web
        assert len(web) == 3003
        assert os.path.join(tree, "fifo") in got["ConfSets"]
        assert "/dev/zero" in got["ConfSets"]


def test_apache2_in_container():
    with korvo.Container() as ct:
        port = korvo.free_port()
        root = "/srv/ct"
        korvo.write(ct.path(root + "/conf/httpd.conf"), base_conf(root, port,
                    "Define web /srv/ct/web\nDocumentRoot ${web}\nInclude conf/more/*.conf\n"))
        korvo.write(ct.path(root + "/conf/more/x.conf"), "Alias /x/ \"/srv/ct/web\"\n")
        os.makedirs(ct.path(root + "/run"))
        os.makedirs(ct.path(root + "/web"))
        p = ct.spawn([APACHE, "-d", root, "-f", "conf/httpd.conf", "-DFOREGROUND"])
        pid = ct.spawned_pid(p)
        korvo.wait_for(lambda: korvo.port_open(port), what="apache2 in container")
        got = korvo.finder_json(pid)
        assert normalise(got) == {
            "Pid": pid, "Port": 0, "SvrBinPath": APACHE,
            "CmdLine": " ".join(korvo.read_cmdline(pid)), "Version": "", "SvrType": "APACHE",
            "WebPaths": ["/srv/ct/web"],
            "ConfSets": sorted([root + "/conf/httpd.conf", root + "/conf/more/x.conf"]),
            "FilterNFS": False, "NfsMntSets": [],
        }


def envvars_env():
    """The environment /etc/apache2/envvars sets up, as apache2ctl uses it."""
    out = subprocess.run(["sh", "-c", ". /etc/apache2/envvars && env -0"], env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"},
                         stdout=subprocess.PIPE, check=True).stdout
    return dict(kv.split("=", 1) for kv in out.decode().split("\0") if "=" in kv)


@pytest.mark.skipif(not korvo.port_is_free(80), reason="port 80 is taken")
def test_stock_apache2_k_start():
    env = envvars_env()
    for d in ("APACHE_RUN_DIR", "APACHE_LOCK_DIR", "APACHE_LOG_DIR"):
        os.makedirs(env[d], exist_ok=True)  # as apache2ctl does
    dump = subprocess.run([APACHE, "-t", "-D", "DUMP_INCLUDES"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True).stdout
    included = sorted(line.split(")", 1)[1].strip() for line in dump.splitlines()
                      if line.strip().startswith("("))
    assert "/etc/apache2/apache2.conf" in included
    with start([APACHE, "-k", "start"], env=env, pidfile=env["APACHE_PID_FILE"],
               stop_argv=[APACHE, "-k", "stop"], port=80) as srv:
        got = korvo.finder_json(srv.pid)
        assert got["SvrType"] == "APACHE"
        assert got["SvrBinPath"] == APACHE
        assert got["CmdLine"] == "/usr/sbin/apache2 -k start"
        assert sorted(got["ConfSets"]) == included
        assert "/var/www/html" in got["WebPaths"]
