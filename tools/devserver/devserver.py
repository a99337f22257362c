#!/usr/bin/env python3
"""Kestrova dev server: stands in for the product's server on loopback.

It listens on 127.0.0.1 as an HTTP proxy. The program (libcurl and WebKit)
reaches the dev hosts through https_proxy=http://127.0.0.1:PORT: after
"CONNECT host:443" the server answers TLS with the dev certificate and serves
HTTP/1.1 for that host:

  primary / backup .kestrova.test   "/mine", "/payouts", "/api/version",
                                    "/pool-config/v2", "/static/releases/..."
  releases.kestrova.test            the stand-in miner at its release path
  profiles.kestrova.test            a profile page under "/users/"

Plain requests to the proxy port itself are the control side:

  GET /_control?primary=up|down|refuse&backup=...&update=none|available|required
               &pool=ok|broken|down|crash&miner=ok|missing&worker=NAME|  -> current switches
  GET /_command?do=click&sel=%23mainBtn          queue an action for the dev page
  GET /_events?since=N                           what the pages and hosts reported

Python 3 standard library only.
"""

import argparse
import hashlib
import html
import json
import os
import posixpath
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PAGES = os.path.join(HERE, "pages")

PRIMARY = "primary.kestrova.test"
BACKUP = "backup.kestrova.test"
RELEASES = "releases.kestrova.test"
PROFILES = "profiles.kestrova.test"
DEV_HOSTS = (PRIMARY, BACKUP, RELEASES, PROFILES)

APP_VERSION = "0.4.0"
NEW_VERSION = "0.5.0"
MINER_VERSION = "2.21.0"
MINER_NAME = "peakminer-%s-linux-x86_64" % MINER_VERSION
MINER_PATH = "/peakminer/peakminer/releases/download/v%s/%s" % (MINER_VERSION, MINER_NAME)
ARTIFACT_NAME = "kestrova-%s-x86_64.AppImage" % NEW_VERSION

POOL_OK = {"wallet": "KestrovaDevWallet0001", "pool": "pool.kestrova.test:4444",
           "algorithm": "pearl", "tls": True}
POOL_BROKEN = {"wallet": "short", "pool": "pool.kestrova.test", "algorithm": "Pearl!"}
# The stand-in miner crashes when the first label of its pool host is "crash".
POOL_CRASH = dict(POOL_OK, pool="crash.kestrova.test:4444")

SWITCHES = {
    "primary": ("up", "down", "refuse"),
    "backup": ("up", "down", "refuse"),
    "update": ("none", "available", "required"),
    "pool": ("ok", "broken", "down", "crash"),
    "miner": ("ok", "missing"),
}


class State:
    """Switches, the page command queue and the event log, shared by all connections."""

    def __init__(self, args):
        self.lock = threading.Condition()
        self.switches = {name: getattr(args, name) for name in SWITCHES}
        self.worker = args.worker
        self.commands = []
        self.events = []
        self.manifests = {}

    def snapshot(self):
        with self.lock:
            out = dict(self.switches)
            out["worker"] = self.worker
            return out

    def set(self, name, value):
        with self.lock:
            if name == "worker":
                self.worker = value.strip()
            elif name in SWITCHES and value in SWITCHES[name]:
                self.switches[name] = value
                if name == "update":
                    self.manifests.clear()
            else:
                return False
            return True

    def get(self, name):
        with self.lock:
            return self.switches[name]

    def event(self, kind, **fields):
        with self.lock:
            fields["kind"] = kind
            fields["time"] = round(time.time(), 3)
            self.events.append(fields)
            self.lock.notify_all()

    def events_since(self, since, wait):
        deadline = time.monotonic() + wait
        with self.lock:
            while len(self.events) <= since and time.monotonic() < deadline:
                self.lock.wait(deadline - time.monotonic())
            return len(self.events), self.events[since:]

    def push_command(self, command):
        with self.lock:
            self.commands.append(command)

    def take_commands(self):
        with self.lock:
            out, self.commands = self.commands, []
            return out


class Site:
    """Files and signed documents the hosts serve, all kept under the state folder."""

    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.state_dir = os.path.abspath(args.state or os.path.join(self.build, "devserver"))
        self.pki = os.path.join(self.build, "dev-pki")
        self.static_root = os.path.join(self.state_dir, "static")
        self.miner_file = os.path.join(ROOT, "tools", "stand-in-miner", "peakminer")
        self.signer = os.path.join(self.build, "bin", "kestrova-sign-release")
        if not (os.path.isfile(os.path.join(self.pki, "server.pem")) and
                os.path.isfile(os.path.join(self.pki, "release.key"))):
            subprocess.run(["sh", os.path.join(ROOT, "tools", "dev-pki", "make-dev-pki.sh"), self.pki],
                           check=True)
        self.artifact = self._make_artifact(args.artifact)

    def _make_artifact(self, given):
        folder = os.path.join(self.static_root, "releases")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, ARTIFACT_NAME)
        if given:
            with open(given, "rb") as f:
                body = f.read()
        else:
            # Not a working program, but it starts as the program checks an update
            # does: a 64-bit x86-64 ELF header carrying the type-2 AppImage mark.
            header = bytearray(64)
            header[0:11] = b"\x7fELF\x02\x01\x01\x00AI\x02"
            header[16] = 2     # e_type: executable
            header[18] = 0x3E  # e_machine: x86-64
            header[20] = 1     # e_version
            body = bytes(header) + ("Kestrova %s dev build, made by the dev server.\n" % NEW_VERSION).encode()
        with open(path, "wb") as f:
            f.write(body)
        os.chmod(path, 0o755)
        return {"path": path, "sha256": hashlib.sha256(body).hexdigest(), "size": len(body)}

    def tls_context(self):
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(os.path.join(self.pki, "server.pem"), os.path.join(self.pki, "server.key"))
        return ctx

    def release(self, host, mode):
        version = APP_VERSION if mode == "none" else NEW_VERSION
        minimum = NEW_VERSION if mode == "required" else "0.3.0"
        return {
            "version": version,
            "min_supported": minimum,
            "notes": "Faster start-up and a clearer schedule panel." if mode != "none" else "",
            "artifacts": {
                "linux-x86_64": {
                    "url": "https://%s/static/releases/%s" % (host, ARTIFACT_NAME),
                    "sha256": self.artifact["sha256"],
                    "size": self.artifact["size"],
                }
            },
        }

    def manifest(self, host, mode):
        """The signed document for /api/version, from the release signer of this build."""
        release = self.release(host, mode)
        tmp = os.path.join(self.state_dir, "release-%s-%s.json" % (host, mode))
        with open(tmp, "w") as f:
            json.dump(release, f)
        key = os.path.join(self.pki, "release.key")
        if os.access(self.signer, os.X_OK):
            out = subprocess.run([self.signer, "sign", key, tmp], check=True, capture_output=True)
            return out.stdout
        # The signer is built with the program; until it is there, openssl signs the
        # same canonical bytes so that the server still works on its own.
        sys.stderr.write("devserver: %s not built; signing with openssl\n" % self.signer)
        canon = canonical_json(release).encode("ascii")
        msg = os.path.join(self.state_dir, "release-%s-%s.canon" % (host, mode))
        with open(msg, "wb") as f:
            f.write(canon)
        sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", msg],
                             check=True, capture_output=True).stdout
        import base64
        doc = {"app_update": release, "app_update_signature": base64.b64encode(sig).decode()}
        return json.dumps(doc).encode()

    def static_file(self, url_path):
        """A file under the static folder for a URL path under /static/, or None."""
        rel = posixpath.normpath(urllib.parse.unquote(url_path[len("/static/"):]))
        if rel.startswith("..") or rel.startswith("/") or "\0" in rel:
            return None
        full = os.path.realpath(os.path.join(self.static_root, rel))
        root = os.path.realpath(self.static_root)
        if os.path.commonpath([full, root]) != root or not os.path.isfile(full):
            return None
        return full


def canonical_json(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
    return text.replace("\x7f", "\\u007f")


def page(name, **values):
    with open(os.path.join(PAGES, name), encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("{{%s}}" % key, value)
    return text.encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KestrovaDev/1"
    site_host = None  # set on the per-tunnel subclasses

    # ---- plumbing

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("devserver %s: %s\n" % (self.site_host or "proxy", fmt % args))

    def send(self, status, body=b"", ctype="text/plain; charset=utf-8", extra=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, value, status=200):
        self.send(status, json.dumps(value), "application/json")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(min(length, 1 << 20)) if length > 0 else b""

    @property
    def state(self):
        return self.server.state

    @property
    def site(self):
        return self.server.site

    # ---- proxy side

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        host = host.lower()
        if host not in DEV_HOSTS or port != "443":
            self.send(403, "only the Kestrova dev hosts\n")
            self.close_connection = True
            return
        role = {PRIMARY: "primary", BACKUP: "backup"}.get(host)
        if role and self.state.get(role) == "refuse":
            self.state.event("request", host=host, path="CONNECT", status=502)
            self.send(502, "refused by switch\n")
            self.close_connection = True
            return
        self.send_response(200, "Connection Established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        try:
            tls = self.server.tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            return
        tunnel = type("TunnelHandler", (Handler,), {"site_host": host})
        try:
            tunnel(tls, self.client_address, self.server)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def do_GET(self):
        self.route()

    def do_HEAD(self):
        self.route()

    def do_POST(self):
        self.route()

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if self.site_host is None:
            return self.control(url.path, query)
        status = self.serve_host(self.site_host, url.path, query)
        if not url.path.startswith("/_page/"):
            self.state.event("request", host=self.site_host, path=self.path, status=status)

    def control(self, path, query):
        if path == "/_control":
            for name, values in query.items():
                if not self.state.set(name, values[-1]):
                    return self.send_json({"error": "unknown switch or value: %s" % name}, 400)
            return self.send_json(self.state.snapshot())
        if path == "/_command":
            command = {k: v[-1] for k, v in query.items()}
            if not command.get("do"):
                return self.send_json({"error": "do= is required"}, 400)
            self.state.push_command(command)
            return self.send_json({"queued": command})
        if path == "/_events":
            since = int((query.get("since") or ["0"])[-1] or 0)
            wait = min(float((query.get("wait") or ["0"])[-1] or 0), 30.0)
            nxt, events = self.state.events_since(since, wait)
            return self.send_json({"next": nxt, "events": events})
        return self.send(404, "not a dev server path\n")

    # ---- the dev hosts

    def serve_host(self, host, path, query):
        if host in (PRIMARY, BACKUP):
            return self.serve_origin(host, path, query)
        if host == RELEASES:
            if path == MINER_PATH and self.state.get("miner") == "ok":
                with open(self.site.miner_file, "rb") as f:
                    self.send(200, f.read(), "application/octet-stream")
                return 200
            self.send(404, "no such release\n")
            return 404
        if host == PROFILES and path.startswith("/users/"):
            self.send(200, page("profile.html"), "text/html; charset=utf-8")
            return 200
        self.send(404, "not found\n")
        return 404

    def serve_origin(self, host, path, query):
        role = "primary" if host == PRIMARY else "backup"
        if self.state.get(role) != "up":
            self.send(503, "switched off\n")
            return 503
        if path.startswith("/_page/"):
            return self.page_api(host, path)
        if path == "/mine":
            worker = self.state.snapshot()["worker"]
            body = page("mine.html", WORKER=html.escape(worker), ORIGIN=html.escape("https://" + host))
            self.send(200, body, "text/html; charset=utf-8")
            return 200
        if path == "/payouts":
            self.send(200, page("payouts.html"), "text/html; charset=utf-8")
            return 200
        if path == "/dev.css" or path == "/dev.js":
            ctype = "text/css" if path.endswith(".css") else "text/javascript"
            self.send(200, page(path[1:]), ctype + "; charset=utf-8")
            return 200
        if path == "/api/version":
            mode = self.state.get("update")
            key = (host, mode)
            with self.state.lock:
                doc = self.state.manifests.get(key)
            if doc is None:
                try:
                    doc = self.site.manifest(host, mode)
                except (OSError, subprocess.CalledProcessError) as e:
                    sys.stderr.write("devserver: signing failed: %s\n" % e)
                    self.send(500, "signing failed\n")
                    return 500
                with self.state.lock:
                    self.state.manifests[key] = doc
            self.send(200, doc, "application/json")
            return 200
        if path == "/pool-config/v2":
            mode = self.state.get("pool")
            if mode == "down":
                self.send(503, "pool settings unavailable\n")
                return 503
            self.send_json({"ok": POOL_OK, "broken": POOL_BROKEN, "crash": POOL_CRASH}[mode])
            return 200
        if path.startswith("/static/"):
            full = self.site.static_file(path)
            if full is None:
                self.send(404, "not found\n")
                return 404
            with open(full, "rb") as f:
                self.send(200, f.read(), "application/octet-stream")
            return 200
        self.send(404, "not found\n")
        return 404

    def page_api(self, host, path):
        """Same-origin calls of the dev pages: sign-in state, reports and queued actions."""
        if path == "/_page/report" and self.command == "POST":
            try:
                report = json.loads(self.read_body() or b"{}")
            except ValueError:
                report = {"bad": True}
            self.state.event("page", host=host, report=report)
            if self.server.verbose:
                sys.stderr.write("page: %s\n" % json.dumps(report, sort_keys=True))
            self.send_json({"ok": True})
            return 200
        if path == "/_page/commands":
            self.send_json(self.state.take_commands())
            return 200
        if path == "/_page/sign-in" and self.command == "POST":
            self.state.set("worker", self.read_body().decode("utf-8", "replace"))
            self.send_json(self.state.snapshot())
            return 200
        if path == "/_page/sign-out" and self.command == "POST":
            self.state.set("worker", "")
            self.send_json(self.state.snapshot())
            return 200
        self.send(404, "not found\n")
        return 404


class DevServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser(description="Kestrova dev server (HTTP proxy + dev hosts on loopback)")
    p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free port)")
    p.add_argument("--build", default=os.path.join(ROOT, "build"),
                   help="build directory (dev-pki/ and bin/kestrova-sign-release)")
    p.add_argument("--state", help="folder for made files (default BUILD/devserver)")
    p.add_argument("--worker", default="DevMiner", help="signed-in Roblox username ('' = signed out)")
    for name, values in SWITCHES.items():
        p.add_argument("--" + name, choices=values, default=values[0])
    p.add_argument("--artifact", metavar="FILE",
                   help="serve FILE as the new release's AppImage (default: a small made-up file)")
    p.add_argument("--verbose", action="store_true", help="log every request")
    p.add_argument("--exit-with-stdin", action="store_true",
                   help="exit when standard input closes (a test that starts us went away)")
    args = p.parse_args()

    site = Site(args)
    server = DevServer(("127.0.0.1", args.port), Handler)
    server.state = State(args)
    server.site = site
    server.tls = site.tls_context()
    server.verbose = args.verbose
    port = server.server_address[1]
    if args.exit_with_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    print("Kestrova dev server listening on 127.0.0.1:%d" % port, flush=True)
    try:
        print("https_proxy=http://127.0.0.1:%d" % port, flush=True)
    except OSError:
        pass  # whoever started us read the first line and went
    sys.stdout = open(os.devnull, "w")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
