"""What the page tests share: help files made for them (the bundled sample,
a code page 437 chapter, a hostile file, a damaged one), a `tome serve`
started on a free loopback port and stopped by a signal, and requests that
never go through a proxy."""

import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(name, None)
os.environ["no_proxy"] = os.environ["NO_PROXY"] = "*"

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# What a payload sets when it runs: the tests check it stays undefined.
PAYLOADS = [
    '<script>window.tomePwned = 1</script>',
    '"><img src=x onerror="window.tomePwned = 2">',
    "'><svg onload=window.tomePwned=3>",
    '<a href="javascript:window.tomePwned=4">x</a> &amp; &lt;',
]
# Names are stored cut to 20 bytes.
HOSTILE_NAMES = ['<script>tomePwned=5', '"><b onclick=x>y</b>', "Intro"]
HOSTILE_FILE_NAME = '<img src=x onerror=tomePwned=6>.HLZ'


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def pack(tome, folder, stem, text, block=None):
    """Packs text (bytes) into folder/STEM.HLZ with tome pack; returns its path."""
    source = os.path.join(folder, stem + ".TXT")
    with open(source, "wb") as out:
        out.write(text)
    command = [tome, "pack", "-f", "-q"] + (["-b", str(block)] if block else []) + [source]
    subprocess.run(command, check=True)
    os.unlink(source)
    return os.path.join(folder, stem + ".HLZ")


def cp437_text():
    box = [b"\xc9" + b"\xcd" * 10 + b"\xbb", b"\xba  Boxes   \xba", b"\xc8" + b"\xcd" * 10 + b"\xbc"]
    lines = [b"\x0cDrawing  Box drawing in code page 437", b""] + box + [b"", b"See Second for more."]
    lines += [b"\x0cSecond  The next chapter", b"", b"Back to Drawing."]
    return b"".join(line + b"\r\n" for line in lines)


def hostile_text():
    lines = ["Preamble line " + PAYLOADS[0]]
    for number, name in enumerate(HOSTILE_NAMES):
        lines += ["\f" + name + "  chapter " + str(number + 1), ""] + PAYLOADS + ["", "See Intro."]
    return "".join(line + "\r\n" for line in lines).encode("utf-8")


def long_text(chapters=40):
    lines = []
    for number in range(chapters):
        lines += ["\fPart_%02d  Chapter %d" % (number, number), ""]
        lines += ["Line %d of part %02d, with some words to fill the block." % (i, number) for i in range(60)]
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def make_library(tome, work):
    """The fixture folder: sample, cp437, hostile and damaged files."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    files = os.path.join(work, "files")
    os.makedirs(files)
    with open(os.path.join(SOURCE, "sample", "MANUAL.TXT"), "rb") as sample:
        manual = pack(tome, files, "MANUAL", sample.read())
    boxes = pack(tome, files, "BOXES", cp437_text())
    hostile = pack(tome, files, "HOSTILE", hostile_text())
    named = os.path.join(files, HOSTILE_FILE_NAME)
    shutil.copy(hostile, named)
    damaged = pack(tome, files, "DAMAGED", long_text(), block=1)
    return {"folder": files, "manual": manual, "boxes": boxes, "hostile": hostile, "named": named,
            "damaged": damaged}


def damage_block(tome, path, chapter):
    """Flips bytes in the middle of the first block of a chapter (not in the
    index), so that block fails to expand; returns the chapter's blocks."""
    import json
    listing = json.loads(subprocess.run([tome, "list", "--json", path], check=True,
                                        capture_output=True).stdout)
    entry = [c for c in listing["files"][0]["chapters"] if c["number"] == chapter][0]
    with open(path, "rb") as packed:
        data = bytearray(packed.read())
    info = json.loads(subprocess.run([tome, "info", "--json", path], check=True, capture_output=True).stdout)
    blocks = info["files"][0]["blocks"]
    offsets = block_offsets(data, blocks)
    block = entry["lastBlock"]
    start, end = offsets[block], offsets[block + 1] if block + 1 < blocks else len(data)
    for at in range(start + 4, min(end, start + 40)):
        data[at] ^= 0x5A
    with open(path, "wb") as packed:
        packed.write(bytes(data))
    return entry


def block_offsets(data, blocks):
    """Block starts from the container's table: at offset 16, one 32-bit
    little-endian file offset per block, of the block's length word."""
    offsets = []
    for i in range(blocks):
        at = 16 + 4 * i
        offsets.append(int.from_bytes(data[at:at + 4], "little"))
    return offsets


class Server:
    """tome serve on a free loopback port, for one test."""

    def __init__(self, tome, arguments, env=None):
        self.process = subprocess.Popen([tome, "serve", "--port", "0"] + arguments, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)
        line = self.process.stdout.readline()
        if "http://" not in line:
            self.process.kill()
            fail("serve did not start: " + line + self.process.stderr.read())
        self.base = line.split("http://", 1)[1].split()[0].rstrip("/")
        self.base = "http://" + self.base

    def url(self, path):
        return self.base + path

    def stop(self, how=signal.SIGTERM):
        self.process.send_signal(how)
        try:
            code = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("serve did not stop on its signal")
        return code


def get(url, headers=None):
    """(status, headers, body bytes) of a GET; errors are answers too."""
    request = urllib.request.Request(url, headers=headers or {})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=60) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def wait_for(condition, what, limit=60.0):
    """Polls a condition to turn a hang into a failure; the limit is no
    measure of speed."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    fail("timed out waiting for " + what)
