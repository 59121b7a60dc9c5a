#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

    python3 tests/fuzz/make_seeds.py

The seeds are committed; run this again only to change them. Archives come
from Python's zipfile, as in the unit tests.
"""
import io
import json
import os
import shutil
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def archive(entries):
    """entries: (name, data, create_system, external_attr, method)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, system, attr, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
            info.create_system = system
            info.external_attr = attr
    return buf.getvalue()


def u16(text):
    return text.encode("utf-16-le")


def version_block(key, value, text, children=()):
    b = bytearray(6) + u16(key) + b"\0\0"
    b += bytes(-len(b) % 4) + value
    for child in children:
        b += bytes(-len(b) % 4) + child
    b[0:6] = struct.pack("<HHH", len(b), len(value) // 2 if text else len(value), int(text))
    return bytes(b)


def pe_image(imports, original_filename):
    """An x64 image with an import table and a version resource, laid out as
    tests/pe_builder.h lays them out."""
    def string(key, value):
        return version_block(key, u16(value) + b"\0\0", True)
    table = version_block("041204b0", b"", True, [string("OriginalFilename", original_filename),
                                                  string("ProductName", "ZELKORA")])
    fixed = struct.pack("<II", 0xFEEF04BD, 0x10000) + bytes(44)
    info = version_block("VS_VERSION_INFO", fixed, False,
                         [version_block("StringFileInfo", b"", True, [table])])
    rsrc = bytearray(0x58)
    for at, ident, offset in ((0, 16, 0x80000018), (0x18, 1, 0x80000030), (0x30, 0x412, 0x48)):
        struct.pack_into("<HII", rsrc, at + 14, 1, ident, offset)
    struct.pack_into("<II", rsrc, 0x48, 0x3058, len(info))
    rsrc += info
    idata = bytearray(20 * (len(imports) + 1))
    for i, name in enumerate(imports):
        struct.pack_into("<I", idata, i * 20 + 12, 0x2000 + len(idata))
        idata += name.encode() + b"\0"
    pad = lambda b: bytes(b) + bytes(-len(b) % 0x200)
    idata, rsrc = pad(idata), pad(rsrc)
    h = bytearray(0x200)
    h[0:2] = b"MZ"
    struct.pack_into("<I", h, 0x3C, 0x40)
    h[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HH", h, 0x44, 0x8664, 3)
    struct.pack_into("<HH", h, 0x54, 240, 0x22)
    opt = 0x58
    struct.pack_into("<H", h, opt, 0x20B)
    struct.pack_into("<II", h, opt + 56, 0x4000, 0x200)
    struct.pack_into("<IIIII", h, opt + 108, 16, 0, 0, 0x2000, 20 * (len(imports) + 1))
    struct.pack_into("<II", h, opt + 128, 0x3000, len(rsrc))
    sections = ((b".text", 0x1000, 0x200, 0x200), (b".idata", 0x2000, len(idata), 0x400),
                (b".rsrc", 0x3000, len(rsrc), 0x400 + len(idata)))
    for i, (name, va, size, offset) in enumerate(sections):
        struct.pack_into("<8sIIII", h, opt + 240 + i * 40, name, size, va, size, offset)
    return bytes(h) + b"\xc3" + bytes(0x1FF) + idata + rsrc


D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
UNIX_FILE, UNIX_EXE, UNIX_DIR = 0o100644 << 16, 0o100755 << 16, 0o040755 << 16

SEEDS = {
    "zip_unpack": {
        "launcher.zip": archive([
            ("jars/", b"", 3, UNIX_DIR | 0x10, S),
            ("prismlauncher.exe", b"MZ launcher\n" * 8, 3, UNIX_EXE, D),
            ("jars/NewLaunch.jar", b"jar\n" * 32, 3, UNIX_FILE, D),
            ("qt.conf", b"[Paths]\nPrefix=.\n", 3, UNIX_FILE, S),
        ]),
        "climbing.zip": archive([
            ("../outside.txt", b"out", 0, 0, S),
            ("sub/../inside.txt", b"in", 0, 0, S),
            ("a\\..\\..\\b.txt", b"b", 0, 0, S),
            ("./", b"", 0, 0x10, S),
            ("/abs.txt", b"abs", 0, 0, S),
        ]),
        "dos_dirs.zip": archive([
            ("empty", b"", 0, 0x10, S),
            ("ntfs", b"", 10, 0x10, S),
            ("vfat/x.txt", b"x", 14, 0x20, D),
            ("mac", b"", 19, UNIX_DIR, S),
        ]),
        "last.zip": archive([
            ("PrismLauncher.EXE", b"first", 3, UNIX_EXE, S),
            ("prismlauncher.exe.part", b"old part", 3, UNIX_FILE, S),
            ("prismlauncher.exe", b"second", 3, UNIX_EXE, D),
            ("prismlauncher.exe/", b"", 3, UNIX_DIR, S),
        ]),
        "folder_in_the_way.zip": archive([
            ("a/", b"", 3, UNIX_DIR, S),
            ("a", b"file over folder", 3, UNIX_FILE, S),
            ("b", b"file", 3, UNIX_FILE, S),
            ("b/c", b"under a file", 3, UNIX_FILE, S),
        ]),
        "empty.zip": archive([]),
    },
    "set_cfg": {
        "instance": b"[General]\r\nname=Old\r\nplayer=mine\r\n\r\n\0name=ZELKORA\0iconKey=brambleholt",
        "sections": b"[General]\na=1\n[Other]\na=2\nb=2\n\0a=x\0c=3\0a=y",
        "blank_lines": b"\n\n\n\0a=1",
        "lone_cr": b"a=1\rb=2\0b=3",
        "bom": b"\xef\xbb\xbfname=x\nname =y\nName=z\nnameX=w\0name=New\0name=",
        "empty_pairs": b"  \n\na=1",
    },
    "json_records": {
        "config": b"\0" + json.dumps({"serverAddress": "play.example:25565", "ModUrl": "https://x/m.jar",
                                      "manifestUrl": None, "LAUNCHERURL": ""}).encode(),
        "release": b"\1" + json.dumps({"tag_name": "9.4", "assets": [
            {"name": "PrismLauncher-Windows-MSVC-Portable-9.4.zip",
             "browser_download_url": "https://x/p.zip", "digest": "sha256:" + "0" * 64, "size": 3},
            {"Name": "other.zip", "BROWSER_DOWNLOAD_URL": None}]}).encode(),
        "versions": b"\2" + json.dumps([
            {"version_number": "0.141.6+1.21.11", "files": [
                {"url": "https://x/f.jar", "filename": "fabric-api-0.141.6+1.21.11.jar",
                 "primary": True, "hashes": {"sha1": "a" * 40, "sha512": "b" * 128}}]},
            {"version_number": "0.142.0", "files": None}]).encode(),
        "manifest": b"\3" + json.dumps({"url": "https://x/m.jar", "sha1": "A" * 40, "Url": "second"}).encode(),
        "wrong_type": b"\1" + json.dumps({"assets": {"name": 1}}).encode(),
        "not_json": b"\2[{\"files\": [",
    },
    "cmdline_quote": {
        "plain": b"C:\\Windows\\System32\\tasklist.exe\0/FI\0IMAGENAME eq prismlauncher.exe",
        "quotes": b"C:\\Program Files\\p.exe\0a\"b\0\"\0\\\"\0a b\\\0\0\\\\server\\share\\",
        "tabs": b"prog\0a\tb\0 \0\\\\\"\\\\\0tail\\",
        "hangul": "C:\\Users\\플레이어\\AppData\\Local\\BrambleHolt\\prismlauncher.exe\0--launch\0BrambleHolt".encode(),
    },
    "program_image": {
        "ours.exe": pe_image(["KERNEL32.dll", "Qt6Core"], "ZELKORA-Setup.exe"),
        "foreign.exe": pe_image([], "prismlauncher.exe"),
        "script": b"#!/bin/sh\n# ZELKORA-Build: OriginalFilename=ZELKORA-Setup.exe; ProductName=ZELKORA\n",
    },
    "powershell_literal": {
        "paths": "C:\\Users\\플레이어\\Desktop\\ZELKORA.lnk\0C:\\Users\\o'brien\\BrambleHolt.exe\0\0C:\\x\0C:\\x\\BrambleHolt.ico".encode(),
        "quotes": "'\0''\0\u2018\u2019\u201a\u201b\0a\u2019b\0'$(calc)'".encode(),
        "partial": b"\xe2\x80\0\xe2\x80\x98\xe2\0\xe2\x80\x9c\0\x80\x98",
    },
}


def statement_seeds():
    """The signed statements of the unit tests, whose signatures hold for the
    target's keys, JSON lines alone, and versions."""
    folder = os.path.join(HERE, "..", "fixtures", "statements")
    seeds = {}
    for name in ("release", "rotated", "without_mod", "cert_by_foreign"):
        with open(os.path.join(folder, name + ".txt"), "rb") as f:
            text = f.read()
        seeds[name] = b"\0" + text
        if name in ("release", "without_mod"):
            seeds[name + "_line"] = b"\1" + text.split(b"\n")[1]
    seeds["versions"] = b"\2" + b"2027.1.1-rc.1 2027.1.1.0"
    return seeds


SEEDS["statement_reader"] = statement_seeds()


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
