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
    "powershell_literal": {
        "paths": "C:\\Users\\플레이어\\Desktop\\ZELKORA.lnk\0C:\\Users\\o'brien\\BrambleHolt.exe\0\0C:\\x\0C:\\x\\BrambleHolt.ico".encode(),
        "quotes": "'\0''\0\u2018\u2019\u201a\u201b\0a\u2019b\0'$(calc)'".encode(),
        "partial": b"\xe2\x80\0\xe2\x80\x98\xe2\0\xe2\x80\x9c\0\x80\x98",
    },
}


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
