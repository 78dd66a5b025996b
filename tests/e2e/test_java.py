"""Tomcat, JBoss, Yonyou NC and Gogs through the built finder.

Tomcat runs for real (the Debian tomcat10 package); JBoss, Yonyou NC and Gogs
cannot be installed here, so the stand-in program runs under their executable
names with the command lines those servers are started with. Every check
compares the whole JSON line."""

import json
import os
import shutil
import subprocess

import pytest

import korvo
from korvo import NONE_LINE, run_finder

CATALINA_HOME = "/usr/share/tomcat10"
STOCK_BASE = "/var/lib/tomcat10"
JAVA_START_TIMEOUT = 90  # a JVM on a busy two-core CI machine starts slowly

KEYS = ["Pid", "Port", "SvrBinPath", "CmdLine", "Version", "SvrType",
        "WebPaths", "ConfSets", "FilterNFS", "NfsMntSets"]


def _on_mounts(path, mounts):
    return any(path == m or path.startswith(m.rstrip("/") + "/") for m in mounts)


def check_line(pid, svr_type, exe, argv, web_paths, conf_sets=()):
    """Runs the finder on `pid` and compares its whole JSON line.

    The network and memory-backed mounts are the host's (or the container's)
    own; web paths on them are expected to be dropped, as the driver does."""
    res = run_finder(pid)
    assert res.returncode == 0, (res.returncode, res.stdout, res.stderr)
    assert res.stdout.endswith("\n") and res.stdout.count("\n") == 1, repr(res.stdout)
    line = res.stdout[:-1]
    assert line != NONE_LINE, "finder found nothing for pid %s" % pid
    pairs = json.loads(line, object_pairs_hook=list)
    assert [k for k, _ in pairs] == KEYS
    doc = dict(pairs)
    mounts = doc["NfsMntSets"]
    assert isinstance(mounts, list) and mounts == sorted(set(mounts))
    kept = set(web_paths)
    if mounts:
        kept = {p for p in kept if not _on_mounts(p, mounts) and p.strip() != "/"}
    assert doc == {
        "Pid": pid,
        "Port": 0,
        "SvrBinPath": exe,
        "CmdLine": " ".join(argv),
        "Version": "",
        "SvrType": svr_type,
        "WebPaths": sorted(kept),
        "ConfSets": sorted(conf_sets),
        "FilterNFS": kept != set(web_paths),
        "NfsMntSets": mounts,
    }
    return doc


def finder_none(pid):
    res = run_finder(pid, timeout=60)
    assert (res.returncode, res.stdout) == (0, NONE_LINE + "\n"), (res.returncode, res.stdout, res.stderr)


class StandIn(korvo.Server):
    """The stand-in started as `exe` with `args`; entered once its command
    line shows in /proc (the exec has then completed)."""

    def __init__(self, exe, args):
        korvo.standin(exe)
        self.argv_expected = [exe] + list(args)
        super().__init__(self.argv_expected)

    def __enter__(self):
        super().__enter__()
        try:
            korvo.wait_for(lambda: korvo.read_cmdline(self.pid) == self.argv_expected,
                           timeout=10, what="stand-in exec")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self


def start_standin(exe, args):
    srv = StandIn(exe, args)
    return srv, srv.argv_expected


# ---------------------------------------------------------------- real Tomcat

SERVER_XML = """<?xml version="1.0" encoding="UTF-8"?>
<Server port="-1" shutdown="SHUTDOWN">
  <Service name="Catalina">
    <Connector port="{port}" address="127.0.0.1" protocol="HTTP/1.1" />
    <Engine name="Catalina" defaultHost="localhost">
      <Host name="localhost" appBase="webapps" unpackWARs="false" autoDeploy="false">
        <Context path="/home" docBase="${{catalina.home}}/lib" />
        <Context path="/base" docBase="${{catalina.base}}/apps/basectx" />
      </Host>
      <Host name="abs.test" appBase="{base}/abs-apps" autoDeploy="false" />
      <Host name="fallback.test" docBase="fallback-apps" autoDeploy="false" />
    </Engine>
  </Service>
  <Service name="Second">
    <Engine name="Second" defaultHost="second.test">
      <Host name="second.test" appBase="{second}" autoDeploy="false" />
    </Engine>
  </Service>
</Server>
"""


def _java_of(base):
    def match(pid, exe, argv):
        return os.path.basename(exe) == "java" and ("-Dcatalina.base=" + base) in argv
    return match


def _tomcat_env(base, extra=None):
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "CATALINA_HOME": CATALINA_HOME,
           "CATALINA_BASE": base, "CATALINA_TMPDIR": os.path.join(base, "temp"),
           "JAVA_HOME": os.path.dirname(os.path.dirname(os.path.realpath("/usr/bin/java")))}
    env.update(extra or {})
    return env


def test_tomcat_catalina_base_with_services_hosts_and_contexts(tmp_path):
    base = str(tmp_path / "base")
    second = str(tmp_path / "second-apps")
    port = korvo.free_port()
    korvo.write(os.path.join(base, "conf", "server.xml"),
                SERVER_XML.format(port=port, base=base, second=second))
    for d in ("webapps", "abs-apps", "fallback-apps", "apps/basectx", "logs", "temp", "work"):
        os.makedirs(os.path.join(base, d), exist_ok=True)
    os.makedirs(second)
    log = open(str(tmp_path / "catalina.out"), "w")
    try:
        with korvo.Server([os.path.join(CATALINA_HOME, "bin", "catalina.sh"), "run"],
                          env=_tomcat_env(base), cwd=base, match=_java_of(base), port=port,
                          timeout=JAVA_START_TIMEOUT, stdout=log) as srv:
            argv = korvo.read_cmdline(srv.pid)
            assert "-Dcatalina.home=" + CATALINA_HOME in argv
            check_line(srv.pid, "TOMCAT", korvo.read_exe(srv.pid), argv,
                       [base + "/webapps", CATALINA_HOME + "/lib", base + "/apps/basectx",
                        base + "/abs-apps", base + "/fallback-apps", second],
                       [base + "/conf/server.xml"])
    finally:
        log.close()


def test_tomcat_stock_install_as_its_service_starts_it(tmp_path):
    if not korvo.port_is_free(8080):
        pytest.skip("port 8080 is taken; the stock configuration listens there")
    if korvo.find_pids(_java_of(STOCK_BASE)):
        pytest.skip("the stock Tomcat is already running")
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "CATALINA_HOME": CATALINA_HOME,
           "CATALINA_BASE": STOCK_BASE, "CATALINA_TMPDIR": str(tmp_path),
           "JAVA_OPTS": "-Djava.awt.headless=true"}
    # As the service file does: policy as root, then the start script as tomcat.
    subprocess.run(["/usr/libexec/tomcat10/tomcat-update-policy.sh"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(str(tmp_path), 0o1777)
    log = open(str(tmp_path / "catalina.out"), "w")
    try:
        with korvo.Server(["setpriv", "--reuid=tomcat", "--regid=tomcat", "--init-groups",
                           "/bin/sh", "/usr/libexec/tomcat10/tomcat-start.sh"],
                          env=env, match=_java_of(STOCK_BASE), port=8080,
                          timeout=JAVA_START_TIMEOUT, stdout=log) as srv:
            check_line(srv.pid, "TOMCAT", korvo.read_exe(srv.pid), korvo.read_cmdline(srv.pid),
                       [STOCK_BASE + "/webapps"], [STOCK_BASE + "/conf/server.xml"])
    finally:
        log.close()


# ---------------------------------------------------------------- Tomcat stand-ins

MINI_XML = """<Server><Service><Engine>
  <Host appBase="webapps"><Context docBase="${catalina.home}/ctx" /></Host>
</Engine></Service></Server>
"""


def test_tomcat_named_process_found_by_upward_search(tmp_path):
    home = str(tmp_path / "tc")
    korvo.write(home + "/conf/server.xml", """<Server><Service><Engine>
  <Host appBase="webapps"><Context docBase="ROOT" /><Context docBase="/srv/app/../abs" /></Host>
</Engine></Service></Server>
""")
    srv, argv = start_standin(home + "/bin/tomcat", ["start"])
    with srv:
        # No -D option: conf/server.xml is found above bin/; a relative
        # docBase lives in its host's appBase.
        check_line(srv.pid, "TOMCAT", argv[0], argv,
                   [home + "/webapps", home + "/webapps/ROOT", "/srv/abs"],
                   [home + "/conf/server.xml"])


def test_java_catalina_base_pointing_to_a_file(tmp_path):
    base = str(tmp_path / "base")
    korvo.write(base + "/conf/server.xml", MINI_XML)
    korvo.write(base + "/conf/catalina.properties", "x=1\n")
    srv, argv = start_standin(str(tmp_path / "jdk/bin/java"),
                              ["-Dcatalina.base=" + base + "/conf/catalina.properties",
                               "-Dcatalina.home=/opt/tc-home", "org.apache.catalina.startup.Bootstrap", "start"])
    with srv:
        check_line(srv.pid, "TOMCAT", argv[0], argv,
                   [base + "/webapps", "/opt/tc-home/ctx"], [base + "/conf/server.xml"])


def test_java_tomcat_in_a_container_reads_its_own_server_xml():
    with korvo.Container() as ct:
        java = "/opt/jdk/bin/java"
        korvo.standin(ct.path(java))
        korvo.write(ct.path("/srv/tc/conf/server.xml"), MINI_XML)
        os.makedirs(ct.path("/srv/tc/webapps"))
        argv = [java, "-Dcatalina.base=/srv/tc", "-Dcatalina.home=/srv/tc",
                "org.apache.catalina.startup.Bootstrap", "start"]
        pid = ct.spawned_pid(ct.spawn(argv))
        korvo.wait_for(lambda: korvo.read_cmdline(pid) == argv, timeout=10, what="stand-in exec")
        check_line(pid, "TOMCAT", java, argv,
                   ["/srv/tc/webapps", "/srv/tc/ctx"], ["/srv/tc/conf/server.xml"])


# ---------------------------------------------------------------- bad server.xml

LIMIT = 1048576
SIZED_HEAD = '<Server><Service><Engine><Host appBase="/srv/limit"/></Engine></Service></Server>\n<!--'
SIZED_TAIL = "-->\n"

BILLION_LAUGHS = """<?xml version="1.0"?>
<!DOCTYPE Server [
  <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
  <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
  <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
  <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
  <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
  <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
  <!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">
  <!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">
]>
<Server><Service><Engine><Host appBase="/srv/&h;"><Context docBase="/srv/&h;/x"/></Host></Engine></Service></Server>
"""


def _make_xml(kind, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind in ("limit", "over"):
        size = LIMIT if kind == "limit" else LIMIT + 1
        korvo.write(path, SIZED_HEAD + "x" * (size - len(SIZED_HEAD) - len(SIZED_TAIL)) + SIZED_TAIL)
        assert os.path.getsize(path) == size
    elif kind == "empty":
        korvo.write(path, "")
    elif kind == "malformed":
        korvo.write(path, "<Server><Service><Engine><Host appBase='/srv/x'></Engine>")
    elif kind == "laughs":
        korvo.write(path, BILLION_LAUGHS)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        os.symlink("/dev/zero", path)


@pytest.mark.parametrize("kind", ["limit", "over", "empty", "malformed", "laughs", "fifo", "device"])
def test_bad_server_xml_gives_one_line(tmp_path, kind):
    home = str(tmp_path / "tc")
    _make_xml(kind, home + "/conf/server.xml")
    srv, argv = start_standin(home + "/bin/tomcat", [])
    with srv:
        if kind == "limit":
            check_line(srv.pid, "TOMCAT", argv[0], argv, ["/srv/limit"], [home + "/conf/server.xml"])
        elif kind == "laughs":
            # Declared entities are never expanded: the references stay text.
            check_line(srv.pid, "TOMCAT", argv[0], argv, ["/srv/&h;", "/srv/&h;/x"],
                       [home + "/conf/server.xml"])
        else:
            finder_none(srv.pid)


# ---------------------------------------------------------------- JBoss and Yonyou NC

@pytest.mark.parametrize("opts, expected", [
    (["-Djboss.server.home.dir=/opt/jboss/server/default", "-Djboss.home.dir=/opt/jboss"], ["/opt/jboss"]),
    (["-Djboss.server.home.dir=/opt/jboss/server/default"], ["/opt/jboss/server/default"]),
    (["-Djava.endorsed.dirs={tmp}/jb/lib/endorsed"], ["{tmp}/jb"]),
    (["-Djava.endorsed.dirs={tmp}/missing/lib/endorsed"], []),
    # Both jboss and catalina.home: JBoss is asked first.
    (["-Dcatalina.home={tmp}/tc", "-Djboss.home.dir=/opt/jboss"], ["/opt/jboss"]),
])
def test_jboss_web_root_from_command_line(tmp_path, opts, expected):
    tmp = str(tmp_path)
    os.makedirs(tmp + "/jb/lib/endorsed")
    korvo.write(tmp + "/tc/conf/server.xml", MINI_XML)
    args = [o.format(tmp=tmp) for o in opts] + ["org.jboss.Main", "-b", "127.0.0.1"]
    srv, argv = start_standin(tmp + "/jdk/bin/java", args)
    with srv:
        check_line(srv.pid, "JBOSS", argv[0], argv, [e.format(tmp=tmp) for e in expected])


@pytest.mark.parametrize("location, expected", [
    ("{tmp}/nc", "{tmp}/nc/webapps"),
    ("{tmpbs}\\nc", "{tmp}/nc/webapps"),  # Windows-style location
    ("{tmp}/nc-without-webapps", None),
])
def test_yonyou_nc_webapps_from_location(tmp_path, location, expected):
    tmp = str(tmp_path)
    os.makedirs(tmp + "/nc/webapps")
    os.makedirs(tmp + "/nc-without-webapps")
    loc = location.format(tmp=tmp, tmpbs=tmp.replace("/", "\\"))
    srv, argv = start_standin(tmp + "/jdk/bin/java",
                              ["-Dnc.server.location=" + loc, "-Xmx1g", "ufmiddle.start.tomcat.StartDirectServer"])
    with srv:
        check_line(srv.pid, "YONYOU", argv[0], argv, [expected.format(tmp=tmp)] if expected else [])


# ---------------------------------------------------------------- Gogs

@pytest.mark.parametrize("name", ["gogs", "Gogs.exe"])
def test_gogs_public_next_to_executable(tmp_path, name):
    home = str(tmp_path / "gogs")
    os.makedirs(home + "/public")
    srv, argv = start_standin(home + "/" + name, ["web", "--port", "3000"])
    with srv:
        check_line(srv.pid, "GOGS", argv[0], argv, [home + "/public"])


def test_gogs_without_public_has_no_web_root(tmp_path):
    d = str(tmp_path)
    while True:
        if os.path.exists(os.path.join(d, "public")):
            pytest.skip("a public entry above the test directory decides this case")
        if d == "/":
            break
        d = os.path.dirname(d)
    srv, argv = start_standin(str(tmp_path / "bare/gogs"), ["web"])
    with srv:
        check_line(srv.pid, "GOGS", argv[0], argv, [])


def test_gogs_public_only_at_the_root_is_no_record():
    with korvo.Container() as ct:
        korvo.standin(ct.path("/opt/gogs/gogs"))
        os.makedirs(ct.path("/public"))
        argv = ["/opt/gogs/gogs", "web"]
        pid = ct.spawned_pid(ct.spawn(argv))
        korvo.wait_for(lambda: korvo.read_cmdline(pid) == argv, timeout=10, what="stand-in exec")
        finder_none(pid)


def test_yonyou_nc_with_catalina_home_is_tomcat(tmp_path):
    # Tomcat (6) is asked before Yonyou NC (9).
    tmp = str(tmp_path)
    os.makedirs(tmp + "/nc/webapps")
    korvo.write(tmp + "/tc/conf/server.xml", MINI_XML)
    srv, argv = start_standin(tmp + "/jdk/bin/java",
                              ["-Dnc.server.location=" + tmp + "/nc", "-Dcatalina.home=" + tmp + "/tc",
                               "org.apache.catalina.startup.Bootstrap"])
    with srv:
        check_line(srv.pid, "TOMCAT", argv[0], argv,
                   [tmp + "/tc/webapps", tmp + "/tc/ctx"], [tmp + "/tc/conf/server.xml"])
