#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Usage: make_seeds.py TOMEPK-program [sample-text]

Tricky texts are written by hand here; compressed help files are made by the
given TOMEPK from small texts, and the decoder's seeds are the blocks cut out
of those files, each behind its expected size as the decoder target reads it.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def tricky_texts(sample):
    t = {}
    t["empty"] = b""
    t["crlf"] = b"abc\r\ndef\r\n"
    t["cr_only"] = b"abc\rdef\r"
    t["lf_inside"] = b"abc\ndef\r\n"
    t["empty_lines"] = b"abc\r\n\r\n\r"
    t["no_last_end"] = b"abc\r\ndef"
    t["eot_end"] = b"abc\x1a"
    t["two_eot"] = b"abc\x1a\x1a"
    t["lone_eot"] = b"abc\r\n\x1a"
    t["eot_inside"] = b"ab\x1acd\r\nef"
    t["long_lines"] = b"x" * 254 + b"\r\n" + b"y" * 300 + b"\r\n" + b"z" * 255 + b"\r\n\x0cNext\r\n"
    t["piece_heading"] = b"a" * 254 + b"\x0cSplit heading\r\nline\r\n"
    t["headings"] = (b"preamble\r\n\x0cIntro more words\r\nline 1\r\n\x0c\r\n\x0c blank\r\n"
                     b"\x0c" + b"N" * 25 + b"\r\n\x0cA\r\n\x0cB\r\ntext\r\n")
    t["names_tail"] = b"\x0cLongChapterNameHere\r\n\x0cab\r\n\x0cc def\r\n"
    # Line ends across the 978-byte buffer edge.
    t["cr_at_edge"] = b"q" * 977 + b"\r\nnext\r\n"
    t["crlf_split_edge"] = b"q" * 976 + b"\r\n" + b"w" * 976 + b"\r\x0cX\r\n"
    t["exact_buffer"] = b"e" * 976 + b"\r\n"
    many = b"".join(b"\x0cC%d\r\nline\r\n" % i for i in range(200))
    t["many_chapters"] = many
    if sample:
        t["sample"] = sample[:3000]
    return t


def container_texts(sample):
    c = {}
    c["empty"] = (b"", [])
    c["one_line"] = (b"Hello\r\n", [])
    c["chapters"] = (b"pre\r\n\x0cOne first\r\nbody\r\n\x0cTwo\r\nmore body\r\n", [])
    words = (b"the quick brown fox jumps over the lazy dog \r\n" * 80)
    c["multi_block_1k"] = (b"\x0cIntro\r\n" + words, ["/1"])
    if sample:
        c["sample_1k"] = (sample[:3000], ["/1"])
        c["sample_default"] = (sample[:8000], [])
    # Exactly one whole block once indexed: 27 + text = 1024.
    c["whole_block"] = (b"b" * 996, ["/1"])
    c["blanks"] = (b" " * 2500 + b"\r\n", ["/2"])
    return c


def blocks_of(hlz):
    size, count, last = struct.unpack_from("<HHH", hlz, 10)
    pos = 16 + 4 * count
    for i in range(count):
        (length,) = struct.unpack_from("<H", hlz, pos)
        expected = last if i == count - 1 else size
        yield expected, hlz[pos + 2:pos + 2 + length]
        pos += 2 + length


def main():
    tomepk = os.path.abspath(sys.argv[1])
    sample = open(sys.argv[2], "rb").read() if len(sys.argv) > 2 else b""
    for name, text in tricky_texts(sample).items():
        put("index_text", name, text)

    put("codec_round_trip", "one_byte", b"A")
    put("codec_round_trip", "blanks", b" " * 5000)
    put("codec_round_trip", "ab_run", b"ab" * 300)
    put("codec_round_trip", "all_bytes", bytes(range(256)) * 4)
    put("codec_round_trip", "noise", os.urandom(15360))
    if sample:
        put("codec_round_trip", "sample_6000", sample[:6000])
        put("codec_round_trip", "sample_15360", sample[6000:6000 + 15360])

    # The optimal-parse encoder: the same kinds of block, and a repeat at the
    # window's very reach (4036 bytes back).
    put("best_round_trip", "one_byte", b"A")
    put("best_round_trip", "blanks", b" " * 5000)
    put("best_round_trip", "ab_run", b"ab" * 300)
    put("best_round_trip", "all_bytes", bytes(range(256)) * 4)
    gap = bytes(random.Random(4036).randrange(256) for _ in range(4036))
    put("best_round_trip", "window_reach", gap + gap[:30])
    if sample:
        put("best_round_trip", "sample_6000", sample[:6000])

    # Known streams of the decoder: E6 80 gives "A", F6 C6 00 00 gives
    # "aaaa", E6 alone gives "@", no bytes with 3 expected give 61 of 116.
    put("decode_block", "known_A", struct.pack("<H", 1) + b"\xe6\x80")
    put("decode_block", "known_aaaa", struct.pack("<H", 4) + b"\xf6\xc6\x00\x00")
    put("decode_block", "short_E6", struct.pack("<H", 1) + b"\xe6")
    put("decode_block", "empty_3", struct.pack("<H", 3))

    with tempfile.TemporaryDirectory() as work:
        for name, (text, args) in container_texts(sample).items():
            path = os.path.join(work, "SEED.TXT")
            with open(path, "wb") as f:
                f.write(text)
            subprocess.run([tomepk, "SEED.TXT"] + args, cwd=work, check=True, stdout=subprocess.DEVNULL)
            hlz = open(os.path.join(work, "SEED.HLZ"), "rb").read()
            put("expand_container", name, hlz)
            for i, (expected, block) in enumerate(blocks_of(hlz)):
                if i < 2:
                    put("decode_block", "%s_%d" % (name, i), struct.pack("<H", expected) + block)


if __name__ == "__main__":
    main()
