"""korvoWebInventory on a machine with real servers: nginx, apache2,
lighttpd and Tomcat on the host, nginx and apache2 in two containers (the
nginx one with a web root on a tmpfs). Every server must be listed once, by
its master; container web roots must be host paths that open from here."""

import contextlib
import json
import os
import shutil
import subprocess

import pytest

import korvo

INVENTORY = os.path.join(korvo.BUILD, "korvoWebInventory")
NGINX = "/usr/sbin/nginx"
APACHE = "/usr/sbin/apache2"
LIGHTTPD = "/usr/sbin/lighttpd"
CATALINA_HOME = "/usr/share/tomcat10"
MODS = "/usr/lib/apache2/modules"
JAVA_START_TIMEOUT = 90

pytestmark = pytest.mark.skipif(not os.access(INVENTORY, os.X_OK), reason="korvoWebInventory is not built")


def run_inventory(*args, wrapper=()):
    return subprocess.run(list(wrapper) + [INVENTORY] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=600)


def apache_conf(root, port, docroot):
    return ("LoadModule mpm_event_module %s/mod_mpm_event.so\n"
            "LoadModule authz_core_module %s/mod_authz_core.so\n"
            "ServerName localhost\nUser www-data\nGroup www-data\n"
            "Listen 127.0.0.1:%d\nDefaultRuntimeDir %s/run\nPidFile %s/run/httpd.pid\n"
            "ErrorLog %s/error.log\nDocumentRoot %s\n" % (MODS, MODS, port, root, root, root, docroot))


def nginx_conf(root, port, body):
    return ("pid %s/nginx.pid;\nerror_log %s/error.log;\nworker_processes 2;\nevents {}\n"
            "http {\n    access_log off;\n    server {\n        listen 127.0.0.1:%d;\n%s    }\n}\n"
            % (root, root, port, body))


def children_same_exe(pid):
    """Workers: processes whose parent is `pid` and that run its executable."""
    exe = korvo.read_exe(pid)
    return [p for p in korvo.all_pids() if korvo.read_ppid(p) == pid and korvo.read_exe(p) == exe]


@contextlib.contextmanager
def host_servers(tmp):
    """nginx, apache2, two lighttpd and Tomcat on 127.0.0.1; yields
    {name: (master pid, the web root the test configured)}."""
    out = {}
    with contextlib.ExitStack() as stack:
        ngx = os.path.join(tmp, "ngx")
        port = korvo.free_port()
        korvo.write(ngx + "/www/index.html", "host nginx\n")
        conf = korvo.write(ngx + "/nginx.conf", nginx_conf(ngx, port, "        root %s/www;\n" % ngx))
        srv = stack.enter_context(korvo.Server([NGINX, "-c", conf], pidfile=ngx + "/nginx.pid", port=port))
        out["nginx"] = (srv.pid, ngx + "/www")

        apa = os.path.join(tmp, "apa")
        port = korvo.free_port()
        os.makedirs(apa + "/run")
        os.makedirs(apa + "/web")
        korvo.write(apa + "/httpd.conf", apache_conf(apa, port, apa + "/web"))
        srv = stack.enter_context(korvo.Server([APACHE, "-d", apa, "-f", apa + "/httpd.conf", "-DFOREGROUND"],
                                               port=port))
        korvo.wait_for(lambda: children_same_exe(srv.pid), what="apache2 workers")
        out["apache2"] = (srv.pid, apa + "/web")

        lig = os.path.join(tmp, "lig")
        port = korvo.free_port()
        os.makedirs(lig + "/htdocs")
        korvo.write(lig + "/lighttpd.conf", 'server.bind = "127.0.0.1"\nserver.port = %d\n'
                    'server.document-root = "%s/htdocs"\n' % (port, lig))
        srv = stack.enter_context(korvo.Server([LIGHTTPD, "-D", "-f", lig + "/lighttpd.conf"], port=port))
        out["lighttpd"] = (srv.pid, lig + "/htdocs")

        # A second server of one family: its record must name only its own
        # configuration, not the first one's as well.
        lig2 = os.path.join(tmp, "lig2")
        port = korvo.free_port()
        os.makedirs(lig2 + "/htdocs")
        korvo.write(lig2 + "/lighttpd.conf", 'server.bind = "127.0.0.1"\nserver.port = %d\n'
                    'server.document-root = "%s/htdocs"\ninclude "extra.conf"\n' % (port, lig2))
        korvo.write(lig2 + "/extra.conf", "# nothing\n")
        srv = stack.enter_context(korvo.Server([LIGHTTPD, "-D", "-f", lig2 + "/lighttpd.conf"], port=port))
        out["lighttpd2"] = (srv.pid, lig2 + "/htdocs")

        base = os.path.join(tmp, "tomcat")
        port = korvo.free_port()
        korvo.write(base + "/conf/server.xml",
                    '<?xml version="1.0" encoding="UTF-8"?>\n<Server port="-1" shutdown="SHUTDOWN">\n'
                    '  <Service name="Catalina">\n'
                    '    <Connector port="%d" address="127.0.0.1" protocol="HTTP/1.1" />\n'
                    '    <Engine name="Catalina" defaultHost="localhost">\n'
                    '      <Host name="localhost" appBase="webapps" unpackWARs="false" autoDeploy="false" />\n'
                    '    </Engine>\n  </Service>\n</Server>\n' % port)
        for d in ("webapps", "logs", "temp", "work"):
            os.makedirs(os.path.join(base, d), exist_ok=True)
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "CATALINA_HOME": CATALINA_HOME,
               "CATALINA_BASE": base, "CATALINA_TMPDIR": base + "/temp",
               "JAVA_HOME": os.path.dirname(os.path.dirname(os.path.realpath("/usr/bin/java")))}
        log = stack.enter_context(open(os.path.join(tmp, "catalina.out"), "w"))

        def java_of(pid, exe, argv):
            return os.path.basename(exe) == "java" and ("-Dcatalina.base=" + base) in argv
        srv = stack.enter_context(korvo.Server([CATALINA_HOME + "/bin/catalina.sh", "run"], env=env, cwd=base,
                                               match=java_of, port=port, timeout=JAVA_START_TIMEOUT, stdout=log))
        out["tomcat"] = (srv.pid, base + "/webapps")
        yield out


@contextlib.contextmanager
def container_servers():
    """nginx in one container (a web root on its disk, one on a tmpfs),
    apache2 in another; yields {name: (container, master pid, roots)} with
    the container-side roots that must be reported."""
    with korvo.Container(tmpfs=["/srv/tmpweb"]) as ct_ngx, korvo.Container() as ct_apa:
        port = korvo.free_port()
        korvo.write(ct_ngx.path("/srv/ngx/nginx.conf"),
                    nginx_conf("/srv/ngx", port, "        root /srv/ngx/www;\n"
                               "        location /t/ { alias /srv/tmpweb/site/; }\n"))
        korvo.write(ct_ngx.path("/srv/ngx/www/index.html"), "container nginx\n")
        os.makedirs(ct_ngx.path("/var/lib/nginx"))
        korvo.write("/proc/%d/root/srv/tmpweb/site/index.html" % ct_ngx.init_pid, "tmpfs\n")
        ngx_pid = ct_ngx.spawned_pid(ct_ngx.spawn([NGINX, "-c", "/srv/ngx/nginx.conf", "-g", "daemon off;"]))
        korvo.wait_for(lambda: korvo.port_open(port), what="nginx in a container")
        korvo.wait_for(lambda: len(children_same_exe(ngx_pid)) == 2, what="container nginx workers")

        port = korvo.free_port()
        korvo.write(ct_apa.path("/srv/ct/httpd.conf"), apache_conf("/srv/ct", port, "/srv/ct/web"))
        os.makedirs(ct_apa.path("/srv/ct/run"))
        korvo.write(ct_apa.path("/srv/ct/web/index.html"), "container apache2\n")
        apa_pid = ct_apa.spawned_pid(ct_apa.spawn([APACHE, "-d", "/srv/ct", "-f", "/srv/ct/httpd.conf",
                                                   "-DFOREGROUND"]))
        korvo.wait_for(lambda: korvo.port_open(port), what="apache2 in a container")
        korvo.wait_for(lambda: children_same_exe(apa_pid), what="container apache2 workers")
        yield {"nginx": (ct_ngx, ngx_pid, ["/srv/ngx/www", "/usr/share/nginx/html"]),
               "apache2": (ct_apa, apa_pid, ["/srv/ct/web"])}


def test_inventory_lists_every_server_once(tmp_path):
    tmp = str(tmp_path)
    with host_servers(tmp) as host, container_servers() as cts:
        res = run_inventory()
        assert res.returncode == 0, res.stderr
        records = [json.loads(line) for line in res.stdout.splitlines()]
        by_pid = {}
        for rec in records:
            by_pid.setdefault(rec["Pid"], []).append(rec)
        workers = set()
        for pid, _ in host.values():
            workers.update(children_same_exe(pid))
        for _, pid, _ in cts.values():
            workers.update(children_same_exe(pid))
        assert workers, "the servers were expected to have workers"
        # Masters only: no worker of any of our servers is listed.
        assert not workers & set(by_pid)

        for name, (pid, root) in host.items():
            assert len(by_pid.get(pid, [])) == 1, (name, res.stdout)
            rec = by_pid[pid][0]
            assert root in rec["WebPaths"], (name, rec)
            assert "InitPid" not in rec
            # Parsed directly: the same record the finder gives, without its
            # mount filtering.
            direct = korvo.finder_json(pid)
            assert rec["WebPaths"] == direct["WebPaths"] and rec["ConfSets"] == direct["ConfSets"], name
            assert rec["SvrType"] == direct["SvrType"]

        for name, (ct, pid, roots) in cts.items():
            assert len(by_pid.get(pid, [])) == 1, (name, res.stdout)
            rec = by_pid[pid][0]
            host_root = "/proc/%d/root" % ct.init_pid
            assert rec["InitPid"] == ct.init_pid
            assert rec["WebPaths"] == sorted(host_root + r for r in roots), (name, rec)
            for path in rec["WebPaths"]:
                assert os.path.isdir(path), path
            # Configuration and binary stay as the container sees them.
            assert rec["SvrBinPath"] == (NGINX if name == "nginx" else APACHE)
            assert all(not c.startswith("/proc/") for c in rec["ConfSets"]), rec
        with open("/proc/%d/root/srv/ngx/www/index.html" % cts["nginx"][0].init_pid) as f:
            assert f.read() == "container nginx\n"
        # The tmpfs root was dropped inside the container.
        ngx = by_pid[cts["nginx"][1]][0]
        assert ngx["FilterNFS"] is True
        assert not any("tmpweb" in p for p in ngx["WebPaths"])

        table = run_inventory("--table")
        assert table.returncode == 0, table.stderr
        lines = table.stdout.splitlines()
        assert lines[0].split() == ["PID", "INIT", "PID", "TYPE", "WEB", "ROOT", "CONFIGURATION"]
        rows = [line.split() for line in lines[1:] if line[:1].isdigit()]
        row_pids = [int(r[0]) for r in rows]
        for pid, _ in host.values():
            assert row_pids.count(pid) == 1
        for ct, pid, _ in cts.values():
            assert row_pids.count(pid) == 1
            assert [r[1] for r in rows if int(r[0]) == pid] == [str(ct.init_pid)]


def test_help_and_refusals():
    res = run_inventory("--help")
    assert res.returncode == 0
    assert "--table" in res.stdout and "InitPid" in res.stdout

    res = run_inventory("--bogus")
    assert res.returncode == 2
    assert "unknown option '--bogus'" in res.stderr

    res = run_inventory(wrapper=["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"])
    assert res.returncode == 1
    assert res.stdout == ""
    assert "must run as root" in res.stderr


def test_missing_finder_is_said_and_the_scan_still_runs(tmp_path):
    lone = tmp_path / "korvoWebInventory"
    shutil.copy2(INVENTORY, lone)
    res = subprocess.run([str(lone)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
    assert res.returncode == 0
    assert "%s/korvoSvrFinder not found" % tmp_path in res.stderr
    for line in res.stdout.splitlines():
        json.loads(line)
