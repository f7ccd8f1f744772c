#!/usr/bin/env bash
# Remakes the seed corpus under fuzz/corpus with peer tools, the nvx tool and
# the test generators. Small inputs: fuzzing mutates them, it does not need size.
# usage: fuzz/make_corpus.sh [NVX]   (NVX defaults to build/cli/nvx)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
nvx="${1:-$root/build/cli/nvx}"
corpus="$root/fuzz/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/dir/sub"
printf 'hello, world\n' > "$work/src/hello.txt"
seq 1 200 > "$work/src/dir/numbers.txt"
printf 'x' > "$work/src/dir/sub/one.txt"

rm -rf "$corpus"
mkdir -p "$corpus"/{extract_zip,extract_libarchive,extract_sevenzip,saved_passwords,library_index,command_line}

z="$corpus/extract_zip"
(cd "$work/src" && zip -q -r "$z/plain.zip" . && zip -q -r -P fuzz "$z/zipcrypto.zip" hello.txt)
(cd "$work/src" && 7z a -bd -bso0 -tzip -mem=AES256 -pfuzz "$z/aes.zip" hello.txt dir)
(cd "$work/src" && 7z a -bd -bso0 -tzip -mm=PPMd "$z/ppmd.zip" dir)
(cd "$work/src" && 7z a -bd -bso0 -tzip -mm=LZMA "$z/lzma.zip" hello.txt)
printf 'fuzz\n' | "$nvx" pack --password-stdin --quiet "$z/container.nvx" "$work/src/hello.txt" "$work/src/dir"
python3 - "$z/folders.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    info = zipfile.ZipInfo("Docs"); info.external_attr = 0x10; info.create_system = 0
    z.writestr(info, b"")
    z.writestr("Docs/a.txt", b"a")
    z.writestr("../evil.txt", b"evil")
PY
python3 - "$z" <<'PY'
import struct, sys, zipfile
# A Windows folder entry, extended and NTFS timestamps, and a zip cut short
# in its third entry (no central directory).
with zipfile.ZipFile(sys.argv[1] + "/windows.zip", "w") as z:
    folder = zipfile.ZipInfo("d\\e\\"); folder.create_system = 0
    z.writestr(folder, b"")
    ut = zipfile.ZipInfo("d\\e\\ut.txt"); ut.create_system = 0
    ut.extra = struct.pack("<HHBi", 0x5455, 5, 1, 1622548800)
    z.writestr(ut, b"ut")
    nt = zipfile.ZipInfo("ntfs.txt"); ft = (1622548800 + 11644473600) * 10000000
    nt.extra = struct.pack("<HHIHHQQQ", 0x000a, 32, 0, 1, 24, ft, ft, ft)
    z.writestr(nt, b"nt")
with zipfile.ZipFile(sys.argv[1] + "/cut.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(4):
        z.writestr("f%d.txt" % i, ("line %d\n" % i) * 40)
data = open(sys.argv[1] + "/cut.zip", "rb").read()
open(sys.argv[1] + "/cut.zip", "wb").write(data[:len(data) * 6 // 10])
PY

a="$corpus/extract_libarchive"
(cd "$work/src" && tar -cf "$a/plain.tar" . && tar -czf "$a/t.tar.gz" hello.txt \
    && tar -cJf "$a/t.tar.xz" hello.txt && bsdtar -cjf "$a/t.tar.bz2" hello.txt \
    && bsdtar --zstd -cf "$a/t.tar.zst" hello.txt && bsdtar --format=cpio -cf "$a/t.cpio" hello.txt \
    && bsdtar --format=zip -cf "$a/t.zip" dir && 7z a -bd -bso0 "$a/t.7z" hello.txt)
gzip -c "$work/src/dir/numbers.txt" > "$a/numbers.gz"
gzip -c "$a/numbers.gz" > "$a/twice.gz"
bzip2 -c "$work/src/hello.txt" > "$a/hello.bz2"
xz -c "$work/src/hello.txt" > "$a/hello.xz"
zstd -q -c "$work/src/hello.txt" > "$a/hello.zst"
(cd "$work/src" && tar -cf - hello.txt) | xz -c | bzip2 -c | gzip -c > "$a/stack3.gz"
# Filters stack only behind a wrapper that is not itself a compressed stream.
(cd "$work/src" && tar -cf - hello.txt) | xz -c | gzip -c | python3 -c 'import binascii, sys
data, out = sys.stdin.buffer.read(), sys.stdout.buffer
out.write(b"begin 644 payload\n")
for i in range(0, len(data), 45):
    out.write(binascii.b2a_uu(data[i:i + 45], backtick=True))
out.write(b"`\nend\n")' > "$a/stack.uu"
python3 "$root/tests/engine/generators/gzip_runaway.py" "$a/runaway.gz" 6 1000000000000
python3 "$root/tests/engine/generators/rar_volumes.py" "$work" part1 > /dev/null
cp "$work/set.part1.rar" "$a/volume1.rar"
python3 "$root/tests/engine/generators/rar5_untyped.py" "$a/untyped.rar"
gzip -c -N "$work/src/hello.txt" > "$a/named.gz"
python3 - "$a/kinds.tar" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w") as t:
    for name, kind in (("a", tarfile.REGTYPE), ("hard", tarfile.LNKTYPE), ("fifo", tarfile.FIFOTYPE),
                       ("tty", tarfile.CHRTYPE), ("disk", tarfile.BLKTYPE)):
        info = tarfile.TarInfo(name); info.type = kind; info.linkname = "a" if kind == tarfile.LNKTYPE else ""
        info.size = 3 if kind == tarfile.REGTYPE else 0
        t.addfile(info, io.BytesIO(b"abc") if kind == tarfile.REGTYPE else None)
PY

s="$corpus/extract_sevenzip"
(cd "$work/src" && 7z a -bd -bso0 "$s/lzma2.7z" hello.txt dir && 7z a -bd -bso0 -mx0 "$s/copy.7z" hello.txt \
    && 7z a -bd -bso0 -pfuzz "$s/aes.7z" hello.txt && 7z a -bd -bso0 -pfuzz -mhe=on "$s/names.7z" dir \
    && 7z a -bd -bso0 -m0=PPMd "$s/ppmd.7z" dir)
head -c "$(( $(stat -c %s "$s/lzma2.7z") * 6 / 10 ))" "$s/lzma2.7z" > "$s/cut.7z"

p="$corpus/saved_passwords"
printf '\x003\nzip one\nsecret\nsecond\npa\\nss\n' > "$p/text"
printf '\x01raw, not compressed\n' > "$p/raw"
printf '\x007\n\xe5\xaf\x86\xe7\xa0\x81\nabc\n' > "$p/utf8"

l="$corpus/library_index"
cat > "$l/index.json" <<'JSON'
[{"id":"a1","type":0,"name":"photos.nvx","path":"/tmp/nvxfuzz-none/photos.nvx","sizeBytes":1024,"added":"2024-01-01T00:00:00Z","imported":false,"decrypted":false,"password":"pw","hash":"00"},
 {"id":"e1","type":1,"name":"photos","path":"/tmp/nvxfuzz-none/photos","archiveId":"a1","extractionPath":"/tmp/nvxfuzz-none/photos","extractionHash":""}]
JSON
printf '[]' > "$l/array.json"
printf '[{"id":1,"type":"x","sizeBytes":-1e300},null,[],"s"]' > "$l/odd.json"

c="$corpus/command_line"
printf '/usr/bin/nuvrel\n-x\n/tmp/a.zip' > "$c/extract"
printf '/usr/bin/nuvrel\n-xs\n/tmp/out\n/tmp/a.zip\n/tmp/b.7z' > "$c/batch"
printf '/usr/bin/nuvrel\n-pk\n.7z\n/tmp/out\n/tmp/file' > "$c/pack"
printf '/usr/bin/nuvrel\n/tmp/a.nvx' > "$c/one"
printf '/usr/bin/nuvrel' > "$c/none"
echo "corpus remade under $corpus"
