"""The servers that `make test` starts answer on loopback on the ports its
env file gives, each in its own temporary directory."""
import os
import socket

import pytest
from provider_support import scripted_sql


def test_both_servers_accept_connections_on_their_ports(test_servers):
    for key in ("DVA_MARIADB_PORT", "DVA_POSTGRES_PORT"):
        with socket.create_connection(("127.0.0.1", int(test_servers[key])), timeout=5):
            pass
    assert os.path.isdir(test_servers["DVA_SERVERS_DIR"])
    assert test_servers["DVA_SERVERS_DIR"].startswith("/tmp/dva-test-servers.")


def test_the_scripted_mysql_server_keeps_a_script_and_a_record_per_database(test_servers):
    """Tests that share the server each use a database of their own, so one
    test's script never answers another's statements, in any order and when
    run again."""
    if "DVA_SCRIPTED_MYSQL_PORT" not in test_servers:
        pytest.skip("the scripted MySQL-protocol server is not running")
    first, second = "py_servers_first", "py_servers_second"
    for database in (first, second):
        scripted_sql(test_servers, database, "/*dva:recorded*/")
    scripted_sql(test_servers, first, '/*dva:script*/ {"columns": [["v", "VARCHAR"]], "rows": [["one"]]}')
    scripted_sql(test_servers, second, '/*dva:script*/ {"columns": [["v", "VARCHAR"]], "rows": [["two"]]}')
    assert scripted_sql(test_servers, first, "SELECT v") == ["one"]
    assert scripted_sql(test_servers, second, "SELECT w") == ["two"]
    assert scripted_sql(test_servers, first, "SELECT v") == ["one"]  # the last answer repeats
    assert scripted_sql(test_servers, first, "/*dva:recorded*/") == ["SELECT v", "SELECT v"]
    assert scripted_sql(test_servers, second, "/*dva:recorded*/") == ["SELECT w"]
