#!/usr/bin/env python3
"""Writes a small multi-volume RAR 4 set with stored (uncompressed) files.

usage: rar_volumes.py FOLDER STYLE [--no-end-flags]
STYLE: part1 (x.part1.rar ...), part01 (x.part01.rar ...), old (x.rar, x.r00, ...)
Three volumes: a.txt whole in the first, big.bin split over all three,
c.txt whole in the last. The contents are printed as name=sha256 lines.
"""
import hashlib
import struct
import sys
import zlib
from pathlib import Path

MARK = b"Rar!\x1a\x07\x00"


def block(kind, flags, body):
    head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head


def main_header(first, new_numbering):
    flags = 0x0001 | (0x0010 if new_numbering else 0) | (0x0100 if first else 0)
    return block(0x73, flags, b"\0" * 6)


def file_header(name, part, whole_size, crc, split_before, split_after):
    flags = 0x8000 | (0x0001 if split_before else 0) | (0x0002 if split_after else 0)
    raw = name.encode()
    body = struct.pack("<IIBIIBBHI", len(part), whole_size, 2, crc, 0x5A210000, 29, 0x30,
                       len(raw), 0x20) + raw
    return block(0x74, flags, body) + part


def end_block(more):
    return block(0x7B, 0x0001 if more else 0, b"")


def files():
    a = b"first volume only\n"
    big = bytes((i * 7 + i // 251) & 0xFF for i in range(3000))
    c = b"last volume only\n"
    return a, big, c


def write(folder, style):
    a, big, c = files()
    pieces = [big[:1000], big[1000:2000], big[2000:]]
    big_crc = zlib.crc32(big)
    names = {
        "part1": ["set.part1.rar", "set.part2.rar", "set.part3.rar"],
        "part01": ["set.part01.rar", "set.part02.rar", "set.part03.rar"],
        "old": ["set.rar", "set.r00", "set.r01"],
    }[style]
    for i, name in enumerate(names):
        last = i == len(names) - 1
        # Only the last piece of a split file carries the whole file's CRC.
        crc = big_crc if last else zlib.crc32(pieces[i])
        data = MARK + main_header(i == 0, style != "old")
        if i == 0:
            data += file_header("a.txt", a, len(a), zlib.crc32(a), False, False)
        data += file_header("big.bin", pieces[i], len(big), crc, i > 0, not last)
        if last:
            data += file_header("c.txt", c, len(c), zlib.crc32(c), False, False)
        data += end_block(not last)
        (Path(folder) / name).write_bytes(data)
    for name, content in (("a.txt", a), ("big.bin", big), ("c.txt", c)):
        print(f"{name}={hashlib.sha256(content).hexdigest()}")


if __name__ == "__main__":
    write(sys.argv[1], sys.argv[2])
