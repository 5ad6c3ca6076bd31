#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

The seeds are small valid inputs in each format (and a few broken ones), so
that the fuzzer starts from the shapes the launcher meets. Run it again after
changing a format; the files it writes are committed. Inputs that a run found
(crashes, fixed since) are kept beside them under names of their own.
"""
import lzma
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def mfc(text):
    """An MFC archive string, narrow, with the shortest length prefix."""
    if isinstance(text, str):
        text = text.encode("utf-8")
    n = len(text)
    if n < 0xFF:
        return bytes([n]) + text
    if n < 0xFFFE:
        return b"\xff" + struct.pack("<H", n) + text
    return b"\xff\xff\xff" + struct.pack("<I", n) + text


def mfc_wide(text):
    units = text.encode("utf-16-le")
    return b"\xff\xfe\xff" + bytes([len(units) // 2]) + units


def digest(seed):
    return ("%032x" % (seed * 0x9E3779B97F4A7C15 % (1 << 128))).encode()


LZMA_PROPS = bytes([0x5D]) + struct.pack("<I", 1 << 16)  # lc 3, lp 0, pb 2, 64 KiB


def lzma_raw(data):
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}])


ENTRIES = [  # name, file size, packed size, code, offset; groups 1, 2, 3
    ("System\\VantorClient.exe", 1000, 600, 1, 48),
    ("Data\\Maps.7z", 5000, 5000, 0, 648),
    ("Data\\Maps\\a.dat", 300, 120, 2, 5648),
    ("Data/Sound/b.ogg", 70, 70, 0, 5768),
]
COUNTS = (1, 1, 2)


# Format 2 (an archive past 4 GiB): 64-bit sizes and offsets.
ENTRIES_2 = [
    ("Data\\huge.pak", 0x120000000, 0x120000000, 0, 48),
    ("Data\\after.dat", 300, 120, 2, 0x120000030),
]
COUNTS_2 = (2, 0, 0)


def server_list(entries=ENTRIES, counts=COUNTS, form=1, props=LZMA_PROPS, digests=None):
    size = "<Q" if form == 2 else "<I"
    out = struct.pack("<III", *counts)
    for i, (name, file_size, packed, code, offset) in enumerate(entries):
        out += mfc(name) + struct.pack(size, file_size) + struct.pack(size, packed) + bytes([code])
        if code == 2:
            out += props
        out += struct.pack(size, offset) + (digests[i] if digests else digest(i))
    return out


def header(code, size, packed, props=b"\0" * 5, list_offset=48, form=1):
    """Form 2: its magic, 0xFFFFFFFF where form 1 keeps the stored size, the
    offset's bits 32-47 and the stored size behind the properties."""
    if form == 1:
        return (b"VANTOR-ARCHIVE\0\0" + struct.pack("<IIIIIB", 0x10002, 0x30004, list_offset, size, packed, code) +
                props + b"\0" * 6)
    return (b"VNTRPAK2" + b"\x5a" * 8 +
            struct.pack("<IIIIIB", 0x40000, 0, list_offset & 0xFFFFFFFF, size, 0xFFFFFFFF, code) + props +
            struct.pack("<HI", list_offset >> 32, packed))


def local_list(entries=ENTRIES, counts=COUNTS, flag=1, form=1, props=LZMA_PROPS, digests=None):
    size = "<Q" if form == 2 else "<I"
    out = bytes([flag]) + header(1, 0, 0, form=form)
    if form == 2:
        out += struct.pack("<III", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)  # what a reader of form 1 refuses
    out += struct.pack("<III", *counts)
    for i, (name, file_size, packed, code, offset) in enumerate(entries):
        text = digests[i] if digests else digest(i)
        out += mfc(name.replace("/", "\\")) + struct.pack(size, file_size) + struct.pack(size, packed)
        out += bytes([code]) + (props if code == 2 else b"\0" * 5) + struct.pack(size, offset)
        out += text + b"\0" * 4 + (text + b"\0" * 4 if i % 2 else b"\0" * 36)
    return out


# Hostile sizes: the second entry's end wraps past 2^64 to just before the
# first's (joined, they would make a range of a few bytes); one ends a byte
# past 2^48; one decodes to more than an archive holds.
WRAPPING_2 = [
    ("Data\\a.dat", 10, 10, 0, 48),
    ("Data\\b.dat", 1 << 26, (1 << 64) - 5, 0, 58),
    ("Data\\c.dat", 80, 80, 0, (1 << 48) - 79),
    ("Data\\d.dat", (1 << 48) + 1, 80, 1, 48),
]
# An LZMA entry whose dictionary is 4 GiB.
DICTIONARY_4G = bytes([0x5D]) + struct.pack("<I", 0xFFFFFFFF)
# A digest that carries a terminal's escape sequence.
ESCAPE_DIGEST = (b"\x1b]0;owned\x07" + b"a" * 32)[:32]
# Names that are one file where case is not told apart (long s folds to s).
CASE_TWINS = [("Data\\a.dat", 1, 1, 0, 48), ("DATA\\A.DAT", 1, 1, 0, 49),
              ("Data\\stuff", 1, 1, 0, 50), ("Data\\\u017ftuff", 1, 1, 0, 51)]


def journal(names):
    return b"".join(mfc(n) + digest(i) + b"\0" * 4 for i, n in enumerate(names))


def frame(kind, body):
    return struct.pack("<IB", len(body) + 1, kind) + body


def message(msg_id, payload):
    return frame(4, struct.pack("<ii", msg_id, len(payload)) + payload)


def record(msg_id, payload):
    return struct.pack("<ii", msg_id, len(payload)) + payload


def main():
    # The local list AssetArchive.aidlt.
    good = local_list()
    put("fuzz_aidlt", "list", good)
    put("fuzz_aidlt", "cut-in-entry", good[:-20])
    put("fuzz_aidlt", "refused-name", local_list([("..\\outside.dll", 1, 1, 0, 0)] + ENTRIES[:1], (1, 0, 1), 0))
    put("fuzz_aidlt", "empty-list", local_list([], (0, 0, 0)))
    put("fuzz_aidlt", "format-2", local_list(ENTRIES_2, COUNTS_2, form=2))
    put("fuzz_aidlt", "wrapping-sizes", local_list(WRAPPING_2, (4, 0, 0), form=2))
    put("fuzz_aidlt", "dictionary-4g", local_list(ENTRIES, COUNTS, props=DICTIONARY_4G))
    put("fuzz_aidlt", "escape-digest", local_list(ENTRIES, COUNTS, digests=[ESCAPE_DIGEST] + [digest(1)] * 3))

    # The server list behind its archive header, in each coding.
    plain = server_list()
    put("fuzz_server_list", "stored", header(0, len(plain), len(plain)) + plain)
    packed = zlib.compress(plain, 9)
    put("fuzz_server_list", "zlib", header(1, len(plain), len(packed)) + packed)
    packed = lzma_raw(plain)
    put("fuzz_server_list", "lzma", header(2, len(plain), len(packed), LZMA_PROPS) + packed)
    bad = server_list([("C:\\Windows\\x.dll", 1, 1, 0, 0), ("Data\\..\\..\\y", 1, 1, 0, 0)], (0, 0, 2))
    put("fuzz_server_list", "refused-names", header(0, len(bad), len(bad)) + bad)
    plain = server_list(ENTRIES_2, COUNTS_2, form=2)
    packed = zlib.compress(plain, 9)
    put("fuzz_server_list", "format-2", header(1, len(plain), len(packed), list_offset=0x120000200, form=2) + packed)
    plain = server_list(WRAPPING_2, (4, 0, 0), form=2)
    put("fuzz_server_list", "wrapping-sizes", header(0, len(plain), len(plain), form=2) + plain)
    plain = server_list(props=DICTIONARY_4G)
    put("fuzz_server_list", "dictionary-4g", header(0, len(plain), len(plain)) + plain)
    plain = server_list(digests=[digest(0), ESCAPE_DIGEST, digest(2), digest(3)])
    put("fuzz_server_list", "escape-digest", header(0, len(plain), len(plain)) + plain)
    plain = server_list(CASE_TWINS, (4, 0, 0))
    put("fuzz_server_list", "case-twins", header(0, len(plain), len(plain)) + plain)

    # MFC archive strings: each length form, the wide form, one across the 4096-byte buffer.
    put("fuzz_mfc_string", "short", mfc("Data\\a.dat") + mfc("") + mfc("名字"))
    put("fuzz_mfc_string", "word-length", mfc("x" * 300))
    put("fuzz_mfc_string", "dword-length", b"\xff\xff\xff" + struct.pack("<I", 5) + b"abcde")
    put("fuzz_mfc_string", "qword-length", b"\xff\xff\xff\xff\xff\xff\xff" + struct.pack("<Q", 3) + b"abc")
    put("fuzz_mfc_string", "wide", mfc_wide("宽字符") + mfc_wide("wide"))
    put("fuzz_mfc_string", "across-buffer", mfc("a" * 250) + mfc("b" * 5000) + mfc("c"))

    # The download journal.
    put("fuzz_journal", "records", journal(["System\\VantorClient.exe", "Data\\Maps\\a.dat", "Data\\x"]))
    put("fuzz_journal", "cut", journal(["Data\\a", "Data\\b"])[:-7])
    put("fuzz_journal", "refused", journal(["/etc/passwd", "Data\\ok", "a\\..\\..\\b"]))

    # Launcher.cfg with its query line.
    cfg = open(os.path.join(HERE, "..", "..", "Demo", "Launcher.cfg.in")).read()
    put("fuzz_ini", "launcher-cfg", "Launcher]DownloadURL\n" + cfg)
    put("fuzz_ini", "quotes-comments",
        "a b]k\n\xef\xbb\xbf; comment\n[ A B ]\n k = \"quoted; value\" \nk=second\n[x\nk='one'\n")

    # The registry store.
    put("fuzz_registry", "store",
        "; Ostrand registry\n\n[Software\\Ostrand Game Studio\\Project Norvane\\User\\Info]\n"
        "\"DownLoadPath\"=\"/home/ann/Documents\\\\VantorClient\\\\\"\n\"LastUsedServerID\"=dword:0000000c\n"
        "@=\"default \\\"q\\\" \\n\\t\\x01\"\n\n[Software\\Microsoft\\XACT]\n\"名\"=\"值\"\n")
    put("fuzz_registry", "damaged", "[k]\r\n\"a\"=dword:123456789\n\"b\"=\"\\q\"\nstray\n[]\n")

    # Command lines.
    put("fuzz_command_line", "quotes", 'a "b c" d\\"e "f\\\\" g\\\\\\"h """i""" "" \t j')
    put("fuzz_command_line", "args", b"plain\0with space\0quote\"\0back\\\\\0\0tail\\")

    # Channel command lines and web texts.
    put("fuzz_channel_params", "tencent", "ID=o1,Key=k2,PROCPARA=p3,ModelID=m,PID=1,pfkey=f")
    put("fuzz_channel_params", "360", "-x uid:u1 auth_key:ak extraInfo:e")
    put("fuzz_channel_params", "lenovo", '"{\\"code\\":0,\\"st\\":\\"token-1\\"}"')
    put("fuzz_channel_params", "netbar", 'x "netbar_id=1&pc_mac=aa&position_id=2&yun_game_id=3&fh_game_id=4&s=5"')
    put("fuzz_channel_params", "token", "--winid=7 --clientToken=C:\\dl\\game_ABC123.exe --token=t --source=s")
    put("fuzz_channel_params", "web-login", "uid=u%E5%90%8D&username=%41b&time=1&fcm=0&sign=s&flag=f&type=1")
    put("fuzz_channel_params", "query", "auth_key\t:\t \n-x uid:u1 auth_key:ak extraInfo:e")

    # Signature files (layout only: the signatures are not valid) and key texts.
    def signature_file(version=1, serial=7, expires=1800000000, fill=0x11):
        return (b"VNTRSIG\0" + struct.pack("<IQQ", version, serial, expires) + bytes([fill]) * 32 +
                bytes([fill + 1]) * 32 + bytes([fill + 2]) * 64)
    put("fuzz_signature", "file", signature_file())
    put("fuzz_signature", "version-2", signature_file(version=2))
    put("fuzz_signature", "cut", signature_file()[:100])
    name = b"client.vpk".ljust(128, b"\0")
    put("fuzz_signature", "version-2-named", signature_file(version=2)[:92] + name + bytes([0x13]) * 64)
    put("fuzz_signature", "file-kind",
        b"VNTRFSG\0" + struct.pack("<IQQQ", 1, 7, 1800000000, 5000) + bytes([0x11]) * 32 +
        b"DXComponents.7z".ljust(128, b"\0") + bytes([0x13]) * 64)
    put("fuzz_signature", "key", "qKT5cWGFUcsXHe/mbSmgpSZJAnx6ATioLsjkV5pqCjM=\n")
    put("fuzz_signature", "key-31-bytes", " AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg== ")

    # The server-information answer and the server page's selection.
    put("fuzz_server_answer", "answer", '{"id":"12","name":"%E5%8C%BA%E4%B8%80","ip":"10.0.0.5","port":"7000"}')
    put("fuzz_server_answer", "missing-port", '{"id":"3","name":"Alpha","ip":"10.0.0.5"}')
    put("fuzz_server_answer", "selection", "id=3&name=Alpha&ip=10.0.0.5&port=7000")

    # The Lenovo user-information answer.
    put("fuzz_lenovo_answer", "answer",
        '{"code":200,"params":{"username":"%E5%90%8D","fcm":1,"uid":12345678901,"time":1.7e9,'
        '"token":"t","sign":"s"}}')
    put("fuzz_lenovo_answer", "refused", '{"code":200.0,"params":[]}')

    # Hall frames, as the hall sends them, and the launcher's records.
    put("fuzz_hall_frame", "accept-messages",
        frame(2, struct.pack("<I", 1)) + message(3, struct.pack("<i", 1)) + message(4, b"") +
        message(11, b"conn-1\0rest"))
    put("fuzz_hall_frame", "refuse", frame(3, b"no such process"))
    put("fuzz_hall_frame", "oversized", message(99, b"\0" * 65537) + message(12, b""))
    put("fuzz_hall_record", "show", record(3, struct.pack("<i", 1)))
    put("fuzz_hall_record", "grant", record(11, b"conn-1\0"))
    put("fuzz_hall_record", "long-length", b"\x01" + record(11, b"x")[1:4] + struct.pack("<i", 70000))


if __name__ == "__main__":
    main()
