#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

fuzz_template: the engine's own fixtures and the shared templates of up to 40 KB each (the larger
    ones add size, not kinds of markup); fuzz_script: the scripts those templates hold, the
    scripts of the engine's script tests and the hand-written seeds already there;
    fuzz_expression: the bracketed expressions of the templates' memos and the expression tests'
    texts, some with a display format after "\\x01"; fuzz_ini, fuzz_escpos_status,
    fuzz_status_request: the settings files beside the program and in the tests, status answers,
    requests.

Run it again after a template or a test changed; then fold in what fuzzing found with
scripts/fuzz.sh --merge. usage: make_seeds.py [SHARED_FR3_DIR]
"""
import hashlib
import html
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
shared = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else root.parent / "shared/fixtures/fr3")
corpus = root / "fuzz/corpus"
engine_tests = root / "tests/report/engine"


def put(target, data, name=None):
    if isinstance(data, str):
        data = data.encode("utf-8")
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    name = name or hashlib.sha1(data).hexdigest()[:16]
    (folder / name).write_bytes(data)


templates = sorted((engine_tests / "fixtures").rglob("*.fr3")) + sorted(shared.glob("*.fr3"))
expressions = set()
for path in templates:
    data = path.read_bytes()
    if path.is_relative_to(shared) and len(data) > 40_000:
        continue
    put("fuzz_template", data, path.stem[:40] + ".fr3")
    m = re.search(rb'ScriptText\.Text="([^"]*)"', data)
    if m:
        put("fuzz_script", html.unescape(m.group(1).decode("utf-8", "replace")))
    for text in re.findall(rb'\bText="([^"]*)"', data):
        for e in re.findall(r"\[([^\[\]]+)\]", html.unescape(text.decode("utf-8", "replace"))):
            expressions.add(e)

# The raw string literals of the script tests: the scripts they run.
test = (engine_tests / "tst_script.cpp").read_text(encoding="utf-8")
for text in re.findall(r'R"\((.*?)\)"', test, re.S):
    put("fuzz_script", text)

test = (engine_tests / "tst_expression.cpp").read_text(encoding="utf-8")
for text in re.findall(r'QTest::newRow\([^;]*?<<\s*QStringLiteral\("((?:[^"\\]|\\.)*)"\)', test):
    expressions.add(text.encode().decode("unicode_escape"))
formats = ["%2.2n", "#,##0.00", "dd.mm.yyyy hh:nn", "Yes,No", "%s|%d", "!99/99/0000;1;_"]
for n, text in enumerate(sorted(expressions)[:400]):
    put("fuzz_expression", text if n % 5 else text + "\x01" + formats[n // 5 % len(formats)])

# fuzz_ini: the first byte modulo 4 chooses the reader (0 config.ini, 1 printers.ini,
# 2 suite-keys.ini, 3 the decoder alone); for config.ini its upper bits choose the group of
# settings read (six groups).
configs = {
    "config-packaged": (root / "packaging/config.ini").read_bytes(),
    "config-all": b"[server]\r\nserver_name = db.local\r\nserver_port=3307\r\nserver_user='pos'\r\n"
    b"server_pass=EL8DOsoL6NrFiD\r\nread_timeout=x\r\n[logs]\r\nmax_size_mb=1\r\nkeep=0\r\n"
    b"[monitor]\r\nunattended=yes\r\npoll_interval=100000\r\nempty_order_wait=-5\r\n"
    b"[archive]\r\nkeep_days=30\r\n[report]\r\nlocale=ar_SA\r\npicture_folders=/srv/logos;;b\r\n"
    b"[status]\r\nlisten=[::1]:8631\r\ntoken=t\r\nmetrics_open=1\r\n",
    "config-utf16": b"\xff\xfe" + "[status]\r\nlisten=0.0.0.0:9000\r\n".encode("utf-16-le"),
}
for name, data in configs.items():
    for group in range(6):
        put("fuzz_ini", bytes([4 * group]) + data, f"{name}-{group}")
put("fuzz_ini", b"\1" + (root / "packaging/printers.ini").read_bytes(), "printers-packaged")
put("fuzz_ini", b"\1[Grill]\nnames=Grill, Kitchen 1\ntarget=escpos://10.0.0.7:9100\nmode=text\n"
    b"columns=40\ncodepage=864\nred=yes\nbeep=3\nbackup=Bar\n[Bar]\ntarget=cups:BarQueue\n"
    b"backup=Grill\n[Usb]\ntarget=escpos:///dev/usb/lp0\ndpi=180\nwidth=360\ncut=none\n"
    b"drawer=1\n[Pass]\ntarget=pdf:///var/spool/zentaro/Kitchen Pass\n[A]\ntarget=lpr://h/q\n",
    "printers-all")
put("fuzz_ini", b"\1\xff\xfe" + "[Bar]\r\ntarget=cups:Bar\r\n".encode("utf-16-le"), "printers-utf16")
put("fuzz_ini", b"\2" + (root / "suite-keys.ini").read_bytes(), "keys-packaged")
put("fuzz_ini", b"\2[Encrypt]\nPasswordKey=$FFFF\nMultiplier=0x10\nAddend=70000\n", "keys-bad")
put("fuzz_ini", b"\3\x5d\x9e\x6d\xce\xbf\x58EL8DOsoL6NrFiD", "decode")

# fuzz_escpos_status: DLE EOT 1 to 4 answers.
for name, data in {
    "ready": b"\x16\x12\x12\x12",
    "paper-end": b"\x1e\x32\x12\x72",
    "cover-open": b"\x1e\x16\x12\x12",
    "cutter": b"\x1e\x12\x1a\x12",
    "near-end": b"\x16\x12\x12\x1e",
    "short": b"\x16\x12",
    "not-status": b"HTTP",
    "long": b"\x16\x12\x12\x12\x16\x12\x12\x12",
}.items():
    put("fuzz_escpos_status", data, name)

# fuzz_status_request: requests as they come over the wire.
token = "s3cr%26t%20tok%2Fen"
for n, request in enumerate([
    "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
    f"GET /?token={token} HTTP/1.1\r\n\r\n",
    "GET /status.json HTTP/1.1\r\nAuthorization: Bearer s3cr&t tok/en\r\n\r\n",
    "HEAD /metrics HTTP/1.1\r\nauthorization: bearer wrong\r\n\r\n",
    "GET /healthz HTTP/1.1\r\n\r\n",
    f"GET /printers/Grill%20A?token={token}&x=1 HTTP/1.1\r\n\r\n",
    f"GET /paper/Grill%20A/1?token={token} HTTP/1.1\r\n\r\n",
    "GET /paper/Grill%20A/18446744073709551616 HTTP/1.1\r\n\r\n",
    "POST /status.json HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1",
    "GET /printers/B%C3%A4r%20%221%22 HTTP/1.1\r\nAuthorization: Bearer  s3cr&t tok/en \r\n\r\n",
]):
    put("fuzz_status_request", request, f"request-{n}")
