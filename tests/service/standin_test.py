#!/usr/bin/env python3
"""The service stand-in as the Wine and end-to-end tests rely on it: certificates that verify for
localhost and 127.0.0.1, scripted verify replies in order with the last repeating, a script file
read again when rewritten, and one record per request with the raw body and header values.

    standin_test.py WORK_DIR
"""
import json
import pathlib
import shutil
import ssl
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN_STANDIN = ROOT / "tools" / "service_standin" / "run_standin.sh"
WORK = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else "/tmp/kerbstone-standin-test").resolve()


class StandinTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = WORK / "state"
        cls.run_dir = WORK / "run"
        # A stand-in left by an interrupted earlier run is stopped before its folder goes.
        subprocess.run([str(RUN_STANDIN), "stop", str(cls.run_dir)], check=False)
        shutil.rmtree(WORK, ignore_errors=True)
        cls.script = WORK / "script.json"
        cls.script.parent.mkdir(parents=True, exist_ok=True)
        cls.script.write_text("")
        # Port 0: a free port, so this test needs no lock on the service port.
        subprocess.run([str(RUN_STANDIN), "start", str(cls.run_dir), str(cls.state), "--port", "0",
                        "--script", str(cls.script), "--verify", "error,success"], check=True)
        cls.addClassCleanup(subprocess.run, [str(RUN_STANDIN), "stop", str(cls.run_dir)])
        cls.port = int((cls.run_dir / "ready").read_text())
        cls.context = ssl.create_default_context(cafile=str(cls.state / "service-certs" / "ca.pem"))

    def post(self, path, body, headers=None, host="localhost", timeout=30):
        request = urllib.request.Request(f"https://{host}:{self.port}{path}", data=body,
                                         headers=headers or {}, method="POST")
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=timeout) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def records(self):
        lines = (self.run_dir / "requests.jsonl").read_text().splitlines()
        return [json.loads(line) for line in lines if line]

    def test_1_command_line_sequence_and_records(self):
        status, body = self.post("/api/iracing", b"action=verify", {"Authorization": "Bearer "})
        self.assertEqual(status, 401)
        self.assertIn(b'"status":"error"', body)
        for _ in range(2):  # the last entry repeats
            status, body = self.post("/api/iracing", b"action=verify", host="127.0.0.1")
            self.assertEqual(status, 200)
            self.assertIn(b'"status":"success"', body)
        record = self.records()[0]
        self.assertEqual(record["method"], "POST")
        self.assertEqual(record["path"], "/api/iracing")
        self.assertIn(["Authorization", "Bearer "], record["headers"])  # trailing blank kept
        self.assertEqual(record["body"], "action=verify")
        self.assertEqual(record["reply_status"], 401)

    def test_2_script_file_and_raw_bodies(self):
        self.script.write_text(json.dumps({
            "verify": ["big", "empty", "http500", {"status": 200, "body": "custom"}],
            "telemetry": {"status": 503, "body": "busy"}}))
        replies = [self.post("/api/iracing", b"action=verify") for _ in range(5)]
        self.assertEqual([s for s, _ in replies], [200, 200, 500, 200, 200])
        self.assertEqual(len(replies[0][1]), 10000)
        self.assertEqual(replies[1][1], b"")
        self.assertEqual(replies[3][1], b"custom")
        self.assertEqual(replies[4][1], b"custom")

        raw = bytes(range(256))
        self.assertEqual(self.post("/api/submit-telemetry", raw)[0], 503)
        self.assertEqual(self.post("/api/iracing", b"action=log_lap&x=%20")[0], 200)
        self.assertEqual(self.post("/api/iracing", b"action=nothing")[0], 400)
        self.assertEqual(self.post("/elsewhere", b"")[0], 404)
        records = self.records()
        telemetry = [r for r in records if r["path"] == "/api/submit-telemetry"][-1]
        self.assertEqual(telemetry["body"].encode("latin-1"), raw)
        self.assertEqual(records[-3]["body"], "action=log_lap&x=%20")

        # Rewriting the script starts its verify list again.
        self.script.write_text(json.dumps({"verify": ["success-mandatory"]}))
        status, body = self.post("/api/iracing", b"action=verify")
        self.assertIn(b'"is_mandatory":1', body)

    def hangs(self):
        path = self.run_dir / "requests.jsonl.hangs"
        if not path.exists():
            return []
        return [json.loads(line) for line in path.read_text().splitlines() if line]

    def test_3_hang_until_the_client_gives_up_or_the_service_is_back(self):
        self.script.write_text(json.dumps({"log_lap": "hang", "telemetry": "hang"}))
        # A client that gives up: the stand-in sees the connection close and notes it.
        with self.assertRaises(OSError):
            self.post("/api/submit-telemetry", b"{}", timeout=1)
        deadline = time.time() + 10
        while not self.hangs() and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual([h["how"] for h in self.hangs()], ["client"])
        # A request still hung when the service comes back is answered then, late.
        result = {}
        waiter = threading.Thread(target=lambda: result.update(
            reply=self.post("/api/iracing", b"action=log_lap&lap_number=3", timeout=30)))
        waiter.start()
        deadline = time.time() + 10
        while not any(r["body"].endswith("lap_number=3") for r in self.records()) and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)
        self.assertTrue(waiter.is_alive(), "no answer while the service hangs")
        self.script.write_text(json.dumps({}))
        waiter.join(10)
        self.assertEqual(result["reply"][0], 503)
        self.assertEqual([h["how"] for h in self.hangs()], ["client", "answered"])
        self.assertTrue(all(h["closed"] >= h["opened"] for h in self.hangs()))
        # Verification requests are never hung.
        self.script.write_text(json.dumps({"verify": ["success"], "log_lap": "hang", "telemetry": "hang"}))
        self.assertEqual(self.post("/api/iracing", b"action=verify", timeout=10)[0], 200)
        self.script.write_text(json.dumps({}))


if __name__ == "__main__":
    unittest.main(verbosity=2)
