#!/usr/bin/env python3
"""The service stand-in's scripted faults, seen from a client on the loopback: a closed port that
refuses connections and opens again on the same port, 503 answers, a 400 for one lap's requests
only, and a request left unanswered until the script lets it go. The acceptance cases rely on
each of them; a fault that silently does nothing would make those cases pass for the wrong reason.

    service_standin_test.py --work DIR
"""
import argparse
import http.client
import json
import pathlib
import socket
import ssl
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
STANDIN = ROOT / "tools" / "service_standin"

FORM = ("action=log_lap&app_version=0.3.9&circuit_name=Kerbstone%20Park&driver_name=Max&car_name=Cup"
        "&lap_time=22&is_valid=1&incidents=0&series_id=231&event_type=Race&session_type=Race"
        "&race_week=4&track_config=Club&skies=Clear&air_temp=21.5&track_temp=29.75&wind_speed=2.4"
        "&track_length=1.71&subsession_id={subsession}&lap_number={lap}")


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)
    print(f"ok: {message}", flush=True)


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


class Client:
    def __init__(self, port, ca):
        self.port = port
        self.context = ssl.create_default_context(cafile=str(ca))

    def post(self, path, body, content_type, timeout=10):
        """(status, reply text) of one request on its own connection."""
        connection = http.client.HTTPSConnection("localhost", self.port, context=self.context, timeout=timeout)
        try:
            connection.request("POST", path, body=body.encode(), headers={
                "Content-Type": content_type, "Authorization": "Bearer test-key"})
            reply = connection.getresponse()
            return reply.status, reply.read().decode()
        finally:
            connection.close()

    def verify(self):
        return self.post("/api/iracing", "action=verify", "application/x-www-form-urlencoded")

    def lap(self, subsession, lap):
        return self.post("/api/iracing", FORM.format(subsession=subsession, lap=lap),
                         "application/x-www-form-urlencoded")

    def trace(self, subsession, lap):
        body = json.dumps({"lap_number": lap, "lap_time_ms": 22000, "points": [[0.0, 1.5, 30.0]],
                           "subsession_id": subsession}, separators=(",", ":"))
        return self.post("/api/submit-telemetry", body, "application/json")

    def refused(self):
        """Whether a plain TCP connection to the port is refused."""
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
            return False
        except ConnectionRefusedError:
            return True
        except ConnectionResetError:  # accepted as the socket closed: ask again
            return False


def run(work):
    work = pathlib.Path(work).resolve()
    subprocess.run(["rm", "-rf", str(work)], check=True)
    work.mkdir(parents=True)
    state, service = work / "state", work / "service"
    script = service / "script.json"
    service.mkdir()
    script.write_text("{}")
    subprocess.run([str(STANDIN / "run_standin.sh"), "certs", str(state)], check=True)
    subprocess.run([str(STANDIN / "run_standin.sh"), "start", str(service), str(state), "--port", "0",
                    "--script", str(script)], check=True)
    try:
        port = int((service / "ready").read_text())
        client = Client(port, state / "service-certs" / "ca.pem")
        record = service / "requests.jsonl"

        def requests():
            return [json.loads(line) for line in record.read_text().splitlines() if line]

        def service_lines():
            path = pathlib.Path(str(record) + ".service")
            return [json.loads(line) for line in path.read_text().splitlines() if line] if path.exists() else []

        def rewrite(data):
            # Whole or not at all: the stand-in may read the file at any moment.
            script.with_suffix(".tmp").write_text(json.dumps(data))
            script.with_suffix(".tmp").replace(script)

        check(client.verify()[0] == 200 and client.lap(70001, 1)[0] == 200 and client.trace(70001, 1)[0] == 200,
              "the default script answers every request 200")

        # The closed port: refused, then open again on the same port, each change written down.
        rewrite({"listen": False})
        wait_until(client.refused, 5, "the port to refuse connections")
        wait_until(lambda: service_lines()[-1]["listening"] is False, 2, "the closed port in the .service file")
        before = len(requests())
        time.sleep(0.5)
        check(client.refused(), "the port stays closed while the script says so")
        rewrite({})
        wait_until(lambda: not client.refused(), 5, "the port to open again")
        check(client.lap(70001, 2)[0] == 200, "the service answers again on the same port")
        check(len(requests()) == before + 1, "nothing was recorded while the port was closed")
        lines = wait_until(lambda: (lambda l: l if l[-1]["listening"] else None)(service_lines()), 2,
                           "the reopened port in the .service file")
        check(lines[-1]["listening"] is True and lines[-1]["time"] > lines[-2]["time"],
              "the reopened port is written to the .service file, after the closing")

        # Replies by kind and by lap: (script, request, expected status).
        table = [
            ({"log_lap": "http503", "telemetry": "http503"}, ("lap", 70001, 3), 503),
            ({"log_lap": "http503", "telemetry": "http503"}, ("trace", 70001, 3), 503),
            ({"log_lap": "http503", "telemetry": "http503"}, ("verify",), 200),
            ({"verify": ["http503"]}, ("verify",), 503),
            ({"laps": {"3": "http400"}}, ("lap", 70001, 3), 400),
            ({"laps": {"3": "http400"}}, ("trace", 70001, 3), 400),
            ({"laps": {"3": "http400"}}, ("lap", 70001, 2), 200),
            ({"laps": {"3": "http400"}}, ("trace", 70001, 4), 200),
            ({"laps": {"70001/4": "http400"}}, ("lap", 70001, 4), 400),
            ({"laps": {"70001/4": "http400"}}, ("lap", 70002, 4), 200),
            ({"laps": {"3": "http400"}, "log_lap": "http503"}, ("lap", 70001, 3), 400),
            ({"laps": {"3": "http400"}, "log_lap": "http503"}, ("lap", 70001, 5), 503),
        ]
        for data, (kind, *lap), status in table:
            rewrite(data)
            time.sleep(0.05)
            got = getattr(client, kind)(*lap)[0]
            check(got == status, f"script {json.dumps(data)}: {kind} {lap} answered {got} (expected {status})")
            last = requests()[-1]
            check(last["reply_status"] == status, "the record holds the status that was sent")
        check(all(sorted(r) == ["body", "body_base64", "headers", "method", "path", "reply_status", "time"]
                  for r in requests()), "every recorded request keeps the record's members")

        # A hung request: no answer while the script says hang; the client that gives up leaves a
        # span, and one still waiting when the script lets go is answered late with 503.
        rewrite({"telemetry": "hang"})
        time.sleep(0.05)
        try:
            client.post("/api/submit-telemetry", "{}", "application/json", timeout=1.5)
            check(False, "a hung request gets no answer")
        except socket.timeout:
            print("ok: a hung request gets no answer within 1.5 s", flush=True)
        hangs = pathlib.Path(str(record) + ".hangs")
        wait_until(lambda: hangs.exists() and "client" in hangs.read_text(), 5, "the given-up request's span")
        late = {}
        waiter = threading.Thread(target=lambda: late.update(
            reply=client.post("/api/submit-telemetry", "{}", "application/json", timeout=20)))
        waiter.start()
        wait_until(lambda: sum(1 for r in requests() if r["body"] == "{}") >= 2,
                   5, "the second hung request at the stand-in")
        time.sleep(0.5)
        check(waiter.is_alive(), "the second request is still unanswered")
        rewrite({})
        waiter.join(10)
        check(late.get("reply", (None,))[0] == 503, f"the hung request is answered 503 once the script lets go "
              f"({late.get('reply')})")
    finally:
        subprocess.run([str(STANDIN / "run_standin.sh"), "stop", str(service)], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    try:
        run(args.work)
    except Failed as failure:
        print(f"FAILED: {failure}", flush=True)
        sys.exit(1)
    print("PASSED", flush=True)


if __name__ == "__main__":
    main()
