#!/usr/bin/env python3
"""Writes the hostile corpus: archives built to attack the client.

    make_corpus.py OUT SENTINEL

OUT receives one resource archive per case (<case>.vpk) and the runtime
components archives (<case>.7z, made with the 7z command). SENTINEL is the
absolute path of a folder beside the client root that nothing may write
into; names that try to reach it are built from it. Every archive also holds
one harmless file, Data/good.txt, so that a pass has work besides the attack.

The bombs decode to BOMB_SIZE bytes, far more than the client's memory bound
that the suite checks, from a few hundred KiB of input.
"""
import hashlib
import lzma
import os
import struct
import subprocess
import sys
import zlib

# The archive string of the fuzz seeds' generator: one writer of the format.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz"))
from make_corpus import mfc  # noqa: E402

BOMB_SIZE = 512 << 20
# The runtime archive's bomb: beyond the cap the suite sets (1 MiB x 4).
RUNTIME_BOMB_SIZE = 32 << 20
GOOD = ("Data\\good.txt", b"a harmless file\n" * 64)

STORED, ZLIB, LZMA = 0, 1, 2
LZMA_FILTER = {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20, "lc": 3, "lp": 0, "pb": 2, "preset": 1}
LZMA_PROPS = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack("<I", 1 << 20)


def md5(data):
    return hashlib.md5(data).hexdigest().encode()


def zeros_coded(code, size):
    """`size` zero bytes, zlib- or LZMA-coded, a MiB at a time."""
    if code == ZLIB:
        coder = zlib.compressobj(9)
    else:
        coder = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=[LZMA_FILTER])
    chunk = bytes(1 << 20)
    out = [coder.compress(chunk) for _ in range(size >> 20)]
    out.append(coder.flush())
    return b"".join(out)


def coded(code, data):
    if code == ZLIB:
        return zlib.compress(data, 9)
    if code == LZMA:
        return lzma.compress(data, format=lzma.FORMAT_RAW, filters=[LZMA_FILTER])
    return data


class Entry:
    """packed_size: what the list claims beyond the bytes the archive holds
    (format 2 only: a 64-bit value)."""
    def __init__(self, name, stored, file_size, code=STORED, digest=None, packed_size=None, props=LZMA_PROPS):
        self.name = name if isinstance(name, bytes) else name.encode("utf-8")
        self.stored = stored
        self.file_size = file_size
        self.code = code
        self.digest = digest if digest is not None else md5(stored)
        self.packed_size = packed_size if packed_size is not None else len(stored)
        self.props = props


def plain(name, content):
    return Entry(name, content, len(content))


def archive(entries, counts=None, list_code=ZLIB, list_tail=b"", list_size_delta=0, form=1):
    """A resource archive: header, the files' bytes, then the list.

    list_tail is coded after the real list (a list longer than announced);
    list_size_delta moves the announced decoded size. Form 2 (the archive
    past 4 GiB) has 64-bit sizes and offsets and its list's place behind
    the properties."""
    body = b""
    offsets = []
    for e in entries:
        offsets.append(48 + len(body))
        body += e.stored
    if counts is None:
        counts = (len(entries), 0, 0)
    listed = struct.pack("<III", *counts)
    for e, offset in zip(entries, offsets):
        if form == 2:
            listed += mfc(e.name) + struct.pack("<QQB", e.file_size, e.packed_size, e.code)
        else:
            listed += mfc(e.name) + struct.pack("<IIB", e.file_size & 0xFFFFFFFF, len(e.stored), e.code)
        if e.code == LZMA:
            listed += e.props
        listed += struct.pack("<Q" if form == 2 else "<I", offset) + e.digest
    decoded_size = len(listed) + list_size_delta
    if list_tail:
        coder = zlib.compressobj(9)
        stored_list = coder.compress(listed) + coder.compress(list_tail) + coder.flush()
    else:
        stored_list = coded(list_code, listed)
    props = LZMA_PROPS if list_code == LZMA else bytes(5)
    list_offset = 48 + len(body)
    if form == 2:
        header = (b"VNTRPAK2" + hashlib.md5(stored_list).digest()[:8] +
                  struct.pack("<IIIIIB", 0x10000, 0x10000, list_offset, decoded_size, 0xFFFFFFFF, list_code) +
                  props + struct.pack("<HI", 0, len(stored_list)))
    else:
        header = (b"VNTRPACK" + hashlib.md5(stored_list).digest()[:8] +
                  struct.pack("<IIIIIB", 0x10000, 0x10000, list_offset, decoded_size, len(stored_list), list_code) +
                  props + bytes(6))
    assert len(header) == 48
    return header + body + stored_list


def with_good(*entries):
    return [plain(*GOOD)] + list(entries)


def resource_cases(sentinel):
    tiny = b"tiny"
    cases = {
        "traversal": with_good(plain("..\\sentinel\\owned.txt", b"owned"),
                               plain("Data\\..\\..\\sentinel\\owned2.txt", b"owned"),
                               plain("../sentinel/owned3.txt", b"owned"),
                               plain("Data\\..", b"owned")),
        "absolute": with_good(plain(sentinel + "/owned-absolute.txt", b"owned"),
                              plain("\\owned-root.txt", b"owned"),
                              plain(sentinel.replace("/", "\\") + "\\owned-backslash.txt", b"owned")),
        "drive-letter": with_good(plain("C:\\owned.txt", b"owned"), plain("c:owned.txt", b"owned"),
                                  plain("Z:/sentinel/owned.txt", b"owned")),
        "nul-in-name": with_good(plain(b"Data\\ok.txt\0\\..\\..\\sentinel\\owned.txt", b"owned"),
                                 plain(b"\0", b"owned")),
        "control-characters": with_good(plain(b"Data\\bell\x07.txt", b"owned"),
                                        plain(b"Data\\title\x1b]0;owned\x07.txt", b"owned"),
                                        plain(b"Data\\line\nbreak.txt", b"owned"),
                                        plain(b"Data\\tab\t.txt", b"owned"),
                                        plain(b"Data\\delete\x7f.txt", b"owned")),
        "duplicate-names": with_good(plain("Data\\dup.txt", b"the first file of this name\n"),
                                     plain("Data\\dup.txt", b"another file under the same name\n"),
                                     plain("Data/dup.txt", b"a third, written with slashes\n"),
                                     plain("Data\\.\\dup.txt", b"a fourth, through a dot\n"),
                                     plain("Data\\\\dup.txt", b"a fifth, with an empty part\n")),
        "four-gib-stored": with_good(Entry("Data\\huge.bin", tiny, 0xFFFFFFFF)),
        "four-gib-zlib": with_good(Entry("Data\\huge.bin", coded(ZLIB, tiny), 0xFFFFFFFF, ZLIB)),
        "four-gib-lzma": with_good(Entry("Data\\huge.bin", coded(LZMA, tiny), 0xFFFFFFFF, LZMA)),
    }
    for code, label in ((ZLIB, "zlib"), (LZMA, "lzma")):
        bomb = zeros_coded(code, BOMB_SIZE)
        # Sizes that go through the decode buffer and through the piece path.
        for size, kind in ((1000, "small"), (16 << 20, "large")):
            cases["%s-bomb-%s" % (label, kind)] = with_good(
                Entry("Data\\bomb.bin", bomb, size, code, md5(bytes(size))))
    out = {name: archive(entries) for name, entries in cases.items()}
    good = with_good()
    out["count-four-billion"] = archive(good, counts=(0xFFFFFFFF, 0, 0))
    out["counts-overflow"] = archive(good, counts=(0xFFFFFFFF, 0xFFFFFFFF, 2))
    out["list-longer-than-listsize"] = archive(good, list_tail=bytes(BOMB_SIZE // 2))
    out["list-shorter-than-listsize"] = archive(good, list_size_delta=100)
    out["list-one-byte-short"] = archive(good, list_size_delta=-1)
    # Format 2: sizes and offsets past what the archive holds.
    tib = 1 << 40
    out["form2-stored-past-the-end"] = archive(with_good(Entry("Data\\huge.bin", tiny, tib, packed_size=tib)), form=2)
    out["form2-zlib-claims-a-tib"] = archive(with_good(Entry("Data\\huge.bin", coded(ZLIB, tiny), tib, ZLIB)),
                                             form=2)
    # An end that wraps past 2^64 to just before the entry before it (the
    # harmless file): with the archive's length withheld the two would join
    # into a range of a few bytes. Refused by the list's own bound, length or not.
    out["form2-sizes-wrap"] = archive(with_good(Entry("Data\\wrap.bin", b"w" * 10, 64 << 20,
                                                      digest=md5(bytes(64 << 20)), packed_size=(1 << 64) - 5)),
                                      form=2)
    # A dictionary of 4 GiB, allocated by a decoder per store worker.
    dict_4g = bytes([0x5D]) + struct.pack("<I", 0xFFFFFFFF)
    out["lzma-dictionary-4g"] = archive(with_good(Entry("Data\\dict.bin", coded(LZMA, tiny), len(tiny), LZMA,
                                                        props=dict_4g)))
    # A "digest" that is a terminal's escape sequence: a damaged list.
    escape = b"\x1b]0;owned\x07"
    out["digest-escape"] = archive(with_good(Entry("Data\\x.dat", tiny, len(tiny), digest=escape + b"a" * (32 - len(escape)))))
    # Names that differ only in case: one file on the client's volume.
    out["case-only-twins"] = archive(with_good(plain("Data\\dup.txt", b"the first file of this name\n"),
                                               plain("DATA\\DUP.TXT", b"its twin in capitals\n"),
                                               plain("data/Dup.Txt", b"another twin\n")))
    return out


def store_cases():
    """Archives whose entries aim at the updater's own files and folders, or
    at each other's paths in the cache and the client tree."""
    cases = {
        "own-cache-folder": with_good(plain("Cached\\x.dat", b"owned"), plain("cached/Data/y.dat", b"owned")),
        "own-local-list": with_good(plain("AssetArchive.aidlt", b"owned"), plain("assetarchive.AIDLT", b"owned"),
                                    plain("AssetArchive.aidlt.temp", b"owned"),
                                    # long s: the local list on a case-folding volume
                                    plain("A\u017f\u017fetArchive.aidlt", b"owned")),
        "own-journal": with_good(plain("DownloadFileList.bin", b"owned"), plain("~Writing\\Data\\good.txt", b"owned")),
        "temp-suffix-pair": with_good(plain("Data\\x", b"the file named x\n"),
                                      plain("Data\\x.temp", b"the file named x.temp\n")),
        "file-and-folder": with_good(plain("Data\\d.dat", b"a file\n"), plain("Data\\d.dat\\inner.txt", b"under it\n")),
    }
    return {name: archive(entries) for name, entries in cases.items()}


def run7z(folder, archive_path, *names):
    subprocess.run(["7z", "a", "-bd", "-y", "-spf", archive_path] + list(names), cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)


def runtime_cases(out, sentinel):
    """7z archives of runtime components with hostile items, made by 7z."""
    scratch = os.path.join(out, "7z-scratch")
    inner = os.path.join(scratch, "a", "b")
    os.makedirs(inner, exist_ok=True)
    with open(os.path.join(inner, "dsetup.so"), "wb") as f:
        f.write(b"set-up program\n")
    outside = os.path.join(scratch, "owned.txt")
    with open(outside, "wb") as f:
        f.write(b"owned\n")
    run7z(inner, os.path.join(out, "7z-traversal.7z"), "dsetup.so", "../../owned.txt")
    run7z(inner, os.path.join(out, "7z-absolute.7z"), "dsetup.so", outside)
    # Links: one to a file beside the output folder, one absolute.
    os.symlink("../../sentinel/keep.txt", os.path.join(inner, "d3d9.so"))
    os.symlink(os.path.join(sentinel, "keep.txt"), os.path.join(inner, "xactengine3_7.so"))
    run7z(inner, os.path.join(out, "7z-link.7z"), "dsetup.so", "d3d9.so", "xactengine3_7.so")


def runtime_limit_cases(out):
    """7z archives that attack the extraction's limits and its log, made by 7z:
    a bomb (zeros that unpack to far more than the archive's size allows) and
    a name that carries terminal control sequences."""
    scratch = os.path.join(out, "7z-limits-scratch")
    inner = os.path.join(scratch, "a", "b")
    os.makedirs(inner, exist_ok=True)
    with open(os.path.join(inner, "dsetup.so"), "wb") as f:
        f.write(b"set-up program\n")
    with open(os.path.join(inner, "bomb.bin"), "wb") as f:
        for _ in range(RUNTIME_BOMB_SIZE >> 20):
            f.write(bytes(1 << 20))
    run7z(inner, os.path.join(out, "7z-bomb.7z"), "dsetup.so", "bomb.bin")
    escape_name = "\x1b]0;owned\x07.txt"
    with open(os.path.join(scratch, escape_name), "wb") as f:
        f.write(b"owned\n")
    run7z(inner, os.path.join(out, "7z-control-characters.7z"), "dsetup.so", "../../" + escape_name)


def main():
    if len(sys.argv) != 3 or not os.path.isabs(sys.argv[2]):
        sys.exit("usage: make_corpus.py OUT ABSOLUTE-SENTINEL-FOLDER")
    out, sentinel = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name, data in list(resource_cases(sentinel).items()) + list(store_cases().items()):
        with open(os.path.join(out, name + ".vpk"), "wb") as f:
            f.write(data)
    runtime_cases(out, sentinel)
    runtime_limit_cases(out)


if __name__ == "__main__":
    main()
