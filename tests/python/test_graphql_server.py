"""The scripted GraphQL test server answers as scripted and records every
request, over plain HTTP/1.1 and over TLS with its throwaway CA."""
import base64
import json
import ssl
import urllib.error
import urllib.request
import uuid

import pytest


def control(env, path, payload=None):
    url = f"http://127.0.0.1:{env['DVA_GRAPHQL_HTTP_PORT']}{path}"
    data = None if payload is None else json.dumps(payload).encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=data)) as r:
        return json.loads(r.read())


@pytest.mark.parametrize("scheme,port_key", [("http", "DVA_GRAPHQL_HTTP_PORT"), ("https", "DVA_GRAPHQL_HTTPS_PORT")])
def test_scripted_answers_come_in_order_and_requests_are_recorded(graphql_server, scheme, port_key):
    rid = f"py-order-{scheme}-{uuid.uuid4().hex}"  # a fresh record on a long-lived server
    body = "caf\u00e9".encode("latin-1")
    control(graphql_server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 500, "headers": [["content-type", "text/plain; charset=latin1"]],
         "body_base64": base64.b64encode(body).decode()},
        {"status": 200, "body": "second"},
    ]})
    ctx = ssl.create_default_context(cafile=graphql_server["DVA_GRAPHQL_CA"])
    url = f"{scheme}://127.0.0.1:{graphql_server[port_key]}/t/{rid}"
    request = urllib.request.Request(url, data=b'{"q":1}', headers={"X-Test": "one"})
    with pytest.raises(urllib.error.HTTPError) as first:
        urllib.request.urlopen(request, context=ctx if scheme == "https" else None)
    assert first.value.code == 500
    assert first.value.read() == body
    assert first.value.headers["content-type"] == "text/plain; charset=latin1"
    for _ in range(2):  # the last answer repeats
        with urllib.request.urlopen(request, context=ctx if scheme == "https" else None) as r:
            assert r.read() == b"second"
    seen = control(graphql_server, f"/_control/requests/{rid}")
    assert [s["method"] for s in seen] == ["POST"] * 3
    assert all(s["scheme"] == scheme and s["http_version"] == "1.1" for s in seen)
    assert base64.b64decode(seen[0]["body_base64"]) == b'{"q":1}'
    assert ["x-test", "one"] in seen[0]["headers"]


def test_an_unscripted_path_is_not_found(graphql_server):
    url = f"http://127.0.0.1:{graphql_server['DVA_GRAPHQL_HTTP_PORT']}/t/py-nothing-{uuid.uuid4().hex}"
    with pytest.raises(urllib.error.HTTPError) as e:
        urllib.request.urlopen(url)
    assert e.value.code == 404
    assert e.value.read() == b"no script"
