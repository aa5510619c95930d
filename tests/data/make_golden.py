#!/usr/bin/env python3
# Writes the synthetic golden help texts (texts/) and the damaged compressed
# help files (damaged/, derived from the committed damaged/base.HLZ by named
# edits). Deterministic: run from anywhere, the same bytes come out every time.
# texts/MANUAL.TXT and damaged/base.HLZ are not written here (see README.md).
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TEXTS = os.path.join(HERE, "texts")
DAMAGED = os.path.join(HERE, "damaged")

CR, LF, FF, EOF_MARK = b"\r", b"\n", b"\x0c", b"\x1a"
CRLF = CR + LF
MAX_LINE = 254  # the line reader's maximum
RECORD = 27  # bytes of one index record


# --- a model of the line reader, used to hit the block edges exactly --------

def read_lines(text):
    """The lines that TOMEPK's line reader delivers from text."""
    lines, i, n = [], 0, len(text)
    while True:
        line, at_end = bytearray(), False
        while len(line) < MAX_LINE:
            if i == n or (text[i:i + 1] == CR and i + 1 == n):
                i, at_end = n, True
                break
            c = text[i:i + 1]
            i += 1
            if c == CR:
                if text[i:i + 1] == LF:
                    i += 1
                break
            line += c
        if at_end:
            if line and line[-1] == 26:
                line.pop()
            if not line:
                return lines
        lines.append(bytes(line))


def indexed_size(text):
    """Size of the indexed help file: one record per heading plus the format
    record, then every line with one carriage return."""
    lines = read_lines(text)
    headings = sum(1 for line in lines if line[:1] == FF)
    return RECORD * (headings + 1) + sum(len(line) + 1 for line in lines)


# --- deterministic filler text ----------------------------------------------

WORDS = (b"the help file chapter index block of and text line a compressed "
         b"window match to reader heading name topic see also press key for "
         b"more screen page").split()


class Lcg:
    """A fixed 32-bit linear congruential generator, so the texts do not
    depend on the library's random module."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self, n):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return (self.state >> 8) % n


def words_line(rng, length):
    """A line of exactly length characters made of words and blanks."""
    out = bytearray()
    while len(out) < length:
        if out:
            out += b" "
        out += WORDS[rng.next(len(WORDS))]
    return bytes(out[:length]).rstrip(b" ").ljust(length, b".")


def prose(rng, count, low=20, high=72, end=CRLF):
    return b"".join(words_line(rng, low + rng.next(high - low)) + end for _ in range(count))


def fill_to_indexed(head, target, seed):
    """head, then lines of prose and one last line chosen so that the indexed
    help file is exactly target bytes long. head must not end inside a line."""
    rng = Lcg(seed)
    text = head
    while indexed_size(text) + 80 < target:
        text += words_line(rng, 30 + rng.next(40)) + CRLF
    rest = target - indexed_size(text) - 1  # the last line's carriage return
    assert 1 <= rest < MAX_LINE - 1, rest
    text += words_line(rng, rest) + CRLF
    assert indexed_size(text) == target, (indexed_size(text), target)
    return text


def x(n, c=b"x"):
    return c * n


# --- the texts ---------------------------------------------------------------

def texts():
    t = {}
    t["empty.txt"] = b""
    t["no_heading.txt"] = prose(Lcg(1), 30)
    t["heading_first.txt"] = (FF + b"First chapter at the very first line" + CRLF + prose(Lcg(2), 6)
                              + FF + b"Second" + CRLF + prose(Lcg(3), 4))
    t["heading_names.txt"] = b"".join([
        b"Preamble before the first heading" + CRLF,
        FF + b"Intro more words after the name" + CRLF, b"body" + CRLF,
        FF + x(20, b"A") + CRLF, b"exactly 20" + CRLF,
        FF + x(21, b"B") + CRLF, b"21: cut to 20" + CRLF,
        FF + x(25, b"C") + b" and a blank later" + CRLF, b"25 then a blank" + CRLF,
        FF + b"short" + CRLF, b"shorter name over longer ones: their tail stays" + CRLF,
        FF + b"Tab\tin the name up to the blank" + CRLF, b"tab" + CRLF,
        FF + b"\ttab first" + CRLF,
        FF + CRLF, b"form feed alone: empty name" + CRLF,
        FF + b" blank after the form feed" + CRLF,
        FF + b"Twice" + CRLF,  # two headings in a row
        FF + b"InARow" + CRLF, b"body" + CRLF,
        b" " + FF + b"not a heading: the form feed is not first" + CRLF,
        b"a form feed " + FF + b" inside a line" + CRLF,
        FF + FF + b"double" + CRLF,
        FF + bytes(range(0xE0, 0xF4)) + CRLF, b"high bytes in the name" + CRLF,
        FF + x(60, b"N") + b"-a-name-far-longer-than-twenty" + CRLF, b"last" + CRLF,
    ])
    t["lines_253_254_255.txt"] = b"".join([
        b"before" + CRLF,
        x(253, b"a") + CRLF, b"after 253" + CRLF,
        x(254, b"b") + CRLF, b"after 254" + CRLF,
        x(255, b"c") + CRLF, b"after 255" + CRLF,
        x(253, b"d") + CR, x(254, b"e") + CR, x(255, b"f") + CR, b"CR alone" + CR,
    ])
    t["lines_508_509.txt"] = b"".join([
        x(508, b"g") + CRLF, b"after 508" + CRLF,
        x(509, b"h") + CRLF, b"after 509" + CRLF,
        x(762, b"i") + CRLF, b"after 762" + CRLF,
        x(507, b"j") + CRLF, b"after 507" + CRLF,
    ])
    # What follows a line of exactly 254 characters: its line end is read as
    # an empty line, unless the text goes on without one.
    t["line_254_then_text.txt"] = b"".join([
        x(254, b"k") + CRLF + b"CR LF after 254" + CRLF,
        x(254, b"l") + CR + b"CR after 254" + CRLF,
        x(254, b"m") + LF + b"LF after 254: an ordinary character" + CRLF,
        x(254, b"n") + FF + b"Piece second piece is a heading" + CRLF,
        x(254, b"o") + b"more text on the same line" + CRLF,
        x(254, b"p") + CRLF + CRLF + b"254 and an empty line" + CRLF,
        b"end" + CRLF,
    ])
    t["line_254_at_end.txt"] = b"first" + CRLF + x(254, b"q")
    t["line_508_at_end.txt"] = b"first" + CRLF + x(508, b"r") + CRLF
    t["empty_last_line.txt"] = prose(Lcg(4), 5) + CRLF
    t["empty_last_line_cr.txt"] = prose(Lcg(5), 5) + CR
    t["no_line_end_at_end.txt"] = prose(Lcg(6), 5) + b"the last line has no line end"
    t["ctrlz_after_line_end.txt"] = prose(Lcg(7), 5) + EOF_MARK
    t["ctrlz_ends_line.txt"] = prose(Lcg(8), 5) + b"last line" + EOF_MARK
    t["ctrlz_twice.txt"] = prose(Lcg(9), 5) + b"last line" + EOF_MARK + EOF_MARK
    t["ctrlz_then_cr.txt"] = prose(Lcg(10), 5) + b"last line" + EOF_MARK + CR
    t["ctrlz_inside.txt"] = (b"a " + EOF_MARK + b" inside a line" + CRLF + EOF_MARK + CRLF
                             + b"the last line ends with one" + EOF_MARK + CRLF)
    t["ctrlz_only.txt"] = EOF_MARK
    t["cr_only.txt"] = b"".join([
        b"preamble" + CR, CR,
        FF + b"One first chapter" + CR, prose(Lcg(11), 4, end=CR), CR, CR,
        FF + b"Two" + CR, prose(Lcg(12), 4, end=CR),
    ])
    t["lf_only.txt"] = b"".join([
        b"preamble" + LF,
        FF + b"One lines ended by line feed alone" + LF, prose(Lcg(13), 12, end=LF),
        FF + b"Two" + LF, prose(Lcg(14), 8, end=LF),
    ])
    t["all_bytes.txt"] = b"".join(bytes(range(row, row + 16)) + CRLF for row in range(0, 256, 16))
    t["chapters_300.txt"] = b"".join(
        FF + b"C%d" % k + b" title" + CRLF + prose(Lcg(100 + k), k % 3, 8, 24)
        for k in range(1, 301))
    # More than 2427 records: the index no longer fits a 16-bit size.
    t["chapters_2500.txt"] = b"".join(FF + b"%d" % k + CR for k in range(1, 2501)) + b"end" + CRLF
    # Indexed help files at and around the block edges: 6144 is a multiple of
    # 1024, 2048, 3072 and 6144; 12000 is two blocks of the default size.
    head = FF + b"Edge chapter" + CRLF
    for target in (6143, 6144, 6145, 6001, 12000):
        t["indexed_%d.txt" % target] = fill_to_indexed(head, target, target)
    # The good file that damaged/base.HLZ is made from (three blocks at /1).
    t["damage_base.txt"] = (b"Damage base" + CRLF + FF + b"One" + CRLF + prose(Lcg(21), 20)
                            + FF + b"Two" + CRLF + prose(Lcg(22), 20)
                            + FF + b"Three" + CRLF + prose(Lcg(23), 10))
    return t


# --- the damaged compressed help files ---------------------------------------

MAGIC, HEADER, ENTRY, LENGTH = 10, 6, 4, 2


def parse(hlz):
    block_size, block_count, last = struct.unpack_from("<HHH", hlz, MAGIC)
    at = MAGIC + HEADER + ENTRY * block_count
    blocks = []  # (offset of the length word, compressed length)
    for _ in range(block_count):
        (length,) = struct.unpack_from("<H", hlz, at)
        blocks.append((at, length))
        at += LENGTH + length
    assert at == len(hlz)
    return (block_size, block_count, last), blocks


def damaged(base):
    (size, count, last), blocks = parse(base)
    assert count == 3 and last < size, (size, count, last)

    def header(s, c, ls):
        return base[:MAGIC] + struct.pack("<HHH", s, c, ls) + base[MAGIC + HEADER:]

    def length_word(block, value):
        at = blocks[block][0]
        return base[:at] + struct.pack("<H", value) + base[at + LENGTH:]

    def data_of(block):
        at, length = blocks[block]
        return at + LENGTH, at + LENGTH + length

    d = {}
    d["empty.HLZ"] = b""
    d["magic_only.HLZ"] = base[:MAGIC]
    d["cut_in_header.HLZ"] = base[:MAGIC + 3]
    d["cut_in_table.HLZ"] = base[:MAGIC + HEADER + 6]
    d["cut_in_length_word.HLZ"] = base[:blocks[1][0] + 1]
    begin, end = data_of(1)
    d["cut_in_block.HLZ"] = base[:(begin + end) // 2]
    d["cut_before_last_byte.HLZ"] = base[:-1]
    d["block_size_0.HLZ"] = header(0, count, last)
    d["last_block_size_0.HLZ"] = header(size, count, 0)
    d["last_block_size_over.HLZ"] = header(size, count, size + 1)
    d["last_block_size_grown.HLZ"] = header(size, count, last + 100)  # the last block decodes short
    d["last_block_size_shrunk.HLZ"] = header(size, count, last - 100)  # its end is left unread
    d["block_size_grown.HLZ"] = header(size * 2, count, last)  # the first block decodes short
    d["block_count_0.HLZ"] = header(size, 0, last)
    d["block_count_over.HLZ"] = header(size, count + 1, last)
    # One bit of the second block's length word flipped: 434 becomes 178
    # (the block loses its end), or 498 (it takes the next block's first
    # bytes, and the next length word is read from inside that block).
    shorter, longer = blocks[1][1] ^ 0x0100, blocks[1][1] ^ 0x0040
    assert shorter < blocks[1][1] < longer < blocks[1][1] + blocks[2][1]
    d["length_word_flipped.HLZ"] = length_word(1, shorter)
    d["length_word_flipped_longer.HLZ"] = length_word(1, longer)
    d["length_word_one_short.HLZ"] = length_word(1, blocks[1][1] - 1)
    d["length_word_0.HLZ"] = length_word(0, 0)
    begin, end = data_of(1)
    d["inverted_block.HLZ"] = base[:begin] + bytes(b ^ 0xFF for b in base[begin:end]) + base[end:]
    # Not damage: the reader does not look at these.
    d["other_magic.HLZ"] = b"X" * MAGIC + base[MAGIC:]
    table = MAGIC + HEADER
    d["zero_table.HLZ"] = base[:table] + bytes(ENTRY * count) + base[table + ENTRY * count:]
    d["trailing_bytes.HLZ"] = base + bytes(range(200))
    return d


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(TEXTS, exist_ok=True)
    for name, data in texts().items():
        write(TEXTS, name, data)
    base_path = os.path.join(DAMAGED, "base.HLZ")
    if not os.path.exists(base_path):
        sys.exit("damaged/base.HLZ is missing: make it with TOMEPK from texts/damage_base.txt /1")
    with open(base_path, "rb") as f:
        base = f.read()
    for name, data in damaged(base).items():
        write(DAMAGED, name, data)


if __name__ == "__main__":
    main()
