#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora from a few ELF executables.

    make_seeds.py --out DIR --objcopy OBJCOPY [--zstd ZSTD] ELF...

DIR/<fuzzer>/ receives, for each executable: the file itself and its copies
with zlib- and zstd-compressed debugging sections (elf, dwarf); its
.debug_line (line_table); its .eh_frame, .debug_frame, and .eh_frame_hdr
followed by .eh_frame at their distance in memory (cfi); the compressed
sections' payloads without their Elf64_Chdr, and streams made here with
Python's zlib module and the zstd tool (zlib, zstd). Decompressed sizes stay
within the fuzzers' 1 MiB output buffers.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

MAX_OUTPUT = 1 << 20
CHDR_SIZE = 24
SHF_COMPRESSED = 0x800


def sections(path):
    """(name, type, flags, address, offset, size) of each section."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        return []
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = []
    for i in range(shnum):
        name, type_, flags, addr, offset, size = struct.unpack_from(
            "<IIQQQQ", data, shoff + i * shentsize)
        headers.append((name, type_, flags, addr, offset, size))
    names_offset = headers[shstrndx][4]
    result = []
    for name, type_, flags, addr, offset, size in headers:
        end = data.index(b"\0", names_offset + name)
        result.append((data[names_offset + name:end].decode(), type_, flags, addr, offset, size))
    return result


def section_bytes(path, name):
    with open(path, "rb") as f:
        data = f.read()
    for sname, type_, _flags, _addr, offset, size in sections(path):
        if sname == name and type_ != 8:  # not SHT_NOBITS
            return data[offset:offset + size]
    return None


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def zstd_streams(zstd, raw, name, out_dir, scratch):
    if not zstd:
        return
    source = os.path.join(scratch, name + ".raw")
    with open(source, "wb") as f:
        f.write(raw)
    for options in (["-1"], ["-19"], ["-3", "--no-check"], ["--fast=5"]):
        target = os.path.join(scratch, name + ".zst")
        subprocess.run([zstd, "-q", "-f", *options, source, "-o", target], check=True)
        with open(target, "rb") as f:
            write(out_dir, name + "".join(options).replace("-", "_") + ".zst", f.read())


def zlib_streams(raw, name, out_dir):
    for level in (0, 1, 6, 9):
        write(out_dir, "%s_level%d.zlib" % (name, level), zlib.compress(raw, level))
    for strategy, label in ((zlib.Z_FIXED, "fixed"), (zlib.Z_HUFFMAN_ONLY, "huffman"),
                            (zlib.Z_RLE, "rle")):
        c = zlib.compressobj(6, zlib.DEFLATED, 15, 9, strategy)
        write(out_dir, "%s_%s.zlib" % (name, label), c.compress(raw) + c.flush())
    # Several blocks: a full flush ends a block (and aligns to a byte).
    c = zlib.compressobj(6)
    chunks = [c.compress(raw[i:i + 997]) + c.flush(zlib.Z_FULL_FLUSH)
              for i in range(0, min(len(raw), 8000), 997)]
    write(out_dir, "%s_blocks.zlib" % name, b"".join(chunks) + c.flush())
    # A preset dictionary, which the decoder does not take.
    c = zlib.compressobj(6, zdict=raw[:64] or b"dictionary")
    write(out_dir, "%s_dictionary.zlib" % name, c.compress(raw) + c.flush())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--zstd", default="")
    parser.add_argument("elves", nargs="+")
    args = parser.parse_args()

    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    dirs = {k: os.path.join(args.out, k)
            for k in ("elf", "dwarf", "line_table", "cfi", "zlib", "zstd")}
    for d in dirs.values():
        os.makedirs(d)

    with tempfile.TemporaryDirectory() as scratch:
        for path in args.elves:
            stem = os.path.basename(path)
            with open(path, "rb") as f:
                original = f.read()
            variants = {stem: path}
            for kind in ("zlib", "zstd"):
                target = os.path.join(scratch, "%s.%s" % (stem, kind))
                done = subprocess.run(
                    [args.objcopy, "--compress-debug-sections=" + kind, path, target],
                    stderr=subprocess.DEVNULL)
                if done.returncode == 0:
                    variants["%s_%s" % (stem, kind)] = target
            for name, variant in variants.items():
                with open(variant, "rb") as f:
                    data = f.read()
                write(dirs["elf"], name, data)
                write(dirs["dwarf"], name, data)

            # Sections dumped by objcopy, as the tools see them.
            present = {s[0] for s in sections(path)}
            for section, target_dir in ((".debug_line", "line_table"), (".eh_frame", "cfi"),
                                        (".debug_frame", "cfi")):
                if section not in present:
                    continue
                dump = os.path.join(scratch, stem + section)
                subprocess.run([args.objcopy, "--dump-section", "%s=%s" % (section, dump),
                                path, os.path.join(scratch, "discard")], check=True)
                with open(dump, "rb") as f:
                    write(dirs[target_dir], stem + section, f.read())

            # .eh_frame_hdr and .eh_frame as they lie in memory: the header's
            # pc-relative and data-relative pointers lead into the frames.
            info = {s[0]: s for s in sections(path)}
            if ".eh_frame_hdr" in info and ".eh_frame" in info:
                hdr, frames = info[".eh_frame_hdr"], info[".eh_frame"]
                gap = frames[3] - hdr[3]
                if 0 <= gap - hdr[5] < 1 << 16:
                    composite = (original[hdr[4]:hdr[4] + hdr[5]] + bytes(gap - hdr[5]) +
                                 original[frames[4]:frames[4] + frames[5]])
                    write(dirs["cfi"], stem + ".eh_frame_hdr+eh_frame", composite)

            # The compressed sections' payloads.
            for kind in ("zlib", "zstd"):
                variant = variants.get("%s_%s" % (stem, kind))
                if not variant:
                    continue
                with open(variant, "rb") as f:
                    data = f.read()
                for sname, _type, flags, _addr, offset, size in sections(variant):
                    if not flags & SHF_COMPRESSED or size <= CHDR_SIZE:
                        continue
                    ch_type, _reserved, ch_size = struct.unpack_from("<IIQ", data, offset)
                    if ch_size > MAX_OUTPUT:
                        continue
                    write(dirs[kind], "%s%s" % (stem, sname),
                          data[offset + CHDR_SIZE:offset + size])

            # Streams of raw sections and of small inputs made here.
            for section in (".debug_line", ".debug_abbrev", ".eh_frame", ".debug_str"):
                raw = section_bytes(path, section)
                if raw is None:
                    continue
                raw = raw[:MAX_OUTPUT]
                name = stem + section.replace(".", "_")
                zlib_streams(raw, name, dirs["zlib"])
                zstd_streams(args.zstd, raw, name, dirs["zstd"], scratch)

        # DWARF expressions, which the call-frame fuzzer also evaluates whole:
        # a PLT entry's CFA, reads of saved words, a counted loop, and
        # arithmetic and stack operations.
        expressions = {
            "plt": "77 08 80 00 3f 1a 3b 2a 33 24 22",
            "deref": "77 10 06 77 00 94 04 22",
            "loop": "08 05 12 31 1c 12 28 f9 ff",
            "arithmetic": "08 07 08 03 1b 08 02 1e 1f 19 08 04 1d 11 7f 16 14 15 01 17 2e",
        }
        for name, text in expressions.items():
            write(dirs["cfi"], "expression_" + name, bytes.fromhex(text))

        small = {
            "empty": b"",
            "byte": b"x",
            "run": b"a" * 5000,
            "text": b"The quick brown fox jumps over the lazy dog. " * 40,
            "mixed": bytes(range(256)) * 8 + b"abc" * 300,
        }
        for name, raw in small.items():
            zlib_streams(raw, name, dirs["zlib"])
            zstd_streams(args.zstd, raw, name, dirs["zstd"], scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
