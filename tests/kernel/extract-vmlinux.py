#!/usr/bin/env python3
"""Pulls the uncompressed ELF kernel out of a bzImage whose payload is XZ.

QEMU starts an ELF kernel through its PVH entry note directly; booting the
bzImage instead spends most of its time under TCG decompressing itself.
"""
import lzma
import sys

XZ_MAGIC = b"\xfd7zXZ\x00"


def extract(image: bytes) -> bytes:
    start = image.find(XZ_MAGIC)
    while start >= 0:
        try:
            out = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(image[start:])
            if out.startswith(b"\x7fELF"):
                return out
        except lzma.LZMAError:
            pass
        start = image.find(XZ_MAGIC, start + 1)
    raise SystemExit("extract-vmlinux: no XZ-compressed ELF kernel in the image")


def main() -> None:
    if len(sys.argv) != 3:
        raise SystemExit("usage: extract-vmlinux.py BZIMAGE OUTPUT")
    with open(sys.argv[1], "rb") as f:
        data = extract(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
