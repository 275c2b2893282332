#!/usr/bin/env python3
"""Fills two corpus folders for the engine's fuzz targets.

TEMPLATES: the shared .fr3 templates and the tests' own fixtures (fuzz_engine_loader).
SCRIPTS: the scripts those templates hold, the scripts of tst_script.cpp and the seeds kept
beside this file (fuzz_engine_script).

usage: make_seeds.py SHARED_FR3_DIR TEMPLATES SCRIPTS
"""
import html
import pathlib
import re
import shutil
import sys

here = pathlib.Path(__file__).resolve().parent
engine_tests = here.parent
shared, templates, scripts = (pathlib.Path(a) for a in sys.argv[1:4])
templates.mkdir(parents=True, exist_ok=True)
scripts.mkdir(parents=True, exist_ok=True)

sources = sorted(shared.glob("*.fr3")) + sorted((engine_tests / "fixtures").rglob("*.fr3"))
for n, path in enumerate(sources):
    data = path.read_bytes()
    shutil.copy(path, templates / f"t{n:03}.fr3")
    m = re.search(rb'ScriptText\.Text="([^"]*)"', data)
    if m:
        text = html.unescape(m.group(1).decode("utf-8", "replace"))
        (scripts / f"t{n:03}.pas").write_text(text, encoding="utf-8")

# Raw string literals of the script tests: the scripts they run.
test = (engine_tests / "tst_script.cpp").read_text(encoding="utf-8")
for n, text in enumerate(re.findall(r'R"\((.*?)\)"', test, re.S)):
    (scripts / f"s{n:03}.pas").write_text(text, encoding="utf-8")
for n, text in enumerate(re.findall(r'<< "((?:[^"\\]|\\.)*begin(?:[^"\\]|\\.)*)"', test)):
    text = text.encode().decode("unicode_escape")
    (scripts / f"e{n:03}.pas").write_text(text, encoding="utf-8")

for path in sorted((here / "seeds").glob("*.pas")):
    shutil.copy(path, scripts / path.name)
