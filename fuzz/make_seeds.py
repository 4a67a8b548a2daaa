#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/. Run it again after changing a seed; the files
are committed, so the normal build can replay them without Python."""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def header(height, bytes_per_line, bits_per_pixel=1, color_space=0, data_format=0, copies=1, opaque0=0,
           opaque56=0):
    words = [opaque0, height, bits_per_pixel, bytes_per_line, 0, 0, 0, 0, 0, color_space, data_format, 0,
             copies, 0, opaque56]
    return struct.pack('<IIIiIIIIIIIIiII', *words)


def page(height, bytes_per_line, data, **fields):
    return header(height, bytes_per_line, **fields) + data


def noise(n, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(n))


def sparse(n, seed):
    rng = random.Random(seed)
    return bytes(rng.choice((0, 0, 0, 0, 0x80, 0x18, 0xFF)) for _ in range(n))


def grey(n, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(n))


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def raster_seeds():
    seeds = {
        'empty': b'',
        'partial-header': header(3, 4)[:30],
        'one-page': page(3, 4, sparse(12, 1)),
        'two-pages': page(2, 3, sparse(6, 2)) + page(4, 2, sparse(8, 3)),
        'height-zero': page(0, 4, b'') + page(1, 4, b'\x0f\xf0\x00\x01'),
        'cut-line': page(4, 8, sparse(20, 4)),
        'odd-width': page(2, 10, noise(20, 5)),
        'colour': page(2, 9, noise(18, 6), color_space=1),
        'colour-reversed': page(1, 9, noise(9, 7), data_format=5),
        'colour-odd': page(1, 10, noise(10, 8), color_space=2),
        'skip-lines': page(3, 5, noise(15, 9), opaque0=1) + page(1, 2, b'ab'),
        'negative-width': page(2, -1, b'xx'),
        'copies': page(1, 1, b'\x55', copies=3),
    }
    for name, data in seeds.items():
        write('raster', name, data)


def jbigjob_seeds():
    seeds = {
        'empty': b'',
        'one-page': page(3, 4, sparse(12, 11)),
        'two-pages': page(2, 3, sparse(6, 12)) + page(5, 2, sparse(10, 13)),
        'white': page(8, 16, bytes(128)),
        'black': page(4, 3, b'\xff' * 12),
        'noise': page(16, 8, noise(128, 14)),
        'text-like': page(24, 12, sparse(288, 15)),
        'cut-in-third-page': page(1, 2, b'\x81\x18') + page(1, 2, b'\x00\x01') + page(3, 2, b'\x12\x34\x56'),
        'height-zero': page(0, 4, b''),
        'width-zero': page(2, 0, b''),
        'partial-header': page(1, 1, b'\x80') + header(1, 1)[:17],
    }
    for name, data in seeds.items():
        write('jbigjob', name, data)


def encoder_seed(profile=0, planes=1, width=64, height=8, stripe=0x80, options=0, order=0, mx=0, fix=1, end=0x80,
                 moves=(), repeat=0, pixels=b''):
    """Byte layout read by encoder_fuzzer.cpp."""
    out = bytes([profile, planes - 1]) + struct.pack('<H', width)
    out += bytes([height - 1, stripe, options, order, mx, fix, end, len(moves)])
    for step, tx in moves:
        out += bytes([step, tx])
    return out + bytes([repeat]) + pixels


def encoder_seeds():
    seeds = {
        'default': encoder_seed(pixels=sparse(64, 21)),
        'one-line': encoder_seed(width=13, height=1, pixels=b'\xff\xff'),
        'width-zero': encoder_seed(width=0, height=3),
        'stripes': encoder_seed(width=40, height=30, stripe=6, pixels=sparse(150, 22)),
        'two-line-tp': encoder_seed(width=100, height=20, options=0x48, repeat=1, pixels=sparse(39, 23)),
        'typical-three-line': encoder_seed(width=72, height=16, options=0x08, repeat=1, pixels=sparse(9, 24)),
        'at-moves': encoder_seed(width=200, height=32, stripe=7, mx=60,
                                 moves=((0x03, 10), (0x05, 40), (0x91, 0), (0x02, 80)), pixels=noise(400, 25)),
        'early-end-vlength': encoder_seed(width=24, height=10, stripe=3, options=0x20, end=4, pixels=noise(30, 26)),
        'early-end-no-vlength': encoder_seed(width=24, height=10, stripe=3, end=4, pixels=noise(30, 27)),
        # order is an index into the fuzzer's list of stripe orders: 0 none, 2 ILEAVE + SMID, 3 SEQ, 4 SEQ + SMID.
        'planes-sequential': encoder_seed(profile=3, planes=2, width=30, height=12, stripe=5, order=0,
                                          pixels=noise(96, 29)),
        'planes-interleaved': encoder_seed(profile=3, planes=3, width=30, height=12, stripe=4, order=2,
                                           pixels=noise(140, 28)),
        'planes-seq': encoder_seed(profile=3, planes=2, width=17, height=9, stripe=2, order=3, pixels=noise(60, 34)),
        'planes-seq-smid': encoder_seed(profile=3, planes=3, width=9, height=7, stripe=3, order=4,
                                        pixels=noise(60, 35)),
        'auto-fix': encoder_seed(profile=1, width=50, height=20, fix=0, mx=5, pixels=noise(130, 30)),
        'bad-move': encoder_seed(width=64, height=4, mx=10, moves=((0x01, 0x81),), pixels=noise(32, 31)),
        'queue-full': encoder_seed(width=64, height=16, mx=40,
                                   moves=((0x00, 5), (0x00, 6), (0x00, 7), (0x00, 8), (0x00, 9)), pixels=noise(64, 32)),
        'wide': encoder_seed(width=1100, height=6, options=0x08, pixels=sparse(800, 33)),
    }
    for name, data in seeds.items():
        write('encoder', name, data)


def kqstring_seeds():
    seeds = {
        'list': b',\x10A, B,,C ',
        'blanks': b',\x05Half Tone',
        'empty': b',\x00',
        'only-separators': b',\x03 , ',
        'keywords': b',\x20HTMode, Density,Resolution',
        'tab-and-colon': b':\x08a\tb:c d::e',
        'long-item': b';\x2f' + b'x' * 1100 + b';y',
        'nul-separator': b'\x00\x04abc',
    }
    for name, data in seeds.items():
        write('kqstring', name, data)


def markedcode_seeds():
    seeds = {
        'one-pair': b'<</SCREENPRMINDEX 2>>setpagedevice',
        'two-pairs': b'<</A 1 /B 2>>',
        'empty-values': b'<</Key /Name>>',
        'leading-blank': b'<< /A 1 >>',
        'slash-in-key': b'<</A/B 1>>',
        'no-pairs': b'<<>>\x00no slash <here>',
        'no-bracket': b'no bracket at all',
        'three-codes': b'<</A 1>>\x00<</B 2 /C>>\x00<<</D  4   >>>',
        'long-code': b'<<' + b'/K v ' * 102 + b'/L>>',
        'long-key': b'<</' + b'k' * 80 + b' ' + b'v' * 70 + b'>>',
        'ppd-text': b'*PPD-Adobe: "4.3"\n*Manufacturer: "KQ"\n*ScreenFilePath: "/x/y"\n*Opt: no quote\n',
    }
    for name, data in seeds.items():
        write('markedcode', name, data)


def screen_entry(width, height, thresholds):
    return struct.pack('<HH', width, height) + b'\xde\xad\xbe\xef\x00\x00\x00\x00' + thresholds


def screenfile_seed(index, line, pixels, seed, contents):
    return bytes([index]) + struct.pack('<HH', line, pixels) + bytes([seed]) + contents


def screenfile_seeds():
    bayer = bytes([0, 128, 32, 160, 192, 64, 224, 96, 48, 176, 16, 144, 240, 112, 208, 80])
    three = screen_entry(4, 4, bayer) + screen_entry(8, 2, noise(16, 41)) + screen_entry(5, 3, noise(15, 42))
    seeds = {
        'first': screenfile_seed(0, 0, 37, 1, three),
        'second': screenfile_seed(1, 5, 64, 2, three),
        'third-odd': screenfile_seed(2, 7, 1000, 3, three),
        'index-past-end': screenfile_seed(3, 0, 8, 4, three),
        'index-far-past-end': screenfile_seed(6, 0, 8, 4, three),
        'empty-file': screenfile_seed(0, 0, 8, 5, b''),
        'short-header': screenfile_seed(0, 0, 8, 5, screen_entry(4, 4, b'')[:7]),
        'short-thresholds': screenfile_seed(0, 0, 8, 6, screen_entry(4, 4, bayer[:9])),
        'zero-width': screenfile_seed(0, 0, 8, 7, screen_entry(0, 4, b'') + three),
        'zero-height-skipped': screenfile_seed(1, 3, 30, 7, screen_entry(9, 0, b'') + three),
        'wide-row': screenfile_seed(0, 1, 2999, 8, screen_entry(600, 2, noise(1200, 43))),
        'huge-dimensions': screenfile_seed(0, 0, 8, 9, screen_entry(65535, 65535, noise(100, 44))),
        'large-index': b'\x80' + struct.pack('<I', 0x7FFFFFFF) + struct.pack('<HH', 0, 8) + b'\x09' + three,
        'no-pixels': screenfile_seed(0, 2, 0, 1, three),
    }
    for name, data in seeds.items():
        write('screenfile', name, data)


def halftonejob_seeds():
    # The last header word of the first page picks the screen: bit 0 Coarse (+2), bit 1 Dark (+1).
    seeds = {
        'empty': b'',
        'one-page': page(3, 12, grey(36, 51), bits_per_pixel=8),
        'two-pages-screens': page(4, 9, grey(36, 52), bits_per_pixel=8, opaque56=1)
        + page(2, 17, grey(34, 53), bits_per_pixel=8),
        'screen-3': page(5, 23, grey(115, 54), bits_per_pixel=8, opaque56=3),
        'screen-1': page(3, 8, grey(24, 55), bits_per_pixel=8, opaque56=2),
        'colour-space-4': page(2, 7, grey(14, 56), bits_per_pixel=8, color_space=4),
        'colour-refused': page(1, 4, b'abcd', bits_per_pixel=8) + page(1, 6, grey(6, 57), color_space=1),
        'height-zero': page(0, 10, b'', bits_per_pixel=8) + page(1, 3, b'\x00\x80\xff'),
        'width-zero': page(5, 0, b'', bits_per_pixel=8) + page(1, 2, b'\x7f\x80'),
        'cut-line': page(3, 10, grey(25, 58), bits_per_pixel=8),
        'negative-width': page(1, 2, b'\x10\x20') + page(2, -4, b''),
        'partial-header': page(1, 2, b'\x10\x20') + header(1, 2)[:40],
        'wide': page(2, 3000, grey(6000, 59), bits_per_pixel=8, opaque56=1),
    }
    for name, data in seeds.items():
        write('halftonejob', name, data)


# CUPS raster (cups_page_header2_t: 1796 bytes, native little-endian words at these offsets).
CUPS_W, CUPS_RGB, CUPS_K, CUPS_CMYK, CUPS_SW, CUPS_SRGB = 0, 1, 3, 6, 18, 19


def cups_header(width, height, space=CUPS_W, bits_per_color=8, bits_per_pixel=None, bytes_per_line=None, order=0,
                resolution=600, copies=1, sheet=None, box=None):
    channels = 3 if space in (CUPS_RGB, CUPS_SRGB) else 4 if space == CUPS_CMYK else 1
    bits_per_pixel = bits_per_color * channels if bits_per_pixel is None else bits_per_pixel
    bytes_per_line = (width * bits_per_pixel + 7) // 8 if bytes_per_line is None else bytes_per_line
    h = bytearray(1796)
    struct.pack_into('<II', h, 276, resolution, resolution)
    if box:
        struct.pack_into('<IIII', h, 284, *box)
        struct.pack_into('<II', h, 312, box[0], box[1])
    struct.pack_into('<I', h, 340, copies)
    if sheet:
        struct.pack_into('<II', h, 352, *sheet)
        struct.pack_into('<ff', h, 428, *sheet)
    struct.pack_into('<IIIIIIII', h, 372, width, height, 0, bits_per_color, bits_per_pixel, bytes_per_line, order,
                     space)
    return bytes(h)


def pack_line(line):
    """One line in the compressed form of version 2: a line-repeat byte, then runs of repeated pixels and literal
    groups of one-byte pixels."""
    out = bytearray([0])
    i = 0
    while i < len(line):
        run = 1
        while i + run < len(line) and run < 128 and line[i + run] == line[i]:
            run += 1
        if run > 1 or i + 1 == len(line):
            out += bytes([run - 1, line[i]])
            i += run
        else:
            j = i + 1
            while j < len(line) and j - i < 128 and (j + 1 >= len(line) or line[j + 1] != line[j]):
                j += 1
            out += bytes([257 - (j - i)]) + line[i:j]
            i = j
    return bytes(out)


def rastertokq_seeds():
    v3 = struct.pack('<I', 0x52615333)
    v2 = struct.pack('<I', 0x52615332)
    a4_box = (12, 12, 583, 830)
    sheet_header = cups_header(80, 65, resolution=72, sheet=(100, 80), box=(10, 5, 90, 70))
    mixed = (cups_header(13, 3) + grey(39, 71) + cups_header(5, 2, CUPS_RGB) + grey(30, 72)
             + cups_header(6, 2, CUPS_K, copies=2) + grey(12, 73) + cups_header(4, 1, CUPS_SRGB) + grey(12, 74)
             + cups_header(7, 2, CUPS_SW) + grey(14, 75))
    packed = b''.join(pack_line(bytes([0] * 20 + list(grey(10, 76 + y)) + [255] * 9)) for y in range(4))
    seeds = {
        'empty': b'',
        'sync-only': v3,
        'not-raster': b'%PDF-1.4\n' + grey(40, 77),
        'mixed-spaces': v3 + mixed,
        'on-sheet': v3 + sheet_header + grey(80 * 65, 78),
        'compressed': v2 + cups_header(39, 4) + packed,
        'compressed-rgb': v2 + cups_header(4, 2, CUPS_RGB) + pack_line(grey(12, 79)) + pack_line(grey(12, 80)),
        'cut-line': v3 + cups_header(10, 3) + grey(25, 81),
        'cut-header': v3 + cups_header(3, 1) + b'abc' + cups_header(3, 1)[:900],
        'height-zero': v3 + cups_header(3, 1) + b'abc' + cups_header(3, 0) + cups_header(2, 1) + b'xy',
        'cmyk-refused': v3 + cups_header(2, 1) + b'ab' + cups_header(2, 1, CUPS_CMYK) + grey(8, 82),
        'one-bit-refused': v3 + cups_header(16, 2, bits_per_color=1) + b'abcd',
        'sixteen-bit-refused': v3 + cups_header(2, 1, bits_per_color=16) + b'abcd',
        'banded-refused': v3 + cups_header(2, 1, order=1) + b'ab',
        'short-lines': v3 + cups_header(8, 1, bytes_per_line=7) + grey(7, 83),
        'width-zero': v3 + cups_header(0, 1, bytes_per_line=4) + b'abcd',
        'a4-box-cut': v3 + cups_header(4758, 6817, sheet=(595, 842), box=a4_box) + grey(100, 84),
        'wide': v3 + cups_header(20000, 1) + grey(20000, 85),
    }
    for name, data in seeds.items():
        write('rastertokq', name, data)


def main():
    targets = sys.argv[1:] or ['raster', 'jbigjob', 'encoder', 'kqstring', 'markedcode', 'screenfile',
                               'halftonejob', 'rastertokq']
    for target in targets:
        globals()[target + '_seeds']()


if __name__ == '__main__':
    main()
