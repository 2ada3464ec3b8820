"""The servers that `make test` starts answer on loopback on the ports its
env file gives, each in its own temporary directory."""
import os
import socket


def test_both_servers_accept_connections_on_their_ports(test_servers):
    for key in ("DVA_MARIADB_PORT", "DVA_POSTGRES_PORT"):
        with socket.create_connection(("127.0.0.1", int(test_servers[key])), timeout=5):
            pass
    assert os.path.isdir(test_servers["DVA_SERVERS_DIR"])
    assert test_servers["DVA_SERVERS_DIR"].startswith("/tmp/dva-test-servers.")
