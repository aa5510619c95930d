#!/usr/bin/env python3
# Writes the hostile files of tests/data/checksum/ from the committed files
# there: base.HLZ (tome pack -b 1 --checksum texts/damage_base.txt), other.HLZ
# (the same text with its first "a" made a "b", packed the same way) and
# small.HLZ (a one-chapter text, packed with --checksum). Each is one named
# edit of the trailer or of the container; expected.txt pins what tome test
# says of each. Deterministic: running it again changes nothing.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "checksum")

TRAILER_FIXED = 40  # headerSum, textSum, then version, count, size, own sum, magic
MAGIC = b"TOMESUM1"


def read(name):
    with open(os.path.join(FOLDER, name), "rb") as f:
        return bytearray(f.read())


def container_end(data):
    count = struct.unpack_from("<H", data, 12)[0]
    last = struct.unpack_from("<I", data, 16 + 4 * (count - 1))[0]
    return last + 2 + struct.unpack_from("<H", data, last)[0]


def block_start(data, block):
    return struct.unpack_from("<I", data, 16 + 4 * block)[0] + 2


def flipped(data, offset, mask=1):
    out = bytearray(data)
    out[offset] ^= mask
    return out


def main():
    base = read("base.HLZ")
    other = read("other.HLZ")
    small = read("small.HLZ")
    end = container_end(base)
    tail = len(base) - (TRAILER_FIXED - 16)  # version, count, size, own sum, magic
    assert base[-8:] == MAGIC and len(base) - end == TRAILER_FIXED + 8 * 3
    plain = base[:end]

    files = {}
    # The trailer lies about itself.
    files["trailer_size_lies.HLZ"] = base[:tail + 4] + struct.pack("<I", len(base) - end + 8) + base[tail + 8:]
    files["trailer_count_lies.HLZ"] = base[:tail + 2] + struct.pack("<H", 2) + base[tail + 4:]
    files["trailer_sum_flipped.HLZ"] = flipped(base, end + 16 + 8)   # block 1's sum
    files["trailer_own_sum_flipped.HLZ"] = flipped(base, tail + 8 + 3)
    files["trailer_magic_flipped.HLZ"] = flipped(base, len(base) - 1)
    files["trailer_cut_short.HLZ"] = plain + base[-30:]
    files["trailer_cut_at_end.HLZ"] = base[:-1]
    # A trailer that is not this file's.
    files["trailer_of_other_text.HLZ"] = plain + other[container_end(other):]
    files["trailer_of_fewer_blocks.HLZ"] = plain + small[container_end(small):]
    files["trailer_twice.HLZ"] = base + base[end:]
    # The magic in the last block's own bytes, and nothing after it: no trailer.
    last = struct.unpack_from("<I", base, 16 + 4 * 2)[0]
    length = struct.unpack_from("<H", base, last)[0]
    forged = bytearray(plain) + MAGIC
    struct.pack_into("<H", forged, last, length + len(MAGIC))
    files["magic_in_last_block.HLZ"] = forged
    # The container changed, the trailer sound: the sums find it.
    files["block_flipped.HLZ"] = flipped(base, block_start(base, 1) + 5, 0x10)
    two = flipped(base, block_start(base, 1) + 5, 0x10)
    files["two_blocks_flipped.HLZ"] = flipped(two, block_start(base, 2) + 7, 0x02)
    files["last_block_size_flipped.HLZ"] = flipped(base, 14, 0x01)
    files["cut_in_last_block.HLZ"] = base[:end - 10]

    for name, data in sorted(files.items()):
        with open(os.path.join(FOLDER, name), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    main()
