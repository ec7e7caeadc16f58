#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are committed; run this again only to change them. Each seed is a
small, well-formed example or a known edge, so the fuzzer starts from inputs
that reach deep into the parser. No key is made: signature seeds carry
placeholder bytes (the minisign target signs with a key of its own).
"""

import base64
import hashlib
import io
import pathlib
import shutil
import stat
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, items):
    folder = ROOT / target
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    for item in items:
        data = item.encode() if isinstance(item, str) else item
        name = hashlib.sha1(data).hexdigest()[:16]
        (folder / name).write_bytes(data)


def json_seeds():
    return [
        '{"name":"a","port":8080,"values":[1,-2,3],"flag":true}',
        '["a",null,[2147483647,-2147483648]]',
        '["a",65535,[],false]',
        '{"name":"a","values":[],"other":1}',
        '{"name":"a","name":"b","values":[]}',
        '{"a":[{"b":{"c":[1.5e10,-0.0,1e-7,"\\u00e9\\ud83d\\ude00"]}}]}',
        '[' * 128 + ']' * 128,
        '[' * 129 + ']' * 129,
        '18446744073709551615',
        '-9223372036854775808',
        '1e400',
        '"\\u0000 \\" \\\\ \\/ \\b\\f\\n\\r\\t"',
        '{"a":1} trailing',
        '  \n\t{"x" : [ true , false , null ] }\n',
        '"\xc3\xa9 caf\xe9"',
    ]


def url_seeds():
    return [
        "https://user:pass@example.com:8443/a/b?q=1#frag",
        "http://0x7f.1/",
        "http://127.0.0.1:80/",
        "https://[::ffff:192.168.0.1]:443/p",
        "https://[2001:db8::1]/",
        "HTTPS://EXAMPLE.COM/./a/../b/%2e%2E/c",
        "https://xn--nxasmq6b.example/",
        "https://\u00e9xample.com/\u00e9?\u00e9#\u00e9",
        "file:///C:/dir/../file.txt",
        "file://host/share",
        "mailto:a@b.example",
        "web+demo:/.//not-a-host/",
        "non-special://host:1/path",
        "//other.example/path",
        "../x?y#z",
        "?only-query",
        "#only-fragment",
        " \t https://trim.example/\n ",
        "https://a.b.c.d.e.f.g.example:65535/",
        "http://[::1]:0/",
        "https://example.com:99999/",
        "http://1.2.3.4.5/",
        "http://4294967295/",
        "https://ex ample.com/",
    ]


def base64_seeds():
    return ["", "Zg==", "Zm8=", "Zm9v", "Zm9vYg", "-_-_", "+/+/", "Zh==", "====", "Zm9v\n"]


def minisign_seeds():
    sig_line = base64.b64encode(b"ED" + b"fuzzkey1" + bytes(64)).decode()
    legacy_line = base64.b64encode(b"Ed" + b"fuzzkey1" + bytes(64)).decode()
    key_line = base64.b64encode(b"Ed" + b"fuzzkey1" + bytes(32)).decode()
    glob = base64.b64encode(bytes(64)).decode()
    trusted = "timestamp:1700000000\tfile:package.zip"
    return [
        f"untrusted comment: signature\n{sig_line}\ntrusted comment: {trusted}\n{glob}\n",
        f"untrusted comment: signature\r\n{legacy_line}\r\ntrusted comment: {trusted}\r\n{glob}\r\n",
        f"untrusted comment: minisign public key\n{key_line}\n",
        # Edits of the target's own valid file: 'M', then (kind, position, byte) triples read from the end.
        b"M",
        b"M" + bytes([0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0]),
        b"M" + bytes([10, 0, 0, 0, 0, 0, 0, 0, 0x41, 2]),
        b"M" + bytes([13, 0, 0, 0, 0, 0, 0, 0, 0x30, 1]),
    ]


def paths_seeds():
    tail = bytes([0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0])
    names = [
        "bin/sidecar", "a/../b", "../escape", "/etc/passwd", "./x", "a/./b", "a//b", "dir/",
        "a\\b", "CON", "com1.txt", "lpt\u00b9", "ends ", "ends.", "input.tar.gz",
        "\u00e9t\u00e9/r\u00e9sum\u00e9.pdf", "x\x00y", "..", ".", "", " \u3000 trimmed \u2003",
        "name:with*bad?chars|<>\"", "a" * 300 + ".ext", "stem." + "e" * 40, ".hidden",
        "\U0001f600.png",
    ]
    seeds = [n.encode("utf-8") + tail for n in names]
    seeds.append(b"link" + bytes([0xff, 0xa1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1]))
    seeds.append(b"\xff\xfe invalid utf-8" + tail)
    return seeds


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = compression
            archive.writestr(info, data)
    return buffer.getvalue()


def zip_seeds():
    reg, exe, dirm = stat.S_IFREG | 0o644, stat.S_IFREG | 0o755, stat.S_IFDIR | 0o755
    return [
        zip_bytes([("bin/", b"", dirm), ("bin/sidecar", b"#!/bin/sh\necho hi\n", exe),
                   ("package_manifest.json", b'{"schemaVersion":1}', reg)]),
        zip_bytes([("a.txt", b"stored", reg)], zipfile.ZIP_STORED),
        zip_bytes([("link", b"/etc/passwd", stat.S_IFLNK | 0o777)]),
        zip_bytes([("../evil", b"x", reg)]),
        zip_bytes([("/abs", b"x", reg)]),
        zip_bytes([("a\\b", b"x", reg)]),
        zip_bytes([("a/../../b", b"x", reg)]),
        zip_bytes([("dup", b"1", reg), ("dup", b"2", reg)]),
        zip_bytes([("same", b"1", reg), ("same/", b"", dirm)]),
        zip_bytes([("suid", b"x", stat.S_IFREG | 0o4755)]),
        zip_bytes([("fifo", b"", stat.S_IFIFO | 0o644)]),
        zip_bytes([("zeros", bytes(65536), reg)]),
        zip_bytes([]),
    ]


def system_proxy_seeds():
    manual = ("<dictionary> {\n  ExceptionsList : <array> {\n    0 : *.local\n    1 : 169.254/16\n  }\n"
              "  HTTPEnable : 1\n  HTTPPort : 8080\n  HTTPProxy : proxy.example\n"
              "  HTTPSEnable : 1\n  HTTPSPort : 8443\n  HTTPSProxy : 10.0.0.1\n"
              "  ProxyAutoConfigEnable : 0\n  ProxyAutoDiscoveryEnable : 0\n  SOCKSEnable : 0\n}\n")
    return [
        manual,
        manual.replace("\n", "\r\n"),
        "<dictionary> {\n  HTTPEnable : 0\n  HTTPSEnable : 0\n}\n",
        "<dictionary> {\n  ProxyAutoConfigEnable : 1\n  ProxyAutoConfigURLString : http://wpad/wpad.dat\n}\n",
        "<dictionary> {\n  SOCKSEnable : 1\n  SOCKSPort : 1080\n  SOCKSProxy : socks.example\n}\n",
        "<dictionary> {\n  HTTPEnable : 1\n  HTTPPort : +80\n  HTTPProxy : [::1]\n}\n",
        "<dictionary> {\n  HTTPEnable : 1\n  HTTPPort : 99999\n  HTTPProxy : a@b\n}\n",
        # Desktop values, rendered: 'R', then strings and numbers for the provider.
        b"R" + b"proxy.example\\\nHTTPSEnable : 1\\\n" + bytes([1, 0x1f, 0x90, 0, 0, 0, 0, 1]),
        b"R" + b"a\\b\\c\\d\\e\\" + bytes([2, 3, 4, 5, 6, 7, 8, 9, 1]),
    ]


def login_seeds():
    state = "fuzzState_0123456789"
    body = '{"state":"%s","session":{"token":"t"}}' % state

    def post(target, payload, extra=""):
        return (f"POST {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n{extra}"
                f"Content-Length: {len(payload.encode())}\r\n\r\n{payload}")

    return [
        post(f"/desktop-login/callback?state={state}", body),
        post(f"/desktop-login/callback?x=1&state={state}&state=other", body),
        post("/desktop-login/callback?state=wrong", body),
        post(f"/desktop-login/callback?state={state}", '{"state":"wrong","session":1}'),
        post(f"/desktop-login/callback?state={state}", '{"state":"%s"}' % state),
        post(f"/desktop-login/callback?state={state}", "not json"),
        post(f"/other?state={state}", body),
        f"OPTIONS /desktop-login/callback HTTP/1.1\r\nOrigin: https://x.example\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\n",
        f"POST /desktop-login/callback?state={state} HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n",
        f"POST /desktop-login/callback?state={state} HTTP/1.1\r\nContent-Length: +5\r\ncontent-length: 2\r\n\r\n{{}}",
        f"POST /desktop-login/callback?state={state} HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "\r\n\r\n",
        "POST\r\n\r\n",
        f"POST /desktop-login/callback?state={state} HTTP/1.1\r\nX-Pad: {'a' * 17000}\r\n\r\n",
        post(f"/desktop-login/callback?state={state}", body.replace("t\"}", "\xe9\"}")),
    ]


def redaction_seeds():
    # One byte of form and secret (low two bits: line, log, text record,
    # JSON record; the rest picks the secret's shape), two of position.
    def seed(form, shape, position, text):
        return bytes([(shape << 2) | form, position & 0xFF, position >> 8]) + text.encode()

    lines = [
        "timestamp=2026-03-01T11:00:00Z request failed: 401 Authorization: Bearer abc",
        "GET https://api.example/c?access_token=x&page=2 from https://bob:pw@proxy:3128/",
        "password: correct horse battery staple, user=bob",
        'spawned ["cli", "--password", "x", "--max-tokens", 2048]',
        "prompt_tokens=512 falling back to basic rendering mode; Unexpected token '<'",
        "redirect=https%3A%2F%2Fapp%2Fcb%3Faccess_token%3Dabc%26state%3Dx",
        'body "{\\"password\\":\\"x\\"}" and <password>y</password>',
    ]
    logs = [
        "timestamp=2026-03-01T11:00:00Z key:\n  -----BEGIN PRIVATE KEY-----\n  MIIEvQIBADANBgkqhkiG9w0BAQEF\n"
        "  -----END PRIVATE KEY-----\ntimestamp=2026-03-01T11:00:01Z next\n",
        '{"time":"2026-03-01T11:00:00Z","msg":"ok"}\n{"time":"2026-03-01T11:00:01Z","token":"t"}\n',
    ]
    records = [
        '{"message":"boom","headers":[["Authorization","Bearer a"],["Accept","x"]],"n":18446744073709551617}',
        '[{"name":"Cookie","value":"sid=1"},{"usage":{"prompt_tokens":512}},1.10,-0]',
        '{"env":{"HOME":"/home/u","PWD":"/tmp"},"argv":["cli","--token","t"],"nested":{"a":{"b":[]}}}',
        '"just a string"',
    ]
    out = []
    for i, text in enumerate(lines):
        out.append(seed(0, i, 9 * i, text))
        out.append(seed(2, i + 7, 13 * i, text))
    for i, text in enumerate(logs):
        out.append(seed(1, i + 14, 40 * i + 30, text))
    for i, text in enumerate(records):
        out.append(seed(3, i + 3, 17 * i + 1, text))
        out.append(seed(3, (i + 16) | 0x20, 19 * i, text))  # planted as a key
    return out


def main():
    write("json", json_seeds())
    write("url", url_seeds())
    write("base64", base64_seeds())
    write("minisign", minisign_seeds())
    write("paths", paths_seeds())
    write("workbench_zip", zip_seeds())
    write("update_zip", zip_seeds())
    write("system_proxy", system_proxy_seeds())
    write("login_request", login_seeds())
    write("redaction", redaction_seeds())


if __name__ == "__main__":
    main()
