"""A loopback TCP proxy in front of a test database that goes silent on
purpose: a connection stops passing the server's bytes on once `budget` of
them have passed since the client sent `trigger` (from the start when the
trigger is empty), and keeps both sockets open. Only the first
`silent_connections` connections that send the trigger do so (every one by
default); the rest pass everything. What the client sends always reaches the
server."""
import select
import socket
import threading


class StallingProxy:
    def __init__(self, upstream_port, trigger=b"", budget=0, silent_connections=None):
        self.upstream_port = upstream_port
        self.trigger, self.budget = trigger, budget
        self.silent_left = silent_connections
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.stopping = False
        self.threads = [threading.Thread(target=self.accept_loop, daemon=True)]
        self.threads[0].start()

    @property
    def port(self):
        return self.listener.getsockname()[1]

    def close(self):
        self.stopping = True
        for t in list(self.threads):
            t.join()
        self.listener.close()

    def accept_loop(self):
        self.listener.settimeout(0.05)
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            server = socket.create_connection(("127.0.0.1", self.upstream_port))
            t = threading.Thread(target=self.relay, args=(client, server), daemon=True)
            self.threads.append(t)
            t.start()

    def goes_silent(self):
        with self.lock:
            if self.silent_left is None:
                return True
            self.silent_left -= 1
            return self.silent_left >= 0

    def relay(self, client, server):
        armed = not self.trigger
        silent = armed and self.goes_silent()
        sent = b""
        passed = 0
        try:
            while not self.stopping:
                ready, _, _ = select.select([client, server], [], [], 0.05)
                if client in ready:
                    data = client.recv(65536)
                    if not data:
                        break
                    server.sendall(data)
                    if not armed:
                        sent += data
                        armed = self.trigger in sent
                        silent = armed and self.goes_silent()
                if server in ready:
                    data = server.recv(65536)
                    if not data:
                        break
                    if silent and armed:
                        data = data[:max(0, self.budget - passed)]
                        passed += len(data)
                    client.sendall(data)
        except OSError:
            pass
        finally:
            client.close()
            server.close()
