#!/usr/bin/python3
"""Unpacks the public test images that Debian's source packages of libjpeg-turbo and libtiff
ship, and writes what the image loaders must make of each, for ZkImageConformanceTest.

    conformance-images.py --out DIR

The source packages are taken from the download folder that tools/deps-codecs.sh fills
(${MORVANE_CACHE:-~/.cache/morvane}/downloads); when they are missing there, apt-get
downloads them (bookworm, as the dependency build does).

DIR receives images/ (every file of libjpeg-turbo's testimages/ and libtiff's test/images/,
prefixed jpeg- and tiff-) and manifest.txt, one line per file:

    name  loads|refused  layout  width  height  reference  note

The reference decode is Pillow's (a .z file: zlib-packed pixels in the loader's layout:
B, G, R for RGB24, B, G, R, A for ARGB8), turned into what the loader hands out where the
codec converts: libtiff narrows 16-bit colour samples to 8 bits as (v x 255 + 32767) / 65535
and 16-bit grey ones to their high byte. JPEG inside TIFF (new and old style) takes libtiff's
own RGBA reading, by tiff2rgba. Two files no decoder here reads (a grey-and-alpha TIFF of
separate PackBits planes: read here from the format, its associated alpha divided out as
v x 255 / a; a one-pixel LogLuv TIFF: no reference, size only). Files that are not images,
and images the library does not decode (12-bit JPEG, tiled TIFF, 64-bit float samples), must
be refused.
"""
import argparse
import glob
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import zlib

SOURCES = {
    "libjpeg-turbo": ("libjpeg-turbo_*.orig.tar.gz", "/testimages/", "jpeg-"),
    "tiff": ("tiff_*.orig.tar.bz2", "/test/images/", "tiff-"),
}

# Files the library refuses, and why.
REFUSED = {
    "jpeg-testorig12.jpg": "12-bit samples; the codec is built for 8",
    "tiff-ojpeg_zackthecat_subsamp22_single_strip.tiff": "tiled; the strip reader takes no tiles",
    "tiff-quad-tile.jpg.tiff": "tiled; the strip reader takes no tiles",
    "tiff-tiff_with_subifd_chain.tif": "tiled; the strip reader takes no tiles",
    "tiff-test_float64_predictor2_be_lzw.tif": "64-bit float samples have no RGBA reading",
    "tiff-test_float64_predictor2_le_lzw.tif": "64-bit float samples have no RGBA reading",
}
SIZE_ONLY = {"tiff-logluv-3c-16b.tiff": "no other decoder here reads LogLuv"}
NOT_IMAGES = (".txt", ".icc", ".scan", ".ppm", ".pgm", ".pbm", ".g3")


def download_folder():
    return os.path.join(os.environ.get("MORVANE_CACHE", os.path.expanduser("~/.cache/morvane")), "downloads")


def find_archives():
    folder = download_folder()
    found = {}
    for name, (pattern, _, _) in SOURCES.items():
        matches = sorted(glob.glob(os.path.join(folder, pattern)))
        if not matches:
            os.makedirs(folder, exist_ok=True)
            options = ["-o", "APT::Sandbox::User=root"] if os.geteuid() == 0 else []
            subprocess.run(["apt-get", "source", "--download-only"] + options + [name + "/bookworm"], cwd=folder,
                           check=True, stdout=subprocess.DEVNULL)
            matches = sorted(glob.glob(os.path.join(folder, pattern)))
        if not matches:
            sys.exit("conformance-images: no %s source archive in %s" % (name, folder))
        found[name] = matches[-1]
    return found


def unpack(out):
    names = []
    for name, path in find_archives().items():
        _, inside, prefix = SOURCES[name]
        with tarfile.open(path) as tar:
            for member in tar.getmembers():
                if member.isfile() and inside in member.name:
                    target = prefix + os.path.basename(member.name)
                    with tar.extractfile(member) as src, open(os.path.join(out, "images", target), "wb") as dst:
                        dst.write(src.read())
                    names.append(target)
    return sorted(names)


def narrow16(v):
    return (v * 255 + 32767) // 65535


def narrow16_grey(v):
    return v >> 8


def reference(path):
    """(layout, width, height, pixel bytes) from Pillow, in the loader's layout."""
    from PIL import Image
    im = Image.open(path)
    im.load()
    if im.format == "JPEG" or im.format == "BMP":
        rgb = im.convert("RGB")
        return "RGB24", im.width, im.height, bytes(v for (r, g, b) in rgb.getdata() for v in (b, g, r))
    if im.mode in ("I;16", "I;16B", "I;16L"):
        grey = [narrow16_grey(v) for v in im.getdata()]
        return "ARGB8", im.width, im.height, bytes(v for g in grey for v in (g, g, g, 255))
    rgba = im.convert("RGBA")
    return "ARGB8", im.width, im.height, bytes(v for (r, g, b, a) in rgba.getdata() for v in (b, g, r, a))


def tiff2rgba(path):
    """libtiff's own RGBA reading (the whole image) for JPEG inside TIFF, as tiff2rgba writes it;
    these files are opaque, so its associated alpha is straight."""
    from PIL import Image
    im = Image.open(path)
    if im.tag_v2.get(259) not in (6, 7):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "rgba.tif")
        subprocess.run(["tiff2rgba", "-c", "none", path, out], check=True, stderr=subprocess.DEVNULL)
        rgba = Image.open(out)
        rgba.load()
    assert all(a == 255 for (_, _, _, a) in rgba.getdata()), path
    return "ARGB8", rgba.width, rgba.height, bytes(v for (r, g, b, a) in rgba.getdata() for v in (b, g, r, a))


def tiff_sixteen_bit_rgb(path):
    """libtiff's 8-bit reading of a 16-bit RGB file: each sample narrowed with rounding.
    Pillow hands out only the high bytes, so the samples are read here from the file."""
    from PIL import Image
    im = Image.open(path)
    tags = im.tag_v2
    if tags.get(258) != (16, 16, 16) or tags.get(259) != 1:
        return None
    order = ">" if open(path, "rb").read(2) == b"MM" else "<"
    data = open(path, "rb").read()
    samples = []
    for offset, count in zip(tags[273], tags[279]):
        samples += struct.unpack(order + "%dH" % (count // 2), data[offset:offset + count - count % 2])
    out = bytearray()
    for i in range(im.width * im.height):
        r, g, b = (narrow16(v) for v in samples[3 * i:3 * i + 3])
        out += bytes((b, g, r, 255))
    return "ARGB8", im.width, im.height, bytes(out)


def packbits(data):
    out = bytearray()
    i = 0
    while i < len(data):
        n = data[i] if data[i] < 128 else data[i] - 256
        i += 1
        if n >= 0:
            out += data[i:i + n + 1]
            i += n + 1
        elif n != -128:
            out += bytes([data[i]]) * (1 - n)
            i += 1
    return bytes(out)


def grey_alpha_planes(path):
    """A grey image with associated alpha in two PackBits planes, one strip each."""
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack(order + "I", data[4:8])[0]
    tags = {}
    for i in range(struct.unpack(order + "H", data[ifd:ifd + 2])[0]):
        tag, kind, count, value = struct.unpack(order + "HHII", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if kind == 3 and count == 1:
            value = struct.unpack(order + "H", data[ifd + 10 + 12 * i:ifd + 12 + 12 * i])[0]
        tags[tag] = (kind, count, value)
    w, h = tags[256][2], tags[257][2]
    assert tags[259][2] == 32773 and tags[284][2] == 2 and tags[338][2] == 1 and tags[278][2] >= h
    offsets = struct.unpack(order + "II", data[tags[273][2]:tags[273][2] + 8])
    counts = struct.unpack(order + "II", data[tags[279][2]:tags[279][2] + 8])
    grey, alpha = (packbits(data[o:o + c])[:w * h] for o, c in zip(offsets, counts))
    straight = [0 if a == 0 else min(255, g * 255 // a) for g, a in zip(grey, alpha)]
    return "ARGB8", w, h, bytes(v for g, a in zip(straight, alpha) for v in (g, g, g, a))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(os.path.join(args.out, "images"), exist_ok=True)
    lines = []
    for name in unpack(args.out):
        path = os.path.join(args.out, "images", name)
        if name in REFUSED or name.endswith(NOT_IMAGES) or name.endswith("README.txt"):
            lines.append("\t".join((name, "refused", "-", "0", "0", "-", REFUSED.get(name, "not an image file"))))
            continue
        if name in SIZE_ONLY:
            lines.append("\t".join((name, "loads", "ARGB8", "1", "1", "-", SIZE_ONLY[name])))
            continue
        if name == "tiff-minisblack-2c-8b-alpha.tiff":
            result, note = grey_alpha_planes(path), "read here from the format; no other decoder reads it"
        else:
            result = tiff2rgba(path) if name.startswith("tiff-") else None
            note = "tiff2rgba"
            if result is None:
                result = tiff_sixteen_bit_rgb(path) if name.startswith("tiff-") else None
                note = "libtiff's 16-bit narrowing applied to the file's samples" if result else "Pillow"
            if result is None:
                result = reference(path)
                if "-16b" in name:
                    note = "Pillow's samples with libtiff's 16-bit narrowing"
        layout, w, h, pixels = result
        ref = name + ".z"
        with open(os.path.join(args.out, ref), "wb") as fh:
            fh.write(zlib.compress(pixels, 6))
        lines.append("\t".join((name, "loads", layout, str(w), str(h), ref, note)))
    with open(os.path.join(args.out, "manifest.txt"), "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
