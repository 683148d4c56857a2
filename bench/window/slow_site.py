#!/usr/bin/env python3
"""A site without end that answers slowly, on 127.0.0.1, for long runs of the window.

Every page /p/N.html (and /) links WIDTH further pages and shows PICTURES pictures; every answer
waits DELAY seconds first. Prints the port it listens on, then serves until killed.
"""
import argparse
import http.server
import socketserver
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--delay", type=float, default=0.2)
    parser.add_argument("--width", type=int, default=40)
    parser.add_argument("--pictures", type=int, default=300)
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def send(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            time.sleep(args.delay)
            path = self.path.split("?")[0]
            if path.startswith("/img/"):
                name = path[5:].encode()
                # A JPEG start, then 3 KB that differ per picture.
                self.send(b"\xff\xd8\xff\xe0" + (name + b" ") * (3000 // (len(name) + 1)), "image/jpeg")
                return
            n = 0
            if path.startswith("/p/") and path.endswith(".html"):
                try:
                    n = int(path[3:-5])
                except ValueError:
                    self.send_error(404)
                    return
            elif path != "/":
                self.send_error(404)
                return
            parts = ["<html><head><title>slow page %d</title></head><body>" % n]
            for k in range(1, args.width + 1):
                parts.append('<a href="/p/%d.html">page %d</a>' % (n * args.width + k, k))
            for k in range(args.pictures):
                parts.append('<img src="/img/%d_%d.jpg">' % (n, k))
            parts.append("</body></html>")
            self.send("".join(parts).encode(), "text/html; charset=utf-8")

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
