#!/usr/bin/env python3
"""Writes a RAR5 archive of one stored file whose Unix attributes carry no
file type (mode 0644 alone): a header no reader can give a type, which is
damage. usage: rar5_untyped.py OUT.rar"""
import struct
import sys
import zlib


def vint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def header(fields):
    body = vint(len(fields)) + fields
    return struct.pack("<I", zlib.crc32(body)) + body


def write(path):
    data = b"no type\n"
    name = b"untyped.txt"
    main = header(vint(1) + vint(0) + vint(0))
    # type 2 (file), flags: data area; file flags: time and CRC present;
    # stored (method 0); host OS Unix (1).
    file = header(vint(2) + vint(0x2) + vint(len(data)) + vint(0x6) + vint(len(data)) +
                  vint(0o644) + struct.pack("<II", 1700000000, zlib.crc32(data)) + vint(0) +
                  vint(1) + vint(len(name)) + name) + data
    end = header(vint(5) + vint(0) + vint(0))
    with open(path, "wb") as out:
        out.write(b"Rar!\x1a\x07\x01\x00" + main + file + end)


if __name__ == "__main__":
    write(sys.argv[1])
