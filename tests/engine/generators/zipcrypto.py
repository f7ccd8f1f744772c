#!/usr/bin/env python3
"""Writes two zips whose entries are stored and encrypted with the traditional
PKWARE cipher under the password "right", byte for byte the same on every run
(fixed header bytes and times), and checks the wrong passwords the tests use:

  empty-first.zip        empty.txt (0 bytes), then data.txt
      WRONG_ON_EMPTY passes the one-byte header check of empty.txt (the only
      check an empty entry has) and fails data.txt's.
  proven-then-fails.zip  one.txt (1 byte), then two.txt
      PROVEN_ON_FIRST decrypts one.txt whole, header check and CRC included,
      and fails two.txt's header check.

usage: zipcrypto.py FOLDER       write both into FOLDER
       zipcrypto.py --find       search for such passwords (how these were found)

A reader checks the header's last byte against the high byte of the entry's
CRC or of its DOS time; the conditions below hold against either.
"""
import struct
import sys
import zlib
from pathlib import Path

PASSWORD = b"right"
WRONG_ON_EMPTY = b"wrong-162"
PROVEN_ON_FIRST = b"near-2818"

DOS_TIME = (10 << 11) | (20 << 5) | (30 // 2)  # 10:20:30
DOS_DATE = ((2021 - 1980) << 9) | (6 << 5) | 1  # 2021-06-01

ARCHIVES = {
    "empty-first.zip": [("empty.txt", b""), ("data.txt", b"the data after an empty entry\n" * 4)],
    "proven-then-fails.zip": [("one.txt", b"1"), ("two.txt", b"the second entry's data\n" * 4)],
}

CRC_TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    CRC_TABLE.append(c)


class Keys:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self.update(byte)

    def update(self, byte):
        k0, k1, k2 = self.k
        k0 = (k0 >> 8) ^ CRC_TABLE[(k0 ^ byte) & 0xFF]
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = (k2 >> 8) ^ CRC_TABLE[(k2 ^ (k1 >> 24)) & 0xFF]
        self.k = [k0, k1, k2]

    def stream_byte(self):
        t = (self.k[2] | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF

    def encrypt(self, plain):
        out = bytearray()
        for p in plain:
            out.append(p ^ self.stream_byte())
            self.update(p)
        return bytes(out)

    def decrypt(self, cipher):
        out = bytearray()
        for c in cipher:
            p = c ^ self.stream_byte()
            self.update(p)
            out.append(p)
        return bytes(out)


def header(index, crc):
    # Eleven bytes that a writer would draw at random, fixed here, then the check byte.
    return bytes((index * 37 + i * 11 + 5) & 0xFF for i in range(11)) + bytes([crc >> 24])


def entries(name):
    result = []
    for index, (entry, data) in enumerate(ARCHIVES[name]):
        crc = zlib.crc32(data) & 0xFFFFFFFF
        sealed = Keys(PASSWORD).encrypt(header(index, crc) + data)
        result.append((entry.encode(), data, crc, sealed))
    return result


def archive_bytes(name):
    local = bytearray()
    central = bytearray()
    for entry, data, crc, sealed in entries(name):
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 1, 0, DOS_TIME, DOS_DATE, crc,
                             len(sealed), len(data), len(entry), 0) + entry + sealed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 1, 0, DOS_TIME,
                               DOS_DATE, crc, len(sealed), len(data), len(entry), 0, 0, 0, 0,
                               0, offset) + entry
    count = len(ARCHIVES[name])
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    return bytes(local + central + end)


def header_passes(password, sealed, crc):
    check = Keys(password).decrypt(sealed[:12])[11]
    return check in (crc >> 24, DOS_TIME >> 8)


def opens_whole(password, sealed, data):
    return Keys(password).decrypt(sealed)[12:] == data


def wrong_on_empty_holds(password):
    (_, _, empty_crc, empty), (_, _, data_crc, data) = entries("empty-first.zip")
    return header_passes(password, empty, empty_crc) and not header_passes(password, data, data_crc)


def proven_on_first_holds(password):
    (_, one_data, one_crc, one), (_, _, two_crc, two) = entries("proven-then-fails.zip")
    return (header_passes(password, one, one_crc) and opens_whole(password, one, one_data)
            and not header_passes(password, two, two_crc))


def find():
    wrong = next(b"wrong-%d" % i for i in range(1 << 20) if wrong_on_empty_holds(b"wrong-%d" % i))
    near = next(b"near-%d" % i for i in range(1 << 24) if proven_on_first_holds(b"near-%d" % i))
    print(wrong.decode(), near.decode())


def main():
    if sys.argv[1:] == ["--find"]:
        find()
        return 0
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    assert wrong_on_empty_holds(WRONG_ON_EMPTY) and not wrong_on_empty_holds(PASSWORD)
    assert proven_on_first_holds(PROVEN_ON_FIRST)
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name in ARCHIVES:
        (folder / name).write_bytes(archive_bytes(name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
