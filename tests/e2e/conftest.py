import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import korvo  # noqa: E402


def pytest_sessionstart(session):
    if os.geteuid() != 0:
        raise pytest.UsageError("the end-to-end tests need root (namespaces, chroot)")
    for path in (korvo.FINDER, korvo.STANDIN):
        if not os.access(path, os.X_OK):
            raise pytest.UsageError("%s is not built; run scripts/build first" % path)
