"""Shared set-up of the node's own tests: a node cluster in this process on
the PostgreSQL fixture named by $OXLEN_PG_ENV, torn down by the test."""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import client  # noqa: E402
import pgbackend  # noqa: E402
from config import ClusterConfig  # noqa: E402
from server import Cluster  # noqa: E402

USER, PASSWORD = "alice", "s3cret pass"
SAMPLE_SQL = os.path.join(HERE, "..", "fixtures", "sample_tables.sql")


def pg_env_path():
    path = os.environ.get("OXLEN_PG_ENV")
    if not path or not os.path.exists(path):
        raise unittest.SkipTest("no PostgreSQL fixture (OXLEN_PG_ENV)")
    return path


def node(name="queen", role="queen", **settings):
    settings.setdefault("users", {USER: PASSWORD})
    return dict(name=name, role=role, **settings)


@contextlib.contextmanager
def running_cluster(*nodes, with_pg=True):
    """A started cluster of the given node settings; yields (cluster, ready)."""
    state = tempfile.mkdtemp(prefix="oxnode-")
    cluster = Cluster(ClusterConfig({"nodes": list(nodes)}), state, pg_env_path() if with_pg else None)
    try:
        cluster.start()
        yield cluster, cluster.describe()
    finally:
        cluster.stop()
        shutil.rmtree(state, ignore_errors=True)


def connect(ready, name="queen", login=True, **kwargs):
    entry = ready["nodes"][name]
    conn = client.NodeClient(entry["address"], entry["port"], **kwargs)
    if login:
        _, _, second = conn.login(USER, PASSWORD)
        assert second[0].get("status", 0) == 0, second
    return conn


def sample_tables():
    """Qualified, quoted names of the fixture's sample tables."""
    with open(SAMPLE_SQL, encoding="utf-8") as handle:
        names = re.findall(r"^CREATE TABLE ((?:\"[^\"]+\"|[\w.]+))", handle.read(), re.M)
    return names


def psql_copy(statement):
    """What psql writes for a COPY ... TO STDOUT on the fixture cluster."""
    env = dict(os.environ)
    env.update(pgbackend.read_pg_env(pg_env_path()))
    return subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", statement],
                          env=env, check=True, stdout=subprocess.PIPE).stdout
