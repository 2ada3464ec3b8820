"""Shared pytest fixtures."""
import os

import pytest


@pytest.fixture(scope="session")
def test_servers():
    """The database servers of `make test` (scripts/test-servers): the lines
    of its env file as a dictionary. Without them a test skips, except under
    CI=true, where a missing server is a failure."""
    path = os.environ.get("DVA_TEST_SERVERS_ENV", "")
    env = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    if "DVA_MARIADB_PORT" not in env or "DVA_POSTGRES_PORT" not in env:
        if os.environ.get("CI") == "true":
            pytest.fail("the test database servers are not running")
        pytest.skip("the test database servers are not running (scripts/test-servers)")
    return env


@pytest.fixture(scope="session")
def graphql_server():
    """The scripted GraphQL data service of `make test`
    (tests/servers/graphql_server.py): its ports and CA file, from the same
    env file. Skips without it, except under CI=true."""
    path = os.environ.get("DVA_TEST_SERVERS_ENV", "")
    env = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    if "DVA_GRAPHQL_HTTP_PORT" not in env:
        if os.environ.get("CI") == "true":
            pytest.fail("the GraphQL test server is not running")
        pytest.skip("the GraphQL test server is not running (scripts/test-servers)")
    return env
