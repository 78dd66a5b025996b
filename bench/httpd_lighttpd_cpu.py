#!/usr/bin/python3
"""CPU time and peak memory of the finder on large generated httpd and
lighttpd configuration trees, next to `apache2 -t` and `lighttpd -tt` on
the same files in the same run. Needs root, apache2 and lighttpd.

    KORVO_FINDER=build/korvoSvrFinder /usr/bin/python3 bench/httpd_lighttpd_cpu.py [files] [lines-per-file]
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import korvo  # noqa: E402

MODS = "/usr/lib/apache2/modules"


def measure(argv, env=None):
    """(user+sys CPU seconds, peak RSS in KiB, exit status) of one child."""
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, ru = os.wait4(p.pid, 0)
    return ru.ru_utime + ru.ru_stime, ru.ru_maxrss, os.waitstatus_to_exitcode(status)


def httpd_tree(root, files, lines, port):
    os.makedirs(os.path.join(root, "run"))
    korvo.write(os.path.join(root, "conf/httpd.conf"),
                "LoadModule mpm_event_module %s/mod_mpm_event.so\n"
                "LoadModule authz_core_module %s/mod_authz_core.so\n"
                "LoadModule alias_module %s/mod_alias.so\n"
                "ServerName localhost\nUser www-data\nGroup www-data\n"
                "Listen 127.0.0.1:%d\nDefaultRuntimeDir %s/run\nPidFile %s/run/httpd.pid\n"
                "ErrorLog %s/error.log\nDefine base %s/www\n"
                "IncludeOptional vhosts/*/*.conf\n" % (MODS, MODS, MODS, port, root, root, root, root))
    for i in range(files):
        www = os.path.join(root, "www", str(i))
        os.makedirs(www)
        body = ["<VirtualHost 127.0.0.1:%d>" % port, "  ServerName h%d.example" % i,
                "  DocumentRoot ${base}/%d" % i, "  Alias /static/ \"%s\"" % www]
        body += ["  # filler line %d of a long virtual host" % k for k in range(lines - 5)]
        body.append("</VirtualHost>")
        korvo.write(os.path.join(root, "vhosts", "d%d" % (i % 20), "v%d.conf" % i), "\n".join(body) + "\n")


def lighttpd_tree(root, files, lines, port):
    inc = ['include "conf.d/f%d.conf"' % i for i in range(files)]
    korvo.write(os.path.join(root, "lighttpd.conf"),
                'server.bind = "127.0.0.1"\nserver.port = %d\nvar.base = "%s/www"\n'
                'server.document-root = var.base + "/main"\n' % (port, root) + "\n".join(inc) + "\n")
    os.makedirs(os.path.join(root, "www/main"))
    for i in range(files):
        body = ['var.d%d = var.base + "/%d"' % (i, i),
                '$HTTP["host"] == "h%d.example" {' % i,
                '  server.document-root = var.d%d + "/htdocs"' % i, "}"]
        body += ["# filler line %d" % k for k in range(lines - 4)]
        korvo.write(os.path.join(root, "conf.d/f%d.conf" % i), "\n".join(body) + "\n")


def row(name, cpu, rss, rc):
    print("| %-34s | %8.3f | %10d | %3d |" % (name, cpu, rss, rc))


def main():
    files = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    tmp = tempfile.mkdtemp(prefix="korvo-bench-")
    try:
        print("%d files x %d lines per tree" % (files, lines))
        print("| run                                | CPU s    | peak KiB   | rc  |")
        print("|------------------------------------|----------|------------|-----|")
        hroot = os.path.join(tmp, "httpd")
        port = korvo.free_port()
        httpd_tree(hroot, files, lines, port)
        argv = ["/usr/sbin/apache2", "-d", hroot, "-f", "conf/httpd.conf"]
        row("apache2 -t", *measure(argv + ["-t"]))
        with korvo.Server(argv + ["-DFOREGROUND"], port=port, timeout=120) as srv:
            row("korvoSvrFinder (apache2 pid)", *measure([korvo.FINDER, str(srv.pid)]))
        lroot = os.path.join(tmp, "lighttpd")
        port = korvo.free_port()
        lighttpd_tree(lroot, files, lines, port)
        conf = os.path.join(lroot, "lighttpd.conf")
        row("lighttpd -tt", *measure(["/usr/sbin/lighttpd", "-tt", "-f", conf]))
        with korvo.Server(["/usr/sbin/lighttpd", "-D", "-f", conf], port=port, timeout=120) as srv:
            row("korvoSvrFinder (lighttpd pid)", *measure([korvo.FINDER, str(srv.pid)]))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
