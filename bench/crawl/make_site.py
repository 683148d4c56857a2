#!/usr/bin/env python3
"""Writes a deterministic picture site: N pages in a tree of depth 4 (the start page is depth 1),
four to six pictures of its own per page plus one or two shared with other pages (about a quarter
of the picture links). The pages live in sub-folders (/secNN/ and /secNN/subMM/) and link the way
real sites do: relative with "../" chains, "./", root-relative and absolute links to the same
pages, "#fragment" and mailto: links, apostrophes and double quotation marks mixed. Pictures are
addressed in the same mix, so one picture is reached under several spellings. With 2000 pages and
the bench's sizes that is about 12,300 distinct pictures (a shared picture may appear as .jpg,
.png and .gif) and 1.3 GB.
Prints the number of distinct pictures."""
import argparse
import os
import posixpath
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
    parent = {0: None}
    for depth in range(1, 4):
        parents = levels[depth - 1]
        for i, child in enumerate(levels[depth]):
            children[parents[i % len(parents)]].append(child)
            parent[child] = parents[i % len(parents)]

    # Folders follow the tree: a section per level-2 page, a sub-folder per level-3 page, and the
    # level-4 pages beside their parent's page in that sub-folder.
    path = {0: "/index.html"}
    folder = {0: "/"}
    for p in levels[1]:
        folder[p] = f"/sec{p:02d}/"
        path[p] = folder[p] + "index.html"
    for p in levels[2]:
        folder[p] = folder[parent[p]] + f"sub{p}/"
        path[p] = folder[p] + "index.html"
    for p in levels[3]:
        folder[p] = folder[parent[p]]
        path[p] = folder[p] + f"page{p}.html"

    absolute = f"http://127.0.0.1:{args.port}"

    def spell(source, target, kind):
        """The address of `target` as written on the page at `source`, in one of six forms."""
        here = posixpath.dirname(path[source])
        rel = posixpath.relpath(target, here)
        if kind == 0:
            return rel                              # relative, "../" chains where needed
        if kind == 1:
            return "./" + rel                       # "./" in front
        if kind == 2:
            return target                           # root-relative
        if kind == 3:
            return absolute + target                # absolute
        if kind == 4:
            return rel + "#part"                    # relative with a fragment
        # a detour through the site's top: "../" up to the root, then down again
        ups = "../" * (path[source].count("/") - 1)
        return ups + target.lstrip("/")

    def quoted(attribute, value, k):
        return f"{attribute}='{value}'" if k % 2 else f'{attribute}="{value}"'

    shared = [f"s{i}" for i in range(max(2, n * 7 // 10))]
    pictures = set()
    for p in range(n):
        own = [f"u{p}_{k}" for k in range(rng.randint(4, 6))]
        common = rng.sample(shared, 2) if rng.random() < 0.75 else rng.sample(shared, 1)
        names = own + common
        body = [f"<html><head><title>page {p}</title></head><body>",
                "<a href=\"#top\">top</a> <a href='mailto:webmaster@example.org'>mail</a>"]
        for k, name in enumerate(names):
            ext = ("jpg", "png", "gif")[k % 3]
            pictures.add(f"{name}.{ext}")
            # Every form but the fragment, which real pages put on page links, not on pictures.
            src = spell(p, f"/img/{name}.{ext}", (0, 1, 2, 3, 5)[(p + k) % 5])
            body.append("<img " + quoted("src", src, p + k) + ' alt="">')
        for j, child in enumerate(children[p]):
            kind = (p + j) % 6
            body.append("<a " + quoted("href", spell(p, path[child], kind), j) + f">next {child}</a>")
            # Every third child is linked a second time in another spelling.
            if j % 3 == 0:
                body.append("<a " + quoted("href", spell(p, path[child], (kind + 3) % 6), j + 1) + ">again</a>")
        if p != 0:
            # Back up to the parent and to the start page, as navigation bars do.
            body.append("<a " + quoted("href", spell(p, path[parent[p]], p % 6), p) + ">up</a>")
            body.append("<a " + quoted("href", spell(p, "/index.html", (p + 1) % 6), p + 1) + ">home</a>")
        body.append("</body></html>\n")
        file = os.path.join(args.root, path[p][1:])
        os.makedirs(os.path.dirname(file), exist_ok=True)
        with open(file, "w") as f:
            f.write("\n".join(body))

    # Each picture starts as its format does: the crawler keeps only bodies that do.
    starts = {"jpg": b"\xff\xd8\xff\xe0", "png": b"\x89PNG\r\n\x1a\n", "gif": b"GIF89a"}
    for name in sorted(pictures):
        blob = rng.randbytes(args.picture_bytes + rng.randint(0, args.picture_bytes))
        start = starts[name.rsplit(".", 1)[1]]
        with open(os.path.join(args.root, "img", name), "wb") as f:
            f.write(start + blob[len(start):])
    print(len(pictures))


if __name__ == "__main__":
    main()
