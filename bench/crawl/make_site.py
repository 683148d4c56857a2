#!/usr/bin/env python3
"""Writes a deterministic picture site: N pages in a tree of depth 4 (the start page is depth 1),
four to six pictures of its own per page plus one or two shared with other pages (about a quarter
of the picture links), links relative, root-relative and absolute, attributes lower-case and
quoted. With 2000 pages and the bench's sizes that is about 12,300 distinct pictures (a shared picture may appear as .jpg, .png and .gif)
and 1.3 GB.
Prints the number of distinct pictures."""
import argparse
import os
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--pages", type=int, default=2000)
    ap.add_argument("--port", type=int, required=True, help="port the site is served on (absolute links)")
    ap.add_argument("--picture-bytes", type=int, default=100_000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(os.path.join(args.root, "p"), exist_ok=True)
    os.makedirs(os.path.join(args.root, "img"), exist_ok=True)

    # Depth levels: 1 start page, then a fan-out that puts the remaining pages on levels 2-4.
    n = args.pages
    level2 = max(1, round(n * 0.02))
    level3 = max(1, round(n * 0.18))
    level4 = n - 1 - level2 - level3
    levels = [[0], list(range(1, 1 + level2)), list(range(1 + level2, 1 + level2 + level3)),
              list(range(1 + level2 + level3, n))]
    assert level4 > 0
    children = {p: [] for p in range(n)}
    for depth in range(1, 4):
        parents = levels[depth - 1]
        for i, child in enumerate(levels[depth]):
            children[parents[i % len(parents)]].append(child)

    shared = [f"s{i}" for i in range(max(2, n * 7 // 10))]
    pictures = set()
    absolute = f"http://127.0.0.1:{args.port}"

    def page_path(p):
        return "/index.html" if p == 0 else f"/p/{p}.html"

    for p in range(n):
        own = [f"u{p}_{k}" for k in range(rng.randint(4, 6))]
        common = rng.sample(shared, 2) if rng.random() < 0.75 else rng.sample(shared, 1)
        names = own + common
        body = [f"<html><head><title>page {p}</title></head><body>"]
        for k, name in enumerate(names):
            ext = ("jpg", "png", "gif")[k % 3]
            pictures.add(f"{name}.{ext}")
            # Pictures by root-relative address; page-relative paths would differ by folder.
            body.append(f'<img src="/img/{name}.{ext}" alt="">')
        for j, child in enumerate(children[p]):
            target = page_path(child)
            kind = (p + j) % 3
            if kind == 0:
                href = target  # root-relative
            elif kind == 1:
                href = absolute + target  # absolute
            else:
                # relative: pages under /p/ link to their siblings by bare name
                href = target[len("/p/"):] if p != 0 else target[1:]
            body.append(f'<a href="{href}">next {child}</a>')
        body.append("</body></html>\n")
        with open(os.path.join(args.root, page_path(p)[1:]), "w") as f:
            f.write("\n".join(body))

    for name in pictures:
        blob = rng.randbytes(args.picture_bytes + rng.randint(0, args.picture_bytes))
        with open(os.path.join(args.root, "img", name), "wb") as f:
            f.write(blob)
    print(len(pictures))


if __name__ == "__main__":
    main()
