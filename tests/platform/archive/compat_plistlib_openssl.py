#!/usr/bin/env python3
"""Feature-set archives against an independent writer and reader: python3's plistlib for
the keyed-archive container (binary and XML) and the openssl command for AES-128-CBC.

Usage: compat_plistlib_openssl.py PATH/TO/featureset
"""
import os
import plistlib
import subprocess
import sys
import tempfile

FEATURESET = sys.argv[1]
KEY = "Corvanbel2385147"
OTHER_KEY = "0123456789abcdef"
UID = plistlib.UID
DOCUMENTS = [
    '<QXFunConfig><PairingWizard1 Enabled="TRUE" LabelName="TAVELO" CopyFile="1"/></QXFunConfig>',
    '<?xml version="1.0" encoding="UTF-8"?>\n<QXFunConfig>\n  <PairingWizard1 Label="Gr\u00fc\u00df \u2713"/>\n</QXFunConfig>\n',
    '<QXFunConfig>' + 'x' * 2 + '</QXFunConfig>',  # 15 + 1 + 14 bytes: a block boundary
]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def openssl(data, key, decrypt=False):
    args = ["openssl", "enc", "-aes-128-cbc", "-K", key.encode("ascii").hex(), "-iv", "00" * 16,
            "-nosalt"]
    if decrypt:
        args.append("-d")
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def featureset(*args, stdin=None):
    return subprocess.run([FEATURESET, *args], input=stdin, capture_output=True)


def class_dict(*chain):
    return {"$classname": chain[0], "$classes": list(chain)}


def platform_archive(document, root_class, mutable_data, key=KEY):
    """The archive the platform's keyed archiver writes for [reader]."""
    cipher = openssl(document.encode("utf-8") + b"\0", key)
    root_chain = ["NSArray", "NSObject"] if root_class == "NSArray" else \
        [root_class, "NSArray", "NSObject"]
    objects = [
        "$null",
        {"NS.objects": [UID(2)], "$class": UID(4)},
        {"XMLContent": UID(5), "$class": UID(3)},
        class_dict("FunConfigReader", "NSObject"),
        class_dict(*root_chain),
    ]
    if mutable_data:
        objects += [{"NS.data": cipher, "$class": UID(6)},
                    class_dict("NSMutableData", "NSData", "NSObject")]
    else:
        objects.append(cipher)
    # Key order of the top level varies between platform versions.
    return {"$version": 100000, "$objects": objects, "$archiver": "NSKeyedArchiver",
            "$top": {"root": UID(1)}}


def xml_form(value):
    """plistlib writes UIDs only in binary; XML spells a reference {CF$UID: n}."""
    if isinstance(value, UID):
        return {"CF$UID": value.data}
    if isinstance(value, dict):
        return {k: xml_form(v) for k, v in value.items()}
    if isinstance(value, list):
        return [xml_form(v) for v in value]
    return value


def deref(objects, uid):
    check(isinstance(uid, UID), f"expected a UID, found {uid!r}")
    return objects[uid.data]


def check_structure(archive, document, key, label):
    check(archive.get("$archiver") == "NSKeyedArchiver", f"{label}: $archiver")
    check(archive.get("$version") == 100000, f"{label}: $version")
    objects = archive["$objects"]
    check(objects[0] == "$null", f"{label}: $objects[0] is not $null")
    root = deref(objects, archive["$top"]["root"])
    check(deref(objects, root["$class"]) == class_dict("NSArray", "NSObject"),
          f"{label}: root class")
    check(len(root["NS.objects"]) == 1, f"{label}: root array holds one element")
    reader = deref(objects, root["NS.objects"][0])
    check(set(reader) == {"XMLContent", "$class"}, f"{label}: reader keys {sorted(reader)}")
    check(deref(objects, reader["$class"]) == class_dict("FunConfigReader", "NSObject"),
          f"{label}: reader class")
    cipher = deref(objects, reader["XMLContent"])
    check(isinstance(cipher, bytes), f"{label}: XMLContent is not data")
    n = len(document.encode("utf-8"))
    check(len(cipher) == 16 * ((n + 1) // 16 + 1), f"{label}: ciphertext length {len(cipher)}")
    check(openssl(cipher, key, decrypt=True) == document.encode("utf-8") + b"\0",
          f"{label}: openssl does not decrypt it to the document")


with tempfile.TemporaryDirectory() as tmp:
    # Platform-style archives written by plistlib + openssl, read by featureset.
    for index, document in enumerate(DOCUMENTS):
        for fmt_name, fmt in (("binary", plistlib.FMT_BINARY), ("xml", plistlib.FMT_XML)):
            for root_class in ("NSArray", "NSMutableArray"):
                for mutable_data in (False, True):
                    label = f"doc{index} {fmt_name} {root_class} " + \
                        ("NSMutableData" if mutable_data else "inline data")
                    path = os.path.join(tmp, f"in-{index}-{fmt_name}-{root_class}-{mutable_data}.dat")
                    with open(path, "wb") as out:
                        archive = platform_archive(document, root_class, mutable_data)
                        if fmt == plistlib.FMT_XML:
                            archive = xml_form(archive)
                        plistlib.dump(archive, out, fmt=fmt, sort_keys=False)
                    result = featureset("decode", path)
                    check(result.returncode == 0, f"{label}: decode failed: {result.stderr!r}")
                    check(result.stdout == document.encode("utf-8"), f"{label}: decoded text differs")
                    check(featureset("check", path).returncode == 0, f"{label}: check failed")
                    wrong = featureset("decode", "--key", OTHER_KEY, path)
                    check(wrong.returncode == 1 and path.encode() in wrong.stderr
                          and b"wrong key" in wrong.stderr,
                          f"{label}: another key was not reported: {wrong.stderr!r}")

    # Archives written by featureset, read by plistlib + openssl (and its XML form read back).
    for index, document in enumerate(DOCUMENTS):
        for key in (KEY, OTHER_KEY):
            label = f"encode doc{index} key {'default' if key == KEY else 'other'}"
            source = os.path.join(tmp, f"doc{index}.xml")
            with open(source, "wb") as out:
                out.write(document.encode("utf-8"))
            path = os.path.join(tmp, f"out-{index}-{key}.dat")
            key_args = [] if key == KEY else ["--key", key]
            result = featureset("encode", *key_args, source, "-o", path)
            check(result.returncode == 0, f"{label}: encode failed: {result.stderr!r}")
            with open(path, "rb") as f:
                raw = f.read()
            check(raw.startswith(b"bplist00"), f"{label}: not a binary property list")
            archive = plistlib.loads(raw)
            check_structure(archive, document, key, label)
            xml_path = path + ".xml"
            with open(xml_path, "wb") as out:
                plistlib.dump(xml_form(archive), out, fmt=plistlib.FMT_XML)
            back = featureset("decode", *key_args, xml_path)
            check(back.returncode == 0 and back.stdout == document.encode("utf-8"),
                  f"{label}: XML form not read back: {back.stderr!r}")

    # Standard input, and the refusal of a document that does not parse.
    path = os.path.join(tmp, "stdin.dat")
    result = featureset("encode", "-", "-o", path, stdin=DOCUMENTS[0].encode())
    check(result.returncode == 0, f"encode from standard input failed: {result.stderr!r}")
    check_structure(plistlib.load(open(path, "rb")), DOCUMENTS[0], KEY, "standard input")
    broken = b"<QXFunConfig>\n  <PairingWizard1>\n</QXFunConfig>\n"
    refused = featureset("encode", "-o", os.path.join(tmp, "broken.dat"), stdin=broken)
    check(refused.returncode == 1 and b"line 3" in refused.stderr
          and not os.path.exists(os.path.join(tmp, "broken.dat")),
          f"unparsable document not refused: {refused.stderr!r}")
    forced = featureset("encode", "--force", "-o", os.path.join(tmp, "broken.dat"), stdin=broken)
    check(forced.returncode == 0, f"--force did not write: {forced.stderr!r}")
    checked = featureset("check", os.path.join(tmp, "broken.dat"))
    check(checked.returncode == 1 and b"XML error at line 3" in checked.stderr,
          f"check did not report the XML error: {checked.stderr!r}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("plistlib/openssl compatibility: all cases passed")
