#!/usr/bin/env python3
"""Every text the window shows has its English.

1. lupdate over the sources (scripts/translations.sh on a copy of the
   catalogue) finds no text that the catalogue lacks or leaves unfinished.
2. No Chinese string literal in the window's code is outside tr(),
   QCoreApplication::translate(), QT_TRANSLATE_NOOP() or QT_TR_NOOP(), where lupdate
   would never see it. The language menu's names are meant to stay as they
   are (UiLanguage.cpp).

Usage: translations_complete.py SOURCE-DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

root = sys.argv[1]
failures = []

with tempfile.TemporaryDirectory() as tmp:
    ts = os.path.join(tmp, "en.ts")
    shutil.copy(os.path.join(root, "src/app/translations/vk83tool_en.ts"), ts)
    subprocess.run([os.path.join(root, "scripts/translations.sh"), ts], check=True)
    text = open(ts, encoding="utf-8").read()
    messages = text.split("<message>")[1:]
    total = len(messages)
    for m in messages:
        if 'type="unfinished"' in m or "<translation></translation>" in m:
            source = re.search(r"<source>(.*?)</source>", m, re.S)
            failures.append("no English for: " + (source.group(1) if source else m.strip()))
    print(f"FIGURE: texts translated: {total - len(failures)} of {total}")

CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")
MARKED = re.compile(r"(?:\btr|\btranslate|QT_TRANSLATE_NOOP|QT_TR_NOOP)\s*\(\s*(?:\"[^\"]*\"\s*,\s*)?$")


def literals(code):
    """(start, text) of each string literal outside comments."""
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if code.startswith("//", i):
            i = code.find("\n", i)
            i = n if i < 0 else i
        elif code.startswith("/*", i):
            i = code.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c == "'":
            j = i + 1
            while j < n and code[j] != "'":
                j += 2 if code[j] == "\\" else 1
            i = j + 1
        elif c == '"':
            j = i + 1
            while j < n and code[j] != '"':
                j += 2 if code[j] == "\\" else 1
            yield i, code[i + 1:j]
            i = j + 1
        else:
            i += 1


for folder in ("src/app", "src/device", "src/detect", "src/live"):
    for dirpath, _, names in os.walk(os.path.join(root, folder)):
        for name in names:
            if not name.endswith((".cpp", ".h")) or name.startswith("UiLanguage."):
                continue
            path = os.path.join(dirpath, name)
            code = open(path, encoding="utf-8").read()
            # A literal continued on the next line joins its first part.
            previous_end, marked = -1, False
            for start, body in literals(code):
                joined = previous_end >= 0 and code[previous_end:start].strip() == ""
                previous_end = start + len(body) + 2
                if not joined:
                    marked = bool(MARKED.search(code[max(0, start - 120):start]))
                if CJK.search(body) and not marked:
                    line = code.count("\n", 0, start) + 1
                    failures.append(f"{os.path.relpath(path, root)}:{line}: \"{body}\" is not translated")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
