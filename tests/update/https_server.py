#!/usr/bin/env python3
"""Local update server for the update checker's tests.

Serves the files of ROOT over HTTPS (with the given certificate) and over plain HTTP, both on
127.0.0.1 with ports chosen by the system, and prints "HTTPS_PORT HTTP_PORT" once both listen.
Every request is appended to LOG as "scheme path user-agent".

Paths with a meaning of their own:
  /redirect-to-http/NAME  answers 302 with http://127.0.0.1:HTTP_PORT/NAME
  /unsized/NAME           sends NAME in two pieces without a Content-Length (the size is unknown
                          until the end)
  /latest/                sends installer.sh (a URL whose path ends with "/")
  /stalled/NAME           announces NAME's full size but sends only its first half, then nothing
                          more for a long while (a download still running)
"""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time


def handler_for(root, log, scheme, ports):
    lock = threading.Lock()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_message(self, format, *args):
            pass

        def record(self):
            with lock, open(log, "a", encoding="utf-8") as out:
                out.write(f"{scheme} {self.path} {self.headers.get('User-Agent', '')}\n")

        def send_raw(self, name, sized):
            path = os.path.join(root, name)
            if not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as source:
                data = source.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if sized:
                self.send_header("Content-Length", str(len(data)))
            else:
                self.close_connection = True
            self.end_headers()
            if sized:
                self.wfile.write(data)
                return
            # In two pieces, so the client sees progress before it can know the size.
            half = len(data) // 2
            self.wfile.write(data[:half])
            self.wfile.flush()
            time.sleep(0.3)
            self.wfile.write(data[half:])

        def send_stalled(self, name):
            path = os.path.join(root, name)
            with open(path, "rb") as source:
                data = source.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True

        def do_GET(self):
            self.record()
            if self.path.startswith("/redirect-to-http/"):
                target = self.path[len("/redirect-to-http/"):]
                self.send_response(302)
                self.send_header("Location", f"http://127.0.0.1:{ports['http']}/{target}")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif self.path.startswith("/unsized/"):
                # HTTP/1.0 without a length: the body ends when the connection closes.
                self.protocol_version = "HTTP/1.0"
                self.send_raw(self.path[len("/unsized/"):], sized=False)
            elif self.path.startswith("/stalled/"):
                self.send_stalled(self.path[len("/stalled/"):])
            elif self.path == "/latest/":
                self.send_raw("installer.sh", sized=True)
            else:
                super().do_GET()

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    options = parser.parse_args()

    ports = {}
    secure = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), handler_for(options.root, options.log, "https", ports))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), handler_for(options.root, options.log, "http", ports))
    ports["https"] = secure.server_address[1]
    ports["http"] = plain.server_address[1]

    threading.Thread(target=plain.serve_forever, daemon=True).start()
    print(ports["https"], ports["http"], flush=True)
    try:
        secure.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
