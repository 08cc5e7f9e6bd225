#!/usr/bin/env python3
"""Builds a Lumetra update package (a zip with one top-level folder) from an installation tree.

    tools/make-update-package.py --tree build/install-tree --output Lumetra-1.0.3.zip --version 1.0.3

The package carries the GUI component (bin/, lib/, configuration/ and the installation marker),
the Server component (server/ with its version metadata) and a Firmware component, each only
when asked for with --components. Every file is listed with its SHA-256 in
manifest/files.sha256, so the program and Updrell can check the whole package before anything
of it is run. Nothing that belongs to one machine or one instrument is ever packed: settings.ini
files, the device calibrations of configuration/defaultCalibrate/ (and any *.cal file), the user's
quick setups of configuration/quicksetup/. Such files found in the tree are skipped and named on
standard error; asked for with --add, they are refused.
"""
import argparse
import hashlib
import json
import os
import stat
import sys
import zipfile

FIRMWARE_HEADER = 24        # magic (4 bytes) and the version text (20 bytes, NUL padded)
FIRMWARE_BLOCK = 256


def firmware_image(magic, version, size):
    if len(magic.encode("latin-1")) != 4:
        sys.exit("firmware magic must be four characters")
    version_bytes = version.encode("latin-1")
    if len(version_bytes) > FIRMWARE_HEADER - 4:
        sys.exit("firmware version must fit in 20 bytes")
    if size < FIRMWARE_BLOCK or size % FIRMWARE_BLOCK:
        sys.exit("firmware size must be a positive multiple of 256 bytes")
    header = magic.encode("latin-1") + version_bytes.ljust(FIRMWARE_HEADER - 4, b"\0")
    body = bytes((i * 37 + 11) & 0xFF for i in range(size - FIRMWARE_HEADER))
    return header + body


# Folders below configuration/ whose files are kept per machine or per instrument.
PER_DEVICE_FOLDERS = ("configuration/defaultcalibrate/", "configuration/quicksetup/")


def per_device(path):
    """True for a file of one machine or instrument, which an update must never carry or replace."""
    lower = path.replace("\\", "/").lower()
    name = lower.rsplit("/", 1)[-1]
    return name == "settings.ini" or name.endswith(".cal") or lower.startswith(PER_DEVICE_FOLDERS)


def tree_files(tree, folder):
    base = os.path.join(tree, folder)
    found = []
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            if os.path.islink(full) or not os.path.isfile(full):
                continue
            path = os.path.relpath(full, tree).replace(os.sep, "/")
            if per_device(path):
                print("skipped (kept per device): %s" % path, file=sys.stderr)
                continue
            found.append(path)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tree", required=True, help="installation tree (holds bin/, server/, firmware/)")
    parser.add_argument("--output", required=True, help="package file to write (.zip)")
    parser.add_argument("--version", required=True, help="package version")
    parser.add_argument("--components", default="gui,server,firmware", help="any of gui,server,firmware")
    parser.add_argument("--gui-version", help="GUI component version (default: the package version)")
    parser.add_argument("--server-version", help="Server component version (default: Tessorad <version>)")
    parser.add_argument("--firmware-version", help="firmware version (default: the package version)")
    parser.add_argument("--firmware-image", help="firmware image to carry (default: one is generated)")
    parser.add_argument("--firmware-magic", default="KWB5", help="magic of a generated image")
    parser.add_argument("--firmware-size", type=int, default=4096, help="size of a generated image")
    parser.add_argument("--root", help="name of the top-level folder (default: Lumetra-<version>)")
    parser.add_argument("--notes", default="", help="release notes text")
    parser.add_argument("--add", action="append", default=[], metavar="PATH=FILE",
                        help="also carry FILE as PATH below the root folder (GUI component)")
    args = parser.parse_args()

    components = [c.strip() for c in args.components.split(",") if c.strip()]
    unknown = set(components) - {"gui", "server", "firmware"}
    if unknown or not components:
        sys.exit("unknown or no components: %s" % args.components)
    tree = os.path.abspath(args.tree)
    root = args.root or "Lumetra-%s" % args.version
    entries = {}
    executables = set()

    def carry(path, data):
        entries[path] = data

    def carry_file(path, source):
        with open(source, "rb") as f:
            carry(path, f.read())
        if os.access(source, os.X_OK):
            executables.add(path)

    version = {
        "SchemaVersion": 2,
        "Product": "Lumetra",
        "Platform": "linux-x64",
        "Architecture": "x86_64",
        "Package": "standard",
        "Language": "cn",
        "Version": args.version,
        "Components": {},
    }
    if "gui" in components:
        for path in tree_files(tree, "bin") + tree_files(tree, "lib") + tree_files(tree, "configuration"):
            carry_file(path, os.path.join(tree, path))
        for path_and_file in args.add:
            path, _, source = path_and_file.partition("=")
            if per_device(path):
                sys.exit("refusing to carry %s: it is kept per device and an update must not replace it" % path)
            carry_file(path, source)
        carry(".vna-install-root", b"")
        version["Components"]["GUI"] = {"Version": args.gui_version or args.version,
                                        "File": "bin/Lumetra", "MaintenanceFile": "bin/Updrell"}
    if "server" in components:
        server_version = args.server_version or "Tessorad %s" % args.version
        for path in tree_files(tree, "server"):
            if path != "server/version.json":
                carry_file(path, os.path.join(tree, path))
        carry("server/version.json", json.dumps(
            {"SchemaVersion": 1, "Server": server_version, "ServerFile": "Tessorad"}, indent=4).encode())
        version["Components"]["Server"] = {"Version": server_version, "File": "server/Tessorad"}
    if "firmware" in components:
        firmware_version = args.firmware_version or args.version
        if args.firmware_image:
            with open(args.firmware_image, "rb") as f:
                image = f.read()
        else:
            image = firmware_image(args.firmware_magic, firmware_version, args.firmware_size)
        name = "firmware/firmware-%s.bin" % firmware_version
        carry(name, image)
        version["Components"]["Firmware"] = {"Version": firmware_version, "File": name}

    carry("version.json", json.dumps(version, indent=4).encode())
    carry("releasenote.txt", (args.notes or "Lumetra %s" % args.version).encode("utf-8"))
    manifest = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), path) for path, data in sorted(entries.items()))

    temporary = args.output + ".writing"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as package:
        for path, data in sorted(entries.items()):
            info = zipfile.ZipInfo("%s/%s" % (root, path), date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = ((0o755 if path in executables else 0o644) | stat.S_IFREG) << 16
            info.create_system = 3
            package.writestr(info, data)
        info = zipfile.ZipInfo("%s/manifest/files.sha256" % root, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = (0o644 | stat.S_IFREG) << 16
        info.create_system = 3
        package.writestr(info, manifest.encode())
    os.replace(temporary, args.output)
    print(args.output)


if __name__ == "__main__":
    main()
