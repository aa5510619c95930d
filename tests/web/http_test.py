"""tome serve and tome html over plain HTTP and on disk: headers, path
escapes, the /api/ documents against `tome ... --json`, revalidation, a
file replaced or removed while served, a damaged block, the signals that
stop the server, and an export that is the same bytes twice with links
that all lead somewhere.

Usage: http_test.py TOME WORK_DIR"""

import filecmp
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import urllib.parse

from web_support import (HOSTILE_FILE_NAME, Server, check, damage_block, fail, get, make_library, pack,
                         long_text)

TOME, WORK = sys.argv[1], sys.argv[2]


def tome_json(*arguments):
    return subprocess.run([TOME] + list(arguments), capture_output=True).stdout


def test_headers(library):
    server = Server(TOME, [library["manual"], library["boxes"]])
    try:
        for path, kind in [("/", "text/html"), ("/f/MANUAL.HLZ/", "text/html"), ("/f/MANUAL.HLZ/2", "text/html"),
                           ("/f/MANUAL.HLZ/search?q=block", "text/html"), ("/static/tome.css", "text/css"),
                           ("/static/tome.js", "text/javascript"), ("/api/list", "application/json"),
                           ("/no/such/page", "text/html")]:
            status, headers, body = get(server.url(path))
            type_ = headers.get("Content-Type", "")
            check(type_.startswith(kind) and "charset=utf-8" in type_, path + ": Content-Type " + type_)
            check(headers.get("X-Content-Type-Options") == "nosniff", path + ": no nosniff")
            policy = headers.get("Content-Security-Policy", "")
            check("script-src 'self'" in policy and "unsafe-inline" not in policy, path + ": policy " + policy)
            check(status == (404 if path.startswith("/no/") else 200), path + ": status %d" % status)
        # No page holds inline script: every <script> has a src.
        for path in ["/", "/f/MANUAL.HLZ/", "/f/MANUAL.HLZ/2", "/search?q=TOME"]:
            body = get(server.url(path))[2].decode()
            check(not re.search(r"<script(?![^>]*\bsrc=)", body), path + ": inline script")
            check("http://" not in body and "https://" not in body, path + ": an external resource")
    finally:
        check(server.stop() == 0, "serve did not end with 0 on SIGTERM")


def test_path_escapes(library):
    # A folder served with a symbolic link out of it, and a file beside it.
    served = os.path.join(WORK, "served")
    os.makedirs(served, exist_ok=True)
    shutil.copy(library["manual"], os.path.join(served, "INSIDE.HLZ"))
    outside = os.path.join(WORK, "OUTSIDE.HLZ")
    shutil.copy(library["boxes"], outside)
    link = os.path.join(served, "LINKOUT.HLZ")
    if not os.path.lexists(link):
        os.symlink(outside, link)
    with open(os.path.join(served, "JUNK.HLZ"), "wb") as junk:
        junk.write(b"no help file at all\n")
    server = Server(TOME, [served])
    try:
        check(get(server.url("/f/INSIDE.HLZ/1"))[0] == 200, "the file inside the folder is not served")
        # A file that is no help file: its own error, the rest unharmed.
        status, _, body = get(server.url("/"))
        check(status == 200 and b"JUNK.HLZ" in body and b'class="error"' in body, "the library with a bad file")
        status, _, body = get(server.url("/f/JUNK.HLZ/"))
        check(status == 500 and b"cannot be read" in body, "a file that is no help file: %d" % status)
        for path in ["/f/LINKOUT.HLZ/", "/f/LINKOUT.HLZ/1", "/f/../../etc/passwd", "/f/..%2F..%2Fetc%2Fpasswd/",
                     "/f/%2Fetc%2Fpasswd/", "/f/INSIDE.HLZ/../../../etc/passwd", "/f/INSIDE.HLZ/%2e%2e/%2e%2e/x",
                     "//etc/passwd", "/static/../../../etc/passwd", "/static/%2e%2e%2f%2e%2e%2fetc/passwd",
                     "/f/.%2e/", "/f/OUTSIDE.HLZ/", "/f/" + urllib.parse.quote(os.path.abspath(outside), safe="") +
                     "/", "/api/f/LINKOUT.HLZ/list", "/f/INSIDE.HLZ/99999999999", "/f/INSIDE.HLZ/name/Nothing_here"]:
            status, _, body = get(server.url(path))
            check(status == 404, path + ": status %d, not 404" % status)
            check(b"root:" not in body and b"Box drawing" not in body, path + ": leaked " + body[:80].decode())
        listing = get(server.url("/"))[2].decode()
        check("LINKOUT" not in listing, "the link out of the folder is listed")
    finally:
        server.stop()


def test_api_documents(library):
    files = [library["manual"], library["boxes"]]
    server = Server(TOME, files)
    try:
        manual = library["manual"]
        for path, arguments in [
                ("/api/list", ["list", "--json"] + files),
                ("/api/info", ["info", "--json"] + files),
                ("/api/f/MANUAL.HLZ/list", ["list", "--json", manual]),
                ("/api/f/MANUAL.HLZ/info", ["info", "--json", manual]),
                ("/api/f/MANUAL.HLZ/search?q=block+size", ["search", "--json", "block size", manual]),
                ("/api/f/MANUAL.HLZ/search?q=BLOCK&i=1&w=1", ["search", "--json", "-i", "-w", "BLOCK", manual]),
                ("/api/f/MANUAL.HLZ/search?q=TOME(PK%7CUN)&E=1", ["search", "--json", "-E", "TOME(PK|UN)", manual]),
                ("/api/search?q=Box", ["search", "--json", "Box"] + files),
                ("/api/search?q=tome&i=1&names=1", ["search", "--json", "--names", "-i", "tome"] + files),
                ("/api/f/MANUAL.HLZ/search?q=no+such+words+anywhere", ["search", "--json", "no such words anywhere",
                                                                        manual])]:
            status, _, body = get(server.url(path))
            check(status == 200, path + ": status %d" % status)
            expected = tome_json(*arguments)
            check(body == expected, path + ": differs from tome " + " ".join(arguments[:2]) + "\n" +
                  body.decode()[:300] + "\n---\n" + expected.decode()[:300])
        status, _, body = get(server.url("/api/f/MANUAL.HLZ/search?q=(&E=1"))
        check(status == 400 and "error" in json.loads(body), "a bad pattern: %d %s" % (status, body))
    finally:
        server.stop()


def test_revalidation_and_changes(library):
    folder = os.path.join(WORK, "changing")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "LIVE.HLZ")
    shutil.copy(library["manual"], path)
    server = Server(TOME, [path])
    try:
        status, headers, first = get(server.url("/f/LIVE.HLZ/1"))
        tag, modified = headers.get("ETag"), headers.get("Last-Modified")
        check(status == 200 and tag and modified, "no ETag or Last-Modified")
        for name, value in [("If-None-Match", tag), ("If-Modified-Since", modified)]:
            status, _, body = get(server.url("/f/LIVE.HLZ/1"), {name: value})
            check(status == 304 and body == b"", name + ": %d, not 304" % status)
        # Replaced by another file under the same name (a rename over it).
        fresh = pack(TOME, folder, "FRESH", b"\x0cRenamed  A new first chapter\r\n\r\nNew text.\r\n")
        os.replace(fresh, path)
        status, headers, body = get(server.url("/f/LIVE.HLZ/1"), {"If-None-Match": tag})
        check(status == 200 and b"New text." in body, "the replaced file was not reopened: %d" % status)
        check(headers.get("ETag") != tag, "the ETag did not change with the file")
        os.unlink(path)
        for page in ["/f/LIVE.HLZ/1", "/f/LIVE.HLZ/", "/api/f/LIVE.HLZ/list"]:
            check(get(server.url(page))[0] == 404, page + ": a removed file is not 404")
    finally:
        check(server.stop(signal.SIGINT) == 0, "serve did not end with 0 on SIGINT")


def test_damaged_block(library):
    path = os.path.join(WORK, "DAMAGED.HLZ")
    shutil.copy(library["damaged"], path)
    chapter = damage_block(TOME, path, 20)
    server = Server(TOME, [path])
    try:
        status, _, body = get(server.url("/f/DAMAGED.HLZ/%d" % chapter["number"]))
        check(status == 500 and b"cannot be read" in body, "the damaged chapter: %d" % status)
        for number in [1, 2, 39]:
            status, _, body = get(server.url("/f/DAMAGED.HLZ/%d" % number))
            check(status == 200 and b"Line 59 of part" in body, "chapter %d next to the damage: %d" % (number, status))
        check(get(server.url("/f/DAMAGED.HLZ/"))[0] == 200, "the contents of the damaged file")
    finally:
        server.stop()


def test_pages(library):
    # Started in the C locale: the pages are UTF-8 all the same.
    server = Server(TOME, [library["folder"]], env=dict(os.environ, LC_ALL="C", LANG="C"))
    try:
        body = get(server.url("/"))[2].decode()
        for name in ["MANUAL.HLZ", "BOXES.HLZ", "&lt;img src=x onerror=tomePwned=6&gt;.HLZ"]:
            check(name in body, "the library does not list " + name)
        check("<img" not in body, "a file name went into the page as markup")
        # By number and by name: the same chapter.
        by_number = get(server.url("/f/MANUAL.HLZ/4"))[2]
        for name in ["Block_size", "block_size", "Block"]:
            status, _, by_name = get(server.url("/f/MANUAL.HLZ/name/" + name))
            check(status == 200 and by_name == by_number, "the chapter by the name " + name)
        # Line anchors as tome search numbers lines (a heading's form feed
        # is not shown).
        hits = json.loads(get(server.url("/api/f/MANUAL.HLZ/search?q=TOMEUN"))[2])["matches"]
        for hit in hits:
            page = get(server.url("/f/MANUAL.HLZ/%d" % hit["chapter"]["number"]))[2].decode()
            line = re.search(r'id="L%d">(.*?)\n</span>' % hit["line"], page, re.S)
            check(line and re.sub("<[^>]+>", "", line.group(1)).replace("&#39;", "'") == hit["text"].lstrip("\f"),
                  "line %d of chapter %d" % (hit["line"], hit["chapter"]["number"]))
        page = get(server.url("/f/BOXES.HLZ/1"))[2].decode()
        check("\u2554\u2550\u2550" in page and "\u2551  Boxes" in page, "box drawing not as UTF-8")
        page = get(server.url("/f/HOSTILE.HLZ/2"))[2].decode()
        check("&lt;script&gt;window.tomePwned = 1&lt;/script&gt;" in page and "<script>window" not in page,
              "a payload is not escaped")
        search = get(server.url("/f/MANUAL.HLZ/search?q=block+size&i=1"))[2].decode()
        check("<mark>" in search and 'href="/f/MANUAL.HLZ/' in search and "#L" in search, "search results")
        # The marks follow the search's rules: each is a whole match, and
        # every listed line has one.
        for query, rule in [("q=block+size&i=1", r"(?i)block size"), ("q=TOME(PK%7CUN)&E=1", r"TOME(PK|UN)"),
                            ("q=block&w=1", r"block"), ("q=%5Bbc%5Dlocks%3F&E=1&w=1", r"[bc]locks?"),
                            ("q=%27s+name", r"&#39;s name")]:
            page = get(server.url("/f/MANUAL.HLZ/search?" + query))[2].decode()
            lines = re.findall(r"<li><a [^>]*#L\d+\">.*?</li>", page)
            check(lines, query + ": no lines")
            for line in lines:
                marks = re.findall(r"<mark>(.*?)</mark>", line)
                check(marks and all(re.fullmatch(rule, mark) for mark in marks), query + ": marks " + str(marks))
            if "w=1" in query:
                check(not re.search(r"<mark>[^<]*</mark>[A-Za-z0-9_]", page), query + ": a mark inside a word")
    finally:
        server.stop()


def test_export(library):
    first, second = os.path.join(WORK, "export1"), os.path.join(WORK, "export2")
    inputs = [library["manual"], library["boxes"], library["hostile"], library["named"]]
    for folder in (first, second):
        shutil.rmtree(folder, ignore_errors=True)
        run = subprocess.run([TOME, "html"] + inputs + ["-o", folder], capture_output=True, text=True)
        check(run.returncode == 0, "tome html: " + run.stderr)
    comparison = filecmp.dircmp(first, second)
    names = set()
    for root, _, files in os.walk(first):
        for name in files:
            one = os.path.join(root, name)
            other = os.path.join(second, os.path.relpath(one, first))
            check(filecmp.cmp(one, other, shallow=False), "the export differs on a second run: " + one)
            names.add(os.path.relpath(one, first))
    del comparison
    # Every relative link leads to a file of the export.
    for name in names:
        if not name.endswith(".html"):
            continue
        with open(os.path.join(first, name), encoding="utf-8") as page:
            text = page.read()
        for link in re.findall(r'(?:href|src)="([^"]+)"', text):
            target = link.split("#")[0].split("?")[0]
            check(not re.match(r"[a-z]+:", target) and not target.startswith("/"), name + ": link " + link)
            resolved = os.path.normpath(os.path.join(os.path.dirname(name), target))
            check(resolved in names, name + ": a link to nothing: " + link)
    # An existing export is not written over without -f.
    run = subprocess.run([TOME, "html", library["manual"], "-o", first], capture_output=True, text=True)
    check(run.returncode == 2 and "-f" in run.stderr, "an existing export was written over: " + run.stderr)
    check(subprocess.run([TOME, "html", "-f", library["manual"], "-o", first]).returncode == 0, "html -f")
    run = subprocess.run([TOME, "html", "-f", library["manual"], "-o", library["boxes"]], capture_output=True,
                         text=True)
    check(run.returncode == 2 and "is not a folder" in run.stderr, "html -o a file: " + run.stderr)


def test_bounded_answers(library):
    # A chapter of 6 MB (the format allows 16): its page holds the first
    # 4 MB in whole lines and names the command that shows the rest; a
    # search that matches everything lists its first 200 lines.
    folder = os.path.join(WORK, "large")
    os.makedirs(folder, exist_ok=True)
    line = "x" * 199
    text = ("\fHuge  one large chapter\r\n" + "".join("%05d %s\r\n" % (i, line) for i in range(30000)) +
            "\fAfter  the next one\r\nlast\r\n").encode()
    path = pack(TOME, folder, "LARGE", text)
    server = Server(TOME, [path])
    try:
        status, _, body = get(server.url("/f/LARGE.HLZ/1"))
        check(status == 200 and b"tome show LARGE.HLZ '#1'" in body, "no note on the cut chapter")
        check(4 << 20 < len(body) < 5 << 20 and b"20000 " + line.encode() in body and b"29999 " not in body,
              "the cut chapter's page holds %d bytes" % len(body))
        check(re.search(rb"\d{5} x+\n</span></pre>", body), "the page does not end on a whole line")
        check(get(server.url("/f/LARGE.HLZ/2"))[0] == 200, "the chapter after it")
        page = get(server.url("/f/LARGE.HLZ/search?q=x"))[2].decode()
        check(page.count("<li><a ") == 200 and "The first 200 matching lines" in page, "the search is not bounded")
        status, _, body = get(server.url("/api/f/LARGE.HLZ/search?q=x"))
        check(status == 413 and b"too large" in body, "/api/search of 30,000 matches: %d" % status)
    finally:
        server.stop()


def test_command_line(library):
    manual = library["manual"]
    server = Server(TOME, [manual])
    try:
        check(server.base.startswith("http://127.0.0.1:"), "not on the loopback address: " + server.base)
        port = server.base.rsplit(":", 1)[1]
        # An address that is not the loopback's is named with a warning
        # (this one is no address of the machine, so nothing listens); a
        # port in use and a wrong number are one-line errors.
        for arguments, code, words in [
                (["--bind", "192.0.2.1", "--port", "0"], 1, ["readable by anyone", "cannot listen on 192.0.2.1"]),
                (["--port", port], 1, ["cannot listen on 127.0.0.1 port " + port]),
                (["--port", "http"], 2, ["--port: not a number"]),
                (["--port", "65536"], 2, ["--port"]),
                (["--encoding", "ebcdic"], 2, ["--encoding"])]:
            run = subprocess.run([TOME, "serve"] + arguments + [manual], capture_output=True, text=True, timeout=60)
            check(run.returncode == code, " ".join(arguments) + ": exit %d, not %d" % (run.returncode, code))
            for word in words:
                check(word in run.stderr, " ".join(arguments) + ": no '" + word + "' in " + run.stderr)
    finally:
        server.stop()


def main():
    library = make_library(TOME, WORK)
    failures = 0
    for test in [test_headers, test_path_escapes, test_api_documents, test_revalidation_and_changes,
                 test_damaged_block, test_pages, test_export, test_bounded_answers, test_command_line]:
        try:
            test(library)
            print("ok   " + test.__name__)
        except SystemExit:
            failures += 1
            print("FAIL " + test.__name__)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
