#!/usr/bin/env python3
"""Loopback tile server for the Tilnova tests.

Prints "PORT <n>" once listening on 127.0.0.1 (an ephemeral port), then serves:
  /tiles/<path>        the file <root>/<path>, 404 when absent
  /ne/<path>           the file <extra>/<path> (the real tile tree), 404 when absent
  /status/<code>/...   an empty-bodied reply with that status
  /text/...            200 with a text body that is not an image
  /big/...             200 with a body larger than any tile limit
  /redirect/<path>     302 to /tiles/<path>
  /ua/<path>           like /tiles/<path> only for a User-Agent naming Polytrace, else 403
  /stall/...           accepts the request and never answers
  /slow/<path>         like /tiles/<path>, after headers trickles the body slowly
  /delay/<path>        like /tiles/<path>, answered after 30 ms
  /stats               counts of the other requests so far, one "name value" a line:
                       requests, connections (that carried one), max_active (requests
                       at once), conditional (with If-None-Match or If-Modified-Since),
                       not_modified (304 answers)
Files under /tiles/ carry an ETag and Last-Modified and are answered 304 when
unchanged. A file "<tile>.fault" beside a tile's place makes /tiles/ answer that
tile with its content instead: an HTTP status ("403"), "html" (200 with a web
page) or "stall" (never answers).
Runs until killed.
"""
import argparse
import email.utils
import hashlib
import http.server
import os
import posixpath
import sys
import threading
import time
import urllib.parse


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {"requests": 0, "connections": 0, "max_active": 0,
                       "conditional": 0, "not_modified": 0}
        self.active = 0

    def add(self, name, n=1):
        with self.lock:
            self.counts[name] += n

    def enter(self):
        with self.lock:
            self.active += 1
            self.counts["max_active"] = max(self.counts["max_active"], self.active)

    def leave(self):
        with self.lock:
            self.active -= 1

    def text(self):
        with self.lock:
            return "".join("%s %d\n" % kv for kv in self.counts.items()).encode()


def make_handler(root, extra, stats):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def setup(self):
            super().setup()
            self.counted = False

        def reply(self, code, body=b"", ctype="application/octet-stream", headers=None):
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.end_headers()
            if body:
                self.wfile.write(body)

        def file_from(self, base, rel):
            if base is None:
                return None
            rel = posixpath.normpath(urllib.parse.unquote(rel))
            if rel.startswith("..") or rel.startswith("/"):
                return None
            path = os.path.join(base, rel)
            if not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        def serve_file(self, base, rel):
            data = self.file_from(base, rel)
            if data is None:
                self.reply(404, b"no such tile", "text/plain")
            else:
                self.reply(200, data, "image/png", {"Cache-Control": "max-age=86400"})

        def serve_tile(self, rel):
            fault = self.file_from(root, rel + ".fault")
            if fault is not None:
                fault = fault.decode().strip()
                if fault == "stall":
                    time.sleep(120)
                elif fault == "html":
                    self.reply(200, b"<html>the tile is elsewhere</html>", "text/html")
                else:
                    self.reply(int(fault))
                return
            data = self.file_from(root, rel)
            if data is None:
                self.reply(404, b"no such tile", "text/plain")
                return
            mtime = int(os.path.getmtime(os.path.join(root, posixpath.normpath(rel))))
            etag = '"%s"' % hashlib.sha1(data).hexdigest()[:16]
            last_modified = email.utils.formatdate(mtime, usegmt=True)
            inm = self.headers.get("If-None-Match")
            ims = self.headers.get("If-Modified-Since")
            if inm is not None or ims is not None:
                stats.add("conditional")
            unchanged = False
            if inm is not None:
                unchanged = etag in [t.strip() for t in inm.split(",")]
            elif ims is not None:
                since = email.utils.parsedate_to_datetime(ims).timestamp()
                unchanged = mtime <= since
            headers = {"Cache-Control": "max-age=86400", "ETag": etag,
                       "Last-Modified": last_modified}
            if unchanged:
                stats.add("not_modified")
                self.send_response(304)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.end_headers()
            else:
                self.reply(200, data, "image/png", headers)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            parts = path.lstrip("/").split("/", 1)
            kind = parts[0]
            rest = parts[1] if len(parts) > 1 else ""
            if kind == "stats":
                self.reply(200, stats.text(), "text/plain", {"Connection": "close"})
                self.close_connection = True
                return
            stats.add("requests")
            if not self.counted:
                self.counted = True
                stats.add("connections")
            stats.enter()
            try:
                self.answer(kind, rest)
            finally:
                stats.leave()

        def answer(self, kind, rest):
            if kind == "tiles":
                self.serve_tile(rest)
            elif kind == "delay":
                time.sleep(0.03)
                self.serve_tile(rest)
            elif kind == "ne":
                self.serve_file(extra, rest)
            elif kind == "status":
                code = int(rest.split("/", 1)[0])
                self.reply(code)
            elif kind == "text":
                self.reply(200, b"<html>this is not an image</html>", "text/html")
            elif kind == "big":
                self.reply(200, b"\x89PNG" + b"\0" * (6 * 1024 * 1024), "image/png")
            elif kind == "redirect":
                self.send_response(302)
                self.send_header("Location", "/tiles/" + rest)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "ua":
                if "Polytrace" in self.headers.get("User-Agent", ""):
                    self.serve_file(root, rest)
                else:
                    self.reply(403)
            elif kind == "stall":
                time.sleep(120)
            elif kind == "slow":
                data = self.file_from(root, rest) or b""
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.5)
            else:
                self.reply(404)

    return Handler


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up early (stopped downloads, refused bodies) are expected.
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--extra")
    args = parser.parse_args()
    server = QuietServer(("127.0.0.1", 0), make_handler(args.root, args.extra, Stats()))
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
