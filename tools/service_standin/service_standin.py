#!/usr/bin/env python3
"""Loopback HTTPS stand-in for the Kerbstone web service, for tests and the demo.

Serves "/api/iracing" (action=verify with scripted replies, action=log_lap) and
"/api/submit-telemetry", and records every request as one JSON line:

    {"method": "POST", "path": "/api/iracing",
     "headers": [["Host", "localhost:47443"], ["Authorization", "Bearer abc"], ...],
     "body": "action=verify",          # the raw bytes, one character per byte (latin-1)
     "body_base64": "YWN0aW9uPXZlcmlmeQ==",
     "reply_status": 200, "time": 1765548000.123}

The line is written and flushed before the reply is sent, so a client that has its reply can read
its record.

Replies come from a script, a JSON file that is read again whenever it changes, so a test can
rewrite it between requests:

    {"verify": ["success", "error", {"status": 200, "body": "...", "delay": 2.5}],
     "log_lap": "ok", "telemetry": "ok"}

"verify" is a list used one entry per verify request, the last entry repeating; rewriting the
file starts the list again. What the file leaves out comes from the command line (--verify) or the
defaults (verify "success", log_lap and telemetry "ok"). An entry is a preset name (see PRESETS) or an object with "status",
"body" (text, sent as UTF-8), optional "delay" (seconds before the reply) and "content_type".
A refused connection is a stand-in that is not running.

The preset "hang" accepts the request and never answers it: the connection stays open until the
client gives up and closes it, or until the script stops saying "hang" for that kind of request
(the service is back), which answers it late with HTTP 503. Each hung request's span is written as
one JSON line {"opened": t, "closed": t, "how": "client" | "answered"} to the record file's name
followed by ".hangs", so a test can count the requests that were in flight at once.

Python 3 standard library only.
"""

import argparse
import base64
import errno
import json
import os
import select
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SUCCESS_BODY = ('{"status":"success","user_id":"1042","username":"max","latest_version":"%s",'
                '"is_mandatory":%d}')


def _big_reply():
    # 10,000 bytes of a valid success reply, padded with a field the client does not read.
    head = '{"status":"success","user_id":"1042","username":"max","latest_version":"0.3.9",' \
           '"is_mandatory":0,"padding":"'
    tail = '"}'
    return head + "x" * (10000 - len(head) - len(tail)) + tail


PRESETS = {
    "success": {"status": 200, "body": SUCCESS_BODY % ("0.3.9", 0)},
    "success-newer": {"status": 200, "body": SUCCESS_BODY % ("0.4.0", 0)},
    "success-mandatory": {"status": 200, "body": SUCCESS_BODY % ("0.4.0", 1)},
    "error": {"status": 401, "body": '{"status":"error","message":"Invalid API key"}'},
    "unreadable": {"status": 200, "body": "<html><body>Service unavailable</body></html>"},
    "empty": {"status": 200, "body": ""},
    "http500": {"status": 500, "body": "Internal Server Error"},
    "http500-empty": {"status": 500, "body": ""},
    "slow": {"status": 200, "body": SUCCESS_BODY % ("0.3.9", 0), "delay": 10.0},
    "big": {"status": 200, "body": _big_reply()},
    "ok": {"status": 200, "body": '{"status":"success"}'},
    "hang": {"status": 503, "body": "late", "hang": True},
}

DEFAULT_SCRIPT = {"verify": ["success"], "log_lap": "ok", "telemetry": "ok"}


class Script:
    """The reply script: a file read again when it changes, or the command line's verify list."""

    def __init__(self, path, verify):
        self.path = path
        self.lock = threading.Lock()
        self.content = None
        self.base = dict(DEFAULT_SCRIPT)
        if verify:
            self.base["verify"] = verify
        self.data = dict(self.base)
        self.verify_index = 0

    def _reload(self):
        if not self.path:
            return
        try:
            with open(self.path, "rb") as f:
                content = f.read()
        except OSError:
            return
        if content == self.content:
            return
        try:
            data = json.loads(content.decode("utf-8")) if content.strip() else {}
        except (ValueError, UnicodeDecodeError):
            # A half-written file: keep the previous script and look again next time.
            return
        self.content = content
        merged = dict(self.base)
        merged.update(data)
        self.data = merged
        self.verify_index = 0

    @staticmethod
    def _resolve(entry):
        if isinstance(entry, str):
            if entry not in PRESETS:
                return {"status": 500, "body": "unknown preset " + entry}
            return dict(PRESETS[entry])
        return dict(entry)

    def hangs(self, kind):
        """Whether requests of this kind (not the verification) are still to be left unanswered."""
        with self.lock:
            self._reload()
            return bool(self._resolve(self.data.get(kind, "ok")).get("hang"))

    def reply_for(self, kind):
        with self.lock:
            self._reload()
            if kind == "verify":
                entries = self.data.get("verify") or ["success"]
                if not isinstance(entries, list):
                    entries = [entries]
                entry = entries[min(self.verify_index, len(entries) - 1)]
                self.verify_index += 1
            else:
                entry = self.data.get(kind, "ok")
            return self._resolve(entry)


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8")

    def write(self, record):
        line = json.dumps(record, ensure_ascii=True)
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()
            os.fsync(self.file.fileno())

    def write_hang(self, span):
        line = json.dumps(span)
        with self.lock:
            with open(self.file.name + ".hangs", "a", encoding="utf-8") as f:
                f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KerbstoneStandin/1.0"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("standin: " + (fmt % args) + "\n")

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length is not None:
            try:
                return self.rfile.read(int(length))
            except ValueError:
                return b""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def _handle(self):
        body = self._read_body()
        path = self.path.split("?", 1)[0]
        kind = None
        if self.command != "POST":
            reply = {"status": 405, "body": "method not allowed"}
        elif path == "/api/iracing":
            action = body.split(b"&", 1)[0]
            if action == b"action=verify":
                reply = self.server.script.reply_for("verify")
            elif action == b"action=log_lap":
                kind = "log_lap"
                reply = self.server.script.reply_for("log_lap")
            else:
                reply = {"status": 400, "body": '{"status":"error","message":"unknown action"}'}
        elif path == "/api/submit-telemetry":
            kind = "telemetry"
            reply = self.server.script.reply_for("telemetry")
        else:
            reply = {"status": 404, "body": "not found"}

        status = int(reply.get("status", 200))
        self.server.recorder.write({
            "method": self.command,
            "path": self.path,
            # Raw header values, in the order received; a trailing blank stays.
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("latin-1"),
            "body_base64": base64.b64encode(body).decode("ascii"),
            "reply_status": status,
            "time": time.time(),
        })

        if reply.get("hang"):
            opened = time.time()
            if not self._hang_until_over(kind):
                self.server.recorder.write_hang({"opened": opened, "closed": time.time(), "how": "client"})
                self.close_connection = True
                return
            self.server.recorder.write_hang({"opened": opened, "closed": time.time(), "how": "answered"})

        delay = float(reply.get("delay", 0))
        if delay > 0:
            time.sleep(delay)
        payload = reply.get("body", "").encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", reply.get("content_type", "application/json"))
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = True

    def _hang_until_over(self, kind):
        """Holds the request unanswered. True when the script stopped hanging (answer it now),
        False when the client closed the connection first."""
        sock = self.connection
        while kind is None or self.server.script.hangs(kind):
            readable, _, _ = select.select([sock], [], [], 0.2)
            if readable:
                try:
                    if not sock.recv(1):
                        return False
                except (OSError, ValueError):
                    return False
        return True

    do_POST = _handle
    do_GET = _handle
    do_PUT = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, family, context, script, recorder, verbose):
        self.address_family = family
        super().__init__(address, Handler)
        self.context = context
        self.script = script
        self.recorder = recorder
        self.verbose = verbose

    def get_request(self):
        sock, addr = self.socket.accept()
        # The handshake happens on the handler's thread (first read), so a slow or broken client
        # never holds up the accept loop.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--port", type=int, default=47443, help="0 picks a free port")
    parser.add_argument("--record", required=True, help="JSON lines file the requests go to")
    parser.add_argument("--script", help="JSON reply script, read again when it changes")
    parser.add_argument("--verify", default="",
                        help="comma-separated verify presets when there is no script file")
    parser.add_argument("--ready-file", help="written with the port once the stand-in listens")
    parser.add_argument("--bind-wait", type=float, default=120.0,
                        help="seconds to wait for a port that is in use")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    script = Script(args.script, [v for v in args.verify.split(",") if v])
    recorder = Recorder(args.record)

    # Loopback only: IPv4, and IPv6 when the machine has it ("localhost" may resolve to either).
    # Another build's stand-in may hold the port for a while: wait for it rather than fail.
    deadline = time.monotonic() + args.bind_wait
    while True:
        try:
            servers = [Server(("127.0.0.1", args.port), socket.AF_INET, context, script, recorder,
                              args.verbose)]
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE:
                raise
            if time.monotonic() >= deadline:
                sys.exit("standin: port %d stayed in use for %.0f s (another build's stand-in or "
                         "demo?); give this build its own KERBSTONE_SERVICE_PORT"
                         % (args.port, args.bind_wait))
            time.sleep(0.2)
    port = servers[0].server_address[1]  # the port picked when --port is 0
    try:
        servers.append(Server(("::1", port), socket.AF_INET6, context, script, recorder,
                              args.verbose))
    except OSError:
        pass

    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers]
    for t in threads:
        t.start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write(str(port) + "\n")
        os.replace(args.ready_file + ".tmp", args.ready_file)
    while not stop.wait(0.5):
        pass
    for s in servers:
        s.shutdown()
        s.server_close()


if __name__ == "__main__":
    main()
