#!/usr/bin/env python3
"""Makes a ZIP archive for the tests with Python's zipfile.

    make_zip.py LAYOUT.json OUT.zip

LAYOUT is {"entries": [ENTRY, ...]} in archive order; each ENTRY is

    {"name": "a/b.txt",               raw entry name, written as given
     "data": "text" | "b64": "...",   the content (default empty)
     "method": "stored" | "deflated" | "bzip2" | "lzma",   default deflated
     "create_system": 3,              host that made the entry (0 FAT, 3 Unix,
                                      10 NTFS, 14 VFAT, 19 macOS)
     "external_attr": 16,             external attributes as recorded
     "bad_crc": true,                 records a CRC-32 that the data fails
     "recorded_size": 5,              records another uncompressed size
     "recorded_method": 93}           records another compression method

The "recorded_..." and "bad_crc" values go into the central directory only,
which is what readers trust; the local headers keep the true values.
"""
import base64
import json
import sys
import zipfile

METHODS = {
    "stored": zipfile.ZIP_STORED,
    "deflated": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
}


def main():
    layout_path, out_path = sys.argv[1], sys.argv[2]
    with open(layout_path, encoding="utf-8") as f:
        layout = json.load(f)
    with zipfile.ZipFile(out_path, "w") as archive:
        for entry in layout.get("entries", []):
            info = zipfile.ZipInfo(entry["name"], date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = METHODS[entry.get("method", "deflated")]
            if "b64" in entry:
                data = base64.b64decode(entry["b64"])
            else:
                data = entry.get("data", "").encode("utf-8")
            archive.writestr(info, data)
            # writestr fills in its own attributes; the layout's win.
            if "create_system" in entry:
                info.create_system = entry["create_system"]
            if "external_attr" in entry:
                info.external_attr = entry["external_attr"]
            if entry.get("bad_crc"):
                info.CRC ^= 0xFFFFFFFF
            if "recorded_size" in entry:
                info.file_size = entry["recorded_size"]
            if "recorded_method" in entry:
                info.compress_type = entry["recorded_method"]
    return 0


if __name__ == "__main__":
    sys.exit(main())
