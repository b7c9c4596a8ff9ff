#!/usr/bin/env python3
"""Compares two pictures pixel by pixel: PNG files (8-bit RGB or RGBA, as the
renderers write them) or X window dumps (xwd -id, 24/32-bit TrueColor).

Usage: pictures.py A B [--tolerance N] [--max-differing FRACTION] [--crop X,Y,W,H]
       pictures.py --to-png PICTURE OUT.png   (a window dump as PNG, for a page to show)
Prints the size of each and how many pixels differ by more than N in a channel;
fails when the sizes differ or more than FRACTION of the pixels do. --crop takes
that part of B (a window dump with a frame around the client area).
"""
import argparse
import struct
import sys
import zlib


def read_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos = 8
    idat = b""
    width = height = depth = color = interlace = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if depth != 8 or color not in (2, 6) or interlace != 0:
        raise ValueError("unsupported PNG (depth %s, colour type %s, interlace %s)" % (depth, color, interlace))
    channels = 4 if color == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xff
            elif kind == 2:
                line[i] = (line[i] + up) & 0xff
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xff
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + predictor) & 0xff
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def read_xwd(data):
    header_size, version, _, depth, width, height = struct.unpack(">6I", data[:24])
    if version != 7:
        raise ValueError("not an X window dump")
    fields = struct.unpack(">25I", data[:100])
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colormap_entries = fields[19]
    if bits_per_pixel != 32 or depth not in (24, 32):
        raise ValueError("unsupported window dump (%d bits a pixel)" % bits_per_pixel)
    at = header_size + colormap_entries * 12
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[at + y * bytes_per_line:at + y * bytes_per_line + width * 4]
        values = struct.unpack(order + "%dI" % width, line)
        rows.append([((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs) for v in values])
    return width, height, rows


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    return read_png(data) if data[:4] == b"\x89PNG" else read_xwd(data)


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--to-png":
        width, height, rows = read(sys.argv[2])
        write_png(sys.argv[3], width, height, rows)
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--tolerance", type=int, default=0)
    parser.add_argument("--max-differing", type=float, default=0.0)
    parser.add_argument("--crop")
    args = parser.parse_args()
    wa, ha, a = read(args.a)
    wb, hb, b = read(args.b)
    if args.crop:
        x, y, w, h = (int(v) for v in args.crop.split(","))
        b = [row[x:x + w] for row in b[y:y + h]]
        wb, hb = w, h
    print("%s: %dx%d, %s: %dx%d" % (args.a, wa, ha, args.b, wb, hb))
    if (wa, ha) != (wb, hb):
        print("FAIL: the sizes differ")
        return 1
    differing = 0
    for ra, rb in zip(a, b):
        for pa, pb in zip(ra, rb):
            if max(abs(pa[0] - pb[0]), abs(pa[1] - pb[1]), abs(pa[2] - pb[2])) > args.tolerance:
                differing += 1
    fraction = differing / float(wa * ha)
    print("differing pixels: %d of %d (%.4f)" % (differing, wa * ha, fraction))
    if fraction > args.max_differing:
        print("FAIL: more than %.4f of the pixels differ" % args.max_differing)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
