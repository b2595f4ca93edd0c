"""What the service stand-in received, read back for people and for checks: the lap records
(form fields), the traces (JSON bodies), how far each traced path lies from the track's true
shape, and a picture of each lap's path over that shape (PNG, drawn with ImageMagick).

    lap_report.py --requests requests.jsonl --sim-record scenario.jsonl [--log telemetry_log.txt]
                  [--pictures DIR] [--speed-up K] [--screens PNG...]

prints the summary; the functions are used by the demo and the acceptance suite.
"""
import argparse
import json
import math
import pathlib
import shutil
import subprocess
import sys
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from kerbstone_e2e import read_jsonl  # noqa: E402

FORM_KEYS = ["action", "app_version", "circuit_name", "driver_name", "car_name", "lap_time", "is_valid",
             "incidents", "series_id", "event_type", "session_type", "race_week", "track_config", "skies",
             "air_temp", "track_temp", "wind_speed", "track_length", "subsession_id", "lap_number"]
FONT = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")


def header(request, name):
    for key, value in request.get("headers", []):
        if key.lower() == name.lower():
            return value
    return None


def lap_records(requests):
    """The "action=log_lap" forms, in arrival order, as (ordered pairs, dict)."""
    out = []
    for r in requests:
        if r.get("path") == "/api/iracing" and r.get("body", "").startswith("action=log_lap"):
            pairs = urllib.parse.parse_qsl(r["body"], keep_blank_values=True)
            out.append((pairs, dict(pairs)))
    return out


def verify_requests(requests):
    return [r for r in requests if r.get("path") == "/api/iracing" and r.get("body") == "action=verify"]


def traces(requests):
    """The trace bodies, in arrival order (a body that is not JSON is kept as None)."""
    out = []
    for r in requests:
        if r.get("path") == "/api/submit-telemetry":
            try:
                out.append(json.loads(r["body"]))
            except ValueError:
                out.append(None)
    return out


# ---- the track ---------------------------------------------------------------------------

class Track:
    """The rounded rectangle the stand-in drives (see tools/sim_standin/scenario.h): lap frame with
    the origin on the start line, +y along the start heading, +x to its right; the car drives
    clockwise, straight 1 from (0, 0) to (0, LENGTH - 2R)."""

    def __init__(self, length, width, radius):
        self.length, self.width, self.radius = float(length), float(width), float(radius)

    @classmethod
    def from_sim_record(cls, events):
        for e in events:
            if e.get("event") == "start":
                t = e["track"]
                return cls(t["length"], t["width"], t["radius"])
        return None

    @property
    def perimeter(self):
        r = self.radius
        return 2 * (self.length - 2 * r) + 2 * (self.width - 2 * r) + 2 * math.pi * r

    def outline(self, step=2.0):
        """Points along the centre line, one lap from the start line."""
        r, ly, wx = self.radius, self.length - 2 * self.radius, self.width - 2 * self.radius
        pts = []
        n = max(8, int(self.perimeter / step))
        segments = [ly, math.pi * r / 2, wx, math.pi * r / 2, ly, math.pi * r / 2, wx, math.pi * r / 2]
        for k in range(n + 1):
            d = self.perimeter * k / n
            i = 0
            while i < 7 and d > segments[i]:
                d -= segments[i]
                i += 1
            phi = d / r if r > 0 else 0.0
            if i == 0:
                p = (0.0, d)
            elif i == 1:
                p = (r - r * math.cos(phi), ly + r * math.sin(phi))
            elif i == 2:
                p = (r + d, ly + r)
            elif i == 3:
                p = (r + wx + r * math.sin(phi), ly + r * math.cos(phi))
            elif i == 4:
                p = (self.width, ly - d)
            elif i == 5:
                p = (r + wx + r * math.cos(phi), -r * math.sin(phi))
            elif i == 6:
                p = (r + wx - d, -r)
            else:
                p = (r - r * math.sin(phi), -r * math.cos(phi))
            pts.append(p)
        return pts

    def distance(self, x, y):
        """Distance from (x, y) to the centre line."""
        cx, cy = self.width / 2, self.length / 2 - self.radius
        qx = abs(x - cx) - (self.width / 2 - self.radius)
        qy = abs(y - cy) - (self.length / 2 - self.radius)
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        inside = min(max(qx, qy), 0.0)
        return abs(outside + inside - self.radius)


def path_length(points):
    return sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:]))


def shape_figures(points, track, scale=1.0):
    """How a trace lies on the track once multiplied by `scale`. The program integrates speed over
    its own (wall) clock, so a scenario played K times faster than real time gives a path K times
    smaller: scale is K: the largest
    distance from the centre line, where it ends relative to the start line, and its length
    against the lap's, all in metres."""
    pts = [(p[0] * scale, p[1] * scale) for p in points]
    if not pts:
        return None
    return {
        "worst": max(track.distance(x, y) for x, y in pts),
        "end": math.hypot(*pts[-1]),
        "length": path_length(pts),
        "perimeter": track.perimeter,
    }


# ---- pictures ----------------------------------------------------------------------------

def draw_lap(points, track, scale, out_png, title, subtitle=""):
    """The traced path (red) over the track's true shape (grey band, start line in white)."""
    size_w, size_h, margin, top_band = 520, 600, 40, 70
    outline = track.outline()
    step = max(1, len(points) // 1500)
    pts = [(p[0] * scale, p[1] * scale) for p in points[::step]] + [(points[-1][0] * scale, points[-1][1] * scale)]
    xs = [p[0] for p in outline + pts]
    ys = [p[1] for p in outline + pts]
    k = min((size_w - 2 * margin) / max(max(xs) - min(xs), 1.0),
            (size_h - top_band - 2 * margin) / max(max(ys) - min(ys), 1.0))
    ox = margin + ((size_w - 2 * margin) - k * (max(xs) - min(xs))) / 2 - k * min(xs)
    oy = top_band + margin + ((size_h - top_band - 2 * margin) - k * (max(ys) - min(ys))) / 2 + k * max(ys)

    def to_px(p):
        return f"{ox + k * p[0]:.1f},{oy - k * p[1]:.1f}"

    def polyline(seq):
        return ["polyline " + " ".join(to_px(p) for p in seq)]

    mvg = ["fill none", "stroke #4a4a5a", "stroke-width 14", "stroke-linejoin round", "stroke-linecap round"]
    mvg += polyline(outline[::4] + [outline[-1]])
    line_half = 12 / k
    mvg += ["stroke #f0f0f0", "stroke-width 3",
            f"line {to_px((-line_half, 0))} {to_px((line_half, 0))}"]
    if len(pts) >= 2:
        mvg += ["stroke #ff4d4d", "stroke-width 2"] + polyline(pts)
        mvg += ["stroke none", "fill #00ff80", f"circle {to_px(pts[0])} {ox + k * pts[0][0] + 4:.1f},{oy - k * pts[0][1]:.1f}"]
    convert = shutil.which("convert")
    if convert is None:
        return False
    # The drawing goes on the command line: ImageMagick's usual security policy refuses to read
    # drawing files ("@file").
    cmd = [convert, "-size", f"{size_w}x{size_h}", "xc:#17171f", "-draw", " ".join(mvg)]
    if FONT.exists():
        cmd += ["-font", str(FONT)]
    cmd += ["-fill", "#e6e6f0", "-pointsize", "18", "-annotate", "+16+28", title,
            "-fill", "#9a9aad", "-pointsize", "13", "-annotate", "+16+52", subtitle,
            "-fill", "#9a9aad", "-pointsize", "12", "-annotate", f"+16+{size_h - 14}",
            "grey: the track's true shape   red: the traced path   white: start line", str(out_png)]
    ok = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).returncode == 0
    return ok


# ---- the summary -------------------------------------------------------------------------

def format_time(seconds):
    seconds = float(seconds)
    return f"{int(seconds) // 60}:{seconds - 60 * (int(seconds) // 60):06.3f}"


def summary(requests, sim_events, log_lines, pictures_dir=None, speed_up=1.0, screens=(), out=sys.stdout):
    """Prints what the service received. Returns (lap record count, trace count, pictures)."""
    track = Track.from_sim_record(sim_events)
    records = lap_records(requests)
    bodies = traces(requests)
    pictures = []
    w = out.write

    w("\n== Lap records received by the service (POST /api/iracing action=log_lap) ==\n")
    if not records:
        w("  none\n")
    else:
        w(f"  {'session':>8} {'lap':>4} {'time':>9} {'clean':>5} {'inc':>3}  {'circuit':<24} {'car':<18} driver\n")
        for _, f in records:
            clean = "yes" if f.get("is_valid") == "1" else "no"
            w(f"  {f.get('subsession_id', '?'):>8} {f.get('lap_number', '?'):>4} "
              f"{format_time(f.get('lap_time', 0)):>9} {clean:>5} {f.get('incidents', '?'):>3}  "
              f"{f.get('circuit_name', '')[:24]:<24} {f.get('car_name', '')[:18]:<18} {f.get('driver_name', '')}\n")
        f = records[0][1]
        w(f"  session: {f.get('session_type')} / {f.get('event_type')}, series {f.get('series_id')}, "
          f"week {f.get('race_week')}, {f.get('track_config')}, {f.get('track_length')} km, "
          f"{f.get('skies')}, air {f.get('air_temp')} C, track {f.get('track_temp')} C, "
          f"wind {f.get('wind_speed')} m/s, version {f.get('app_version')}\n")

    judged = {(f.get("subsession_id"), f.get("lap_number")): f for _, f in records}
    w("\n== Traces received by the service (POST /api/submit-telemetry) ==\n")
    if not bodies:
        w("  none\n")
    for i, body in enumerate(bodies):
        if body is None:
            w(f"  trace {i + 1}: not JSON\n")
            continue
        pts = body.get("points", [])
        line = (f"  session {body.get('subsession_id')} lap {body.get('lap_number')}: "
                f"{body.get('lap_time_ms')} ms, {len(pts)} points")
        if track is not None and pts:
            fig = shape_figures(pts, track, speed_up)
            line += (f", path {fig['length']:.0f} m of a {fig['perimeter']:.0f} m lap, "
                     f"ends {fig['end']:.1f} m from the line, at most {fig['worst']:.1f} m off the track")
            if pictures_dir is not None:
                pictures_dir = pathlib.Path(pictures_dir)
                pictures_dir.mkdir(parents=True, exist_ok=True)
                png = pictures_dir / f"lap-{body.get('subsession_id')}-{body.get('lap_number')}.png"
                title = f"Lap {body.get('lap_number')}  {format_time(body.get('lap_time_ms', 0) / 1000.0)}"
                form = judged.get((str(body.get("subsession_id")), str(body.get("lap_number"))))
                if form is not None:
                    title += "  clean" if form.get("is_valid") == "1" else f"  {form.get('incidents')} incident(s)"
                sub = (f"session {body.get('subsession_id')}, {len(pts)} points, "
                       f"max {fig['worst']:.1f} m off the track")
                if draw_lap(pts, track, speed_up, png, title, sub):
                    pictures.append(png)
        w(line + "\n")

    w("\n== The program's log (%LOCALAPPDATA%\\Kerbstone\\telemetry_log.txt) ==\n")
    for line in log_lines or ["(empty)"]:
        w(f"  {line}\n")

    if screens:
        w("\n== Screenshots of the status window ==\n")
        for s in screens:
            w(f"  {s}\n")
    if pictures:
        w("\n== Pictures of each lap's traced path over the track's true shape ==\n")
        for p in pictures:
            w(f"  {p}\n")
    return len(records), len([b for b in bodies if b is not None]), pictures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--requests", required=True)
    parser.add_argument("--sim-record", required=True)
    parser.add_argument("--log")
    parser.add_argument("--pictures")
    parser.add_argument("--speed-up", type=float, default=1.0,
                        help="simulator seconds per wall second of the run (the stand-in's --rate / 60)")
    parser.add_argument("--screens", nargs="*", default=[])
    args = parser.parse_args()
    log_lines = pathlib.Path(args.log).read_text(encoding="latin-1").splitlines() if args.log else []
    summary(read_jsonl(args.requests), read_jsonl(args.sim_record), log_lines, args.pictures,
            args.speed_up, args.screens)


if __name__ == "__main__":
    main()
