"""The GraphQL data service of the tests: one hypercorn process on loopback
serving a small ASGI app over four listeners that share one state:

- HTTPS on two ports (HTTP/2 by ALPN, else HTTP/1.1), with a certificate for
  127.0.0.1 and localhost issued by a throwaway CA (trustme);
- HTTPS on a third port that offers HTTP/1.1 alone by ALPN;
- plain HTTP/1.1 on a fourth port, which also carries the control calls.

Every answer is scripted by the test that asks for it, byte for byte, and every
request is recorded. Control calls (any listener):

  POST /_control/script    {"path": "/t/x", "answers": [ANSWER, ...]}
      The requests to that path get the answers in order; the last one
      repeats. ANSWER: {"status": 200, "headers": [["name", "value"], ...],
      "body": "text" or "body_base64": "...", "delay": seconds before the
      status line}. A content-length is added unless the script gives one
      (never for 1xx, 204 and 304).
  GET  /_control/requests/ID
      The requests whose path begins "/t/ID" (itself, or followed by "/"),
      oldest first: {"method", "path", "scheme", "http_version", "port",
      "headers": [[name, value], ...] in the order received, "body_base64"}.
  POST /_control/forget/ID
      Drops those records, so that a test can run again on a running server.

Unscripted paths get 404 with the body "no script".

  python graphql_server.py --dir DIR --ready FILE
      writes the CA certificate to DIR/ca.pem and, once the listeners accept
      connections, the lines DVA_GRAPHQL_HTTPS_PORT=..., DVA_GRAPHQL_HTTPS_OTHER_PORT=...,
      DVA_GRAPHQL_HTTPS11_PORT=..., DVA_GRAPHQL_HTTP_PORT=... and DVA_GRAPHQL_CA=... to FILE.
"""
import argparse
import asyncio
import base64
import json
import os
import signal
import socket

import trustme
from hypercorn.asyncio import serve
from hypercorn.config import Config

scripts = {}  # path -> [answer, ...]
served = {}  # path -> number of answers given
records = []


def record_id(path):
    parts = path.split("/")
    return parts[2] if len(parts) > 2 and parts[1] == "t" else None


async def read_body(receive):
    body = b""
    while True:
        message = await receive()
        if message["type"] != "http.request":
            return body
        body += message.get("body", b"")
        if not message.get("more_body", False):
            return body


async def send_answer(send, status, headers, body):
    names = {name.lower() for name, _ in headers}
    if b"content-length" not in names and status >= 200 and status not in (204, 304):
        headers = headers + [(b"content-length", str(len(body)).encode())]
    await send({"type": "http.response.start", "status": status, "headers": headers})
    await send({"type": "http.response.body", "body": body})


async def send_json(send, value, status=200):
    await send_answer(send, status, [(b"content-type", b"application/json")], json.dumps(value).encode())


async def app(scope, receive, send):
    if scope["type"] == "lifespan":
        while True:
            message = await receive()
            if message["type"] == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif message["type"] == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return
    if scope["type"] != "http":
        return
    path = scope["path"]
    body = await read_body(receive)
    if path == "/_control/script" and scope["method"] == "POST":
        script = json.loads(body)
        scripts[script["path"]] = script["answers"]
        served[script["path"]] = 0
        await send_json(send, {"ok": True})
        return
    if path.startswith("/_control/forget/"):
        rid = path[len("/_control/forget/"):]
        records[:] = [r for r in records if record_id(r["path"]) != rid]
        await send_json(send, {"ok": True})
        return
    if path.startswith("/_control/requests/"):
        rid = path[len("/_control/requests/"):]
        await send_json(send, [r for r in records if record_id(r["path"]) == rid])
        return
    server = scope.get("server") or ("", 0)
    records.append({
        "method": scope["method"],
        "path": path,
        "scheme": scope["scheme"],
        "http_version": scope["http_version"],
        "port": server[1],
        "headers": [[n.decode("latin-1"), v.decode("latin-1")] for n, v in scope["headers"]],
        "body_base64": base64.b64encode(body).decode(),
    })
    answers = scripts.get(path)
    if not answers:
        await send_answer(send, 404, [], b"no script")
        return
    i = min(served[path], len(answers) - 1)
    served[path] += 1
    answer = answers[i]
    if answer.get("delay"):
        await asyncio.sleep(answer["delay"])
    if "body_base64" in answer:
        payload = base64.b64decode(answer["body_base64"])
    else:
        payload = answer.get("body", "").encode()
    headers = [(n.encode("latin-1"), v.encode("latin-1")) for n, v in answer.get("headers", [])]
    await send_answer(send, answer.get("status", 200), headers, payload)


def listening_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    s.set_inheritable(True)
    return s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    ca = trustme.CA()
    cert = ca.issue_cert("127.0.0.1", "localhost")
    ca_path = os.path.join(args.dir, "ca.pem")
    ca.cert_pem.write_to_path(ca_path)
    cert_path = os.path.join(args.dir, "server.pem")
    cert.private_key_and_cert_chain_pem.write_to_path(cert_path)

    https, https_other, plain = listening_socket(), listening_socket(), listening_socket()
    config = Config()
    config.bind = [f"fd://{https.fileno()}", f"fd://{https_other.fileno()}"]
    config.insecure_bind = [f"fd://{plain.fileno()}"]
    config.certfile = cert_path
    config.keyfile = cert_path
    config.alpn_protocols = ["h2", "http/1.1"]
    config.include_server_header = False
    config.include_date_header = False
    config.keep_alive_timeout = 5
    config.accesslog = None
    config.errorlog = os.path.join(args.dir, "graphql-server.log")

    # The same service over TLS that offers HTTP/1.1 alone.
    https11 = listening_socket()
    config11 = Config()
    for key in ("certfile", "keyfile", "include_server_header", "include_date_header", "keep_alive_timeout",
                "accesslog", "errorlog"):
        setattr(config11, key, getattr(config, key))
    config11.bind = [f"fd://{https11.fileno()}"]
    config11.insecure_bind = []
    config11.alpn_protocols = ["http/1.1"]

    async def run():
        async def announce():
            lines = [
                f"DVA_GRAPHQL_HTTPS_PORT={https.getsockname()[1]}",
                f"DVA_GRAPHQL_HTTPS_OTHER_PORT={https_other.getsockname()[1]}",
                f"DVA_GRAPHQL_HTTPS11_PORT={https11.getsockname()[1]}",
                f"DVA_GRAPHQL_HTTP_PORT={plain.getsockname()[1]}",
                f"DVA_GRAPHQL_CA={ca_path}",
            ]
            tmp = args.ready + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            os.replace(tmp, args.ready)

        # The sockets already listen, so connections queue from here on.
        asyncio.get_running_loop().call_soon(lambda: asyncio.ensure_future(announce()))
        # One stop signal ends both servers.
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(signal_number, stop.set)
        await asyncio.gather(serve(app, config, shutdown_trigger=stop.wait),
                             serve(app, config11, shutdown_trigger=stop.wait))

    asyncio.run(run())


if __name__ == "__main__":
    main()
