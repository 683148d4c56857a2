#!/usr/bin/env python3
"""A site whose every answer waits 50-200 ms before it is sent, served on 127.0.0.1.

    delay_server.py PORT --pages P --pictures N [--min-ms 50] [--max-ms 200]

"/" links /p1.html .. /pP.html; every page shows N pictures of its own (/img/<page>-<k>.jpg),
each a small JPEG. The wait of each answer is fixed by its path (the same in every run), spread
evenly between the two limits. HTTP/1.1 with keep-alive, any number of connections at once.
"""
import argparse
import asyncio
import hashlib


def wait_for(path, low, high):
    digest = int(hashlib.sha256(path.encode()).hexdigest()[:8], 16)
    return (low + (high - low) * (digest % 1000) / 999.0) / 1000.0


def jpeg(path):
    body = ("picture " + path).encode() * 40
    return b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + body + b"\xff\xd9"


def answer_for(path, args):
    if path in ("/", "/index.html"):
        links = "".join('<a href="/p%d.html">p</a>' % n for n in range(1, args.pages + 1))
        return 200, "text/html", ("<html><head><title>delay</title></head><body>%s</body></html>" % links).encode()
    if path.startswith("/p") and path.endswith(".html"):
        page = path[2:-5]
        pics = "".join('<img src="/img/%s-%d.jpg">' % (page, k) for k in range(args.pictures))
        return 200, "text/html", ("<html><head><title>p%s</title></head><body>%s</body></html>" % (page, pics)).encode()
    if path.startswith("/img/"):
        return 200, "image/jpeg", jpeg(path)
    return 404, "text/plain", b"not here"


async def serve(reader, writer, args):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            path = line.split(" ")[1] if " " in line else "/"
            await asyncio.sleep(wait_for(path, args.min_ms, args.max_ms))
            status, kind, body = answer_for(path, args)
            writer.write(("HTTP/1.1 %d X\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                          % (status, kind, len(body))).encode() + body)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--pictures", type=int, default=10)
    parser.add_argument("--min-ms", type=float, default=50)
    parser.add_argument("--max-ms", type=float, default=200)
    args = parser.parse_args()
    server = await asyncio.start_server(lambda r, w: serve(r, w, args), "127.0.0.1", args.port)
    async with server:
        await server.serve_forever()


asyncio.run(main())
