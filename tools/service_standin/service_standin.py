#!/usr/bin/env python3
"""Loopback HTTPS stand-in for the Kerbstone web service, for tests and the demo.

Serves "/api/iracing" (action=verify with scripted replies, action=log_lap) and
"/api/submit-telemetry", and records every request as one JSON line:

    {"method": "POST", "path": "/api/iracing",
     "headers": [["Host", "localhost:PORT"], ["Authorization", "Bearer abc"], ...],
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

Two more keys script faults of the service as a whole:

    {"listen": false}                     the port is closed: connections are refused
    {"laps": {"3": "http400", "70001/4": "http503"}}
                                          lap records and traces of that lap (its lap_number, or
                                          subsession_id/lap_number) get this entry instead

"listen" is looked at every 0.1 s: the stand-in closes its listening sockets (a connection is then
refused by the system, as for a stopped service) and opens them again on the same port when the
script no longer says false. Requests already accepted are still answered. Each change the
stand-in applies, of the port or of the script, is written as one JSON line
{"time": t, "listening": bool, "script": {...}} to the record file's name followed by ".service",
so a test knows when the service came back.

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
import urllib.parse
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
    "http503": {"status": 503, "body": "Service Unavailable"},
    "http429": {"status": 429, "body": '{"status":"error","message":"Too many requests"}'},
    "http400": {"status": 400, "body": '{"status":"error","message":"Invalid lap data"}'},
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
        self.generation = 0  # raised whenever a new script is taken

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
        self.generation += 1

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

    def state(self):
        """(generation, whether the port is to be open, the script) after looking at the file."""
        with self.lock:
            self._reload()
            return self.generation, self.data.get("listen", True) is not False, dict(self.data)

    def reply_for(self, kind, lap=None):
        with self.lock:
            self._reload()
            by_lap = self.data.get("laps") or {}
            if kind != "verify" and lap is not None and isinstance(by_lap, dict):
                subsession, number = lap
                for name in (f"{subsession}/{number}", f"{number}"):
                    if name in by_lap:
                        return self._resolve(by_lap[name])
            if kind == "verify":
                entries = self.data.get("verify") or ["success"]
                if not isinstance(entries, list):
                    entries = [entries]
                entry = entries[min(self.verify_index, len(entries) - 1)]
                self.verify_index += 1
            else:
                entry = self.data.get(kind, "ok")
            return self._resolve(entry)


def lap_of_form(body):
    """(subsession_id, lap_number) of a lap record's form, as written; None without them."""
    fields = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True)
    if "lap_number" not in fields:
        return None
    return fields.get("subsession_id", [""])[0], fields["lap_number"][0]


def lap_of_trace(body):
    """(subsession_id, lap_number) of a trace's JSON body; None when it is not such a body."""
    try:
        doc = json.loads(body.decode("utf-8"))
        return str(doc["subsession_id"]), str(doc["lap_number"])
    except (ValueError, UnicodeDecodeError, KeyError, TypeError):
        return None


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

    def write_service(self, entry):
        line = json.dumps(entry)
        with self.lock:
            with open(self.file.name + ".service", "a", encoding="utf-8") as f:
                f.write(line + "\n")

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
                reply = self.server.script.reply_for("log_lap", lap_of_form(body))
            else:
                reply = {"status": 400, "body": '{"status":"error","message":"unknown action"}'}
        elif path == "/api/submit-telemetry":
            kind = "telemetry"
            reply = self.server.script.reply_for("telemetry", lap_of_trace(body))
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
    parser.add_argument("--port", type=int, required=True,
                        help="the port the build sends to (KERBSTONE_SERVICE_PORT); 0 picks a free port")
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

    listener = Listener(context, script, recorder, args.verbose)
    port = listener.open(args.port, args.bind_wait)  # the port picked when --port is 0
    generation, listening, data = script.state()
    if not listening:
        listener.close()
    recorder.write_service({"time": time.time(), "listening": listening, "script": data})

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write(str(port) + "\n")
        os.replace(args.ready_file + ".tmp", args.ready_file)
    # The script decides whether the port is open; look at it often, so that a test's "the
    # service is back" is the moment the port opens.
    while not stop.wait(0.1):
        now_generation, now_listening, data = script.state()
        if now_listening != listening:
            if now_listening:
                listener.open(port, args.bind_wait)
            else:
                listener.close()
        if now_listening != listening or now_generation != generation:
            recorder.write_service({"time": time.time(), "listening": now_listening, "script": data})
        generation, listening = now_generation, now_listening
    listener.close()


class Listener:
    """The listening sockets on one port, loopback only: IPv4, and IPv6 when the machine has it
    ("localhost" may resolve to either). Closed and opened again for a refusing service."""

    def __init__(self, context, script, recorder, verbose):
        self.args = (context, script, recorder, verbose)
        self.servers = []
        self.threads = []

    def open(self, port, bind_wait):
        # Another build's stand-in may hold the port for a while: wait for it rather than fail.
        deadline = time.monotonic() + bind_wait
        while True:
            try:
                self.servers = [Server(("127.0.0.1", port), socket.AF_INET, *self.args)]
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE:
                    raise
                if time.monotonic() >= deadline:
                    sys.exit("standin: port %d stayed in use for %.0f s (another build's stand-in or "
                             "demo?); give this build its own KERBSTONE_SERVICE_PORT"
                             % (port, bind_wait))
                time.sleep(0.2)
        port = self.servers[0].server_address[1]
        try:
            self.servers.append(Server(("::1", port), socket.AF_INET6, *self.args))
        except OSError:
            pass
        self.threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in self.servers]
        for t in self.threads:
            t.start()
        return port

    def close(self):
        for s in self.servers:
            s.shutdown()
            s.server_close()
        self.servers, self.threads = [], []


if __name__ == "__main__":
    main()
