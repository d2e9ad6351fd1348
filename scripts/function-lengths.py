#!/usr/bin/env python3
"""The longest C++ functions: lines from the line naming a function to its
closing brace, comments and blank lines included, longest first.

    scripts/function-lengths.py [PATH...]     (default: src sim)
    MIN=60 scripts/function-lengths.py        (only those of 60 lines or more; default 60)

A brace counter, not a compiler: comments, strings, character literals and
preprocessor lines are blanked first; a brace opened at namespace or class
scope after a parenthesised head (not a control statement, not an
initialiser) is a function body, and everything inside it (lambdas, local
classes) counts as part of that function.
"""
import os
import re
import sys


def blank(src):
    """The source with comments, literals and preprocessor lines blanked, newlines kept."""
    out = []
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if src.startswith('//', i):
            j = src.find('\n', i)
            i = n if j < 0 else j
            continue
        if src.startswith('/*', i):
            j = src.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', src[i:j]))
            i = j
            continue
        raw = re.match(r'R"([^(]*)\(', src[i:i + 20])
        if raw:
            end = ')' + raw.group(1) + '"'
            j = src.find(end, i)
            j = n if j < 0 else j + len(end)
            out.append('""' + re.sub(r'[^\n]', '', src[i:j]))
            i = j
            continue
        if c in '"\'':
            if c == "'" and i > 0 and src[i - 1].isalnum():  # a digit separator: 1'000
                out.append(' ')
                i += 1
                continue
            j = i + 1
            while j < n and src[j] != c:
                j += 2 if src[j] == '\\' else 1
            out.append(c + c + re.sub(r'[^\n]', '', src[i:j + 1]))
            i = j + 1
            continue
        if c == '#' and src[:i].rsplit('\n', 1)[-1].strip() == '':
            k = i
            while True:
                k = src.find('\n', k)
                k = n if k < 0 else k
                if src[k - 1:k] == '\\':
                    k += 1
                    continue
                break
            out.append(re.sub(r'[^\n]', ' ', src[i:k]))
            i = k
            continue
        out.append(c)
        i += 1
    return ''.join(out)


CONTROL = {'if', 'for', 'while', 'switch', 'catch', 'return', 'else', 'do'}


def functions(path):
    """(lines, name, path, first line) of each function defined in path."""
    with open(path, encoding='utf-8', errors='replace') as f:
        src = blank(f.read())
    stack = []  # 'scope', 'block', or (name, first line) for a function body
    head_start = 0
    found = []

    def in_function():
        return any(isinstance(s, tuple) for s in stack)

    for i, c in enumerate(src):
        if c == ';':
            if not in_function():
                head_start = i + 1
        elif c == '{':
            if in_function():
                stack.append('block')
            else:
                head = ' '.join(src[head_start:i].split())
                if (re.search(r'\b(namespace|class|struct|union|enum)\b[^()]*$', head) or head.startswith('extern')
                        or '(' not in head or re.search(r'=\s*$', head) or re.search(r'\)\s*=', head)):
                    stack.append('scope')
                else:
                    m = re.search(r'([~\w:<>]+|operator\s*[^\s(]+)\s*\(', head)
                    name = m.group(1) if m else head[:40]
                    raw_head = src[head_start:i]
                    k = raw_head.find(name.split('::')[0]) if m else 0
                    line = src.count('\n', 0, head_start + max(k, 0)) + 1
                    stack.append('block' if name.split('::')[-1] in CONTROL else (name, line))
            head_start = i + 1
        elif c == '}':
            if stack:
                s = stack.pop()
                if isinstance(s, tuple):
                    found.append((src.count('\n', 0, i) + 1 - s[1] + 1, s[0], path, s[1]))
            if not in_function():
                head_start = i + 1
    return found


def main():
    found = []
    for root in sys.argv[1:] or ['src', 'sim']:
        if os.path.isfile(root):
            found += functions(root)
            continue
        for folder, _, files in os.walk(root):
            for name in files:
                if name.endswith(('.cpp', '.h', '.c')):
                    found += functions(os.path.join(folder, name))
    least = int(os.environ.get('MIN', '60'))
    for lines, name, path, line in sorted(found, reverse=True):
        if lines >= least:
            print(f'{lines:5d}  {name}  {path}:{line}')


if __name__ == '__main__':
    main()
