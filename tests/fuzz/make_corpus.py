#!/usr/bin/env python3
"""Writes the seed corpus of the receiver's fuzz target into tests/fuzz/corpus.

An input is a sender's conversation in pieces: two little-endian bytes of
length, then that many bytes. The seeds are well-formed batches (so that the
fuzzer starts from deep states) and one example of each refusal.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def record(name, sub, size, total=None, name_size=None):
    body = struct.pack("<H6xQH", 0, size, len(name) + 1 if name_size is None else name_size)
    body += name + b"\0" + sub + b"\0" + b"\0" * 6
    total = len(body) if total is None else total
    return struct.pack("<H", total) + body[2:]


def header(name, sub, size, **kw):
    return b"\x01" + record(name, sub, size, **kw)


def file_end(data, crc=None):
    return b"\x03" + struct.pack("<I", zlib.crc32(data) if crc is None else crc)


def batch_end():
    return b"\x04"


def pieces(*parts):
    out = b""
    for part in parts:
        out += struct.pack("<H", len(part)) + part
    return out


def one_file(name, sub, data):
    return [header(name, sub, len(data)), data, file_end(data)]


def data_pieces(data, piece=32768):
    return [data[i:i + piece] for i in range(0, len(data), piece)]


SEEDS = {
    "empty_batch": pieces(batch_end()),
    "one_file": pieces(*one_file(b"a.txt", b"x/y", b"hello world"), batch_end()),
    "two_files_same_target": pieces(*one_file(b"a.txt", b"", b"first"), *one_file(b"a.txt", b"", b"second"),
                                    batch_end()),
    "backslash_sub_dir": pieces(*one_file(b"b.bin", b"a\\b", b"\x00\x01\x02"), batch_end()),
    "dot_components": pieces(*one_file(b"c", b"./p//q/.", b"c"), batch_end()),
    "header_in_two_pieces": pieces(header(b"h.txt", b"s", 3)[:2], header(b"h.txt", b"s", 3)[2:], b"abc",
                                   file_end(b"abc"), batch_end()),
    "large_file": pieces(header(b"l.bin", b"", 65537), *data_pieces(bytes(range(256)) * 256 + b"z"),
                         file_end(bytes(range(256)) * 256 + b"z"), batch_end()),
    "data_with_file_end": pieces(header(b"d", b"", 4), b"abcd" + file_end(b"abcd"), batch_end()),
    "crc_mismatch": pieces(header(b"m", b"", 2), b"mm", file_end(b"mm", crc=1)),
    "size_zero": pieces(header(b"z", b"s", 0)),
    "dot_dot_name": pieces(header(b"..", b"", 1), b"x", file_end(b"x")),
    "backslash_name": pieces(header(b"\\x", b"", 1), b"x", file_end(b"x")),
    "climbing_sub_dir": pieces(header(b"x", b"../x", 1), b"x", file_end(b"x")),
    "climbing_backslash_sub_dir": pieces(header(b"x", b"a\\..\\..", 1), b"x", file_end(b"x")),
    "short_total_size": pieces(header(b"x", b"", 1, total=20)),
    "name_size_beyond": pieces(header(b"x", b"", 1, name_size=300)),
    "file_end_without_file": pieces(file_end(b"")),
    "header_while_open": pieces(header(b"o", b"", 10), b"12345", header(b"p", b"", 1)),
    "batch_end_and_more": pieces(batch_end() + b"\x04"),
    "unknown_code": pieces(b"\x09"),
    "header_code_alone": pieces(b"\x01"),
    "file_end_short": pieces(header(b"f", b"", 1), b"f", b"\x03\x00"),
    "batch_end_inside_file": pieces(header(b"i", b"", 5), b"12", batch_end()),
    "temporary_file_name": pieces(header(b".qx_trasko_recv_99999_7.part", b"", 1), b"t", file_end(b"t")),
    "longest_names": pieces(*one_file(b"n" * 255, b"s" * 255 + b"/" + b"t" * 255, b"long"), batch_end()),
    "name_beyond_name_max": pieces(header(b"n" * 256, b"", 1), b"n", file_end(b"n")),
    "component_beyond_name_max": pieces(header(b"c", b"s" * 256, 1), b"c", file_end(b"c")),
    # Just past the path limit, kept small. No seed for the depth limit: its
    # mutations make up to 2,048 nested directories per run and slow the
    # whole fuzz run more than tenfold; the receiver's tests cover it.
    "many_longest_components": pieces(*data_pieces(header(b"d", (b"b" * 255 + b"/") * 17, 1)), b"d",
                                      file_end(b"d")),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
