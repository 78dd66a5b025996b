"""End-to-end: the finder on real Debian lighttpd processes."""

import os
import shutil
import tempfile

import pytest

import korvo

LIGHTTPD = "/usr/sbin/lighttpd"

pytestmark = pytest.mark.skipif(not os.path.exists(LIGHTTPD), reason="lighttpd not installed")


def normalise(rec):
    """Sorted sets; the machine's mount facts are taken as reported."""
    rec = dict(rec)
    rec["WebPaths"] = sorted(rec["WebPaths"])
    rec["ConfSets"] = sorted(rec["ConfSets"])
    assert isinstance(rec["NfsMntSets"], list) and isinstance(rec["FilterNFS"], bool)
    rec["NfsMntSets"] = []
    rec["FilterNFS"] = False
    return rec


def want(pid, exe, confs, webs):
    return {"Pid": pid, "Port": 0, "SvrBinPath": exe, "CmdLine": " ".join(korvo.read_cmdline(pid)),
            "Version": "", "SvrType": "LIGHTTPD", "WebPaths": sorted(webs), "ConfSets": sorted(confs),
            "FilterNFS": False, "NfsMntSets": []}


@pytest.fixture
def tree():
    root = tempfile.mkdtemp(prefix="korvo-lig-")
    yield root
    shutil.rmtree(root, ignore_errors=True)


def test_vars_cwd_include_and_conditional_root(tree):
    """A private copy of lighttpd under <tree>/opt/lighttpd/sbin, started with
    a relative -f: the finder finds conf/lighttpd.conf upwards from the
    executable, and cwd is the directory it was found in."""
    home = os.path.join(tree, "opt/lighttpd")
    exe = os.path.join(home, "sbin/lighttpd")
    os.makedirs(os.path.dirname(exe))
    shutil.copy2(LIGHTTPD, exe)
    for d in ("htdocs", "www/a", "www/inc"):
        os.makedirs(os.path.join(home, d))
    port = korvo.free_port()
    conf = korvo.write(os.path.join(home, "conf/lighttpd.conf"),
                       'var.basedir = "%s/www"\n'
                       'server.bind = "127.0.0.1"\n'
                       'server.port = %d\n'
                       'server.document-root = cwd + "/htdocs"\n'
                       '$HTTP["host"] == "a.example" {\n'
                       '    server.document-root = var.basedir + "/a"\n'
                       '}\n'
                       'include "conf.d/inc.conf"\n' % (home, port))
    inc = korvo.write(os.path.join(home, "conf/conf.d/inc.conf"),
                      'var.incroot = basedir + "/inc"\n'
                      '$HTTP["host"] == "inc.example" {\n  server.document-root = incroot\n}\n')
    # lighttpd's own cwd is the process's working directory; make it the same.
    with korvo.Server([exe, "-D", "-f", "conf/lighttpd.conf"], cwd=home, port=port) as srv:
        got = korvo.finder_json(srv.pid)
        assert normalise(got) == want(srv.pid, exe, [conf, inc],
                                      [home + "/htdocs", home + "/www/a", home + "/www/inc"])


def test_env_pairs_do_not_disturb_and_hostile_config_ends(tree):
    """After start the configuration gets a FIFO include, /dev/zero, a cycle,
    a 300 MB line without an end and an expression of over a million "+"
    terms. The finder prints its one line promptly."""
    port = korvo.free_port()
    os.makedirs(os.path.join(tree, "www"))
    conf = korvo.write(os.path.join(tree, "lighttpd.conf"),
                       'server.bind = "127.0.0.1"\nserver.port = %d\nserver.document-root = "%s/www"\n'
                       % (port, tree))
    with korvo.Server([LIGHTTPD, "-D", "-f", conf], port=port) as srv:
        os.mkfifo(os.path.join(tree, "fifo"))
        with open(os.path.join(tree, "big.conf"), "wb") as f:
            f.truncate(300 << 20)
        korvo.write(os.path.join(tree, "self.conf"), 'include "self.conf"\ninclude "lighttpd.conf"\n')
        with open(os.path.join(tree, "plus.conf"), "w") as f:
            f.write('var.p = "x"' + ' + "x"' * 1100000 + "\n")
            f.write('server.document-root = "/srv/after-plus"\n')
        with open(conf, "a") as f:
            f.write('include "fifo"\ninclude "/dev/zero"\ninclude "big.conf"\ninclude "self.conf"\n'
                    'include "plus.conf"\nserver.document-root = "/srv/last"\n')
        got = korvo.finder_json(srv.pid, "A=1#*#B=2")
        assert normalise(got) == want(srv.pid, LIGHTTPD,
                                      [conf] + [os.path.join(tree, n) for n in
                                                ("fifo", "big.conf", "self.conf", "plus.conf")] + ["/dev/zero"],
                                      [tree + "/www", "/srv/after-plus", "/srv/last"])


@pytest.mark.skipif(not korvo.port_is_free(80), reason="port 80 is taken")
def test_stock_config():
    os.makedirs("/run/lighttpd", exist_ok=True)
    with korvo.Server([LIGHTTPD, "-D", "-f", "/etc/lighttpd/lighttpd.conf"], port=80) as srv:
        got = korvo.finder_json(srv.pid)
        assert got["SvrType"] == "LIGHTTPD"
        assert got["SvrBinPath"] == LIGHTTPD
        assert got["WebPaths"] == ["/var/www/html"]
        assert "/etc/lighttpd/lighttpd.conf" in got["ConfSets"]
