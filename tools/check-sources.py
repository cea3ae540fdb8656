#!/usr/bin/python3
"""Checks of the source tree that no compiler makes; each prints what it found wrong and
exits with 1 then, else 0.

    check-sources.py public-header HEADER TESTFOLDER
        Every function that the public header declares is called (or named) in one of the
        .cpp files of TESTFOLDER, the header's own test program: so the header cannot
        declare a function the library lacks, nor one whose signature differs from the
        library's, without the link of that program failing.

    check-sources.py file-references ROOT
        Every source file (Zk*.cpp or Zk*.h) that a comment of Source/ names exists in the
        tree. A file that the build writes is named on a comment line that says
        "in the build folder".
"""
import os
import re
import sys


def declared_functions(header):
    """Names of the functions the header declares (at the start of a line, outside comments
    and preprocessor lines)."""
    names = []
    text = open(header, encoding="utf-8").read()
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"^\s*#[^\n]*", "", text, flags=re.M)
    text = re.sub(r"struct\s+\w+\s*\{[^}]*\}\s*;", "", text)
    for statement in text.split(";"):
        statement = statement.strip()
        if not statement or statement.startswith("typedef") or "struct " in statement.split("(")[0]:
            continue
        match = re.match(r"(?:[A-Za-z_][\w]*[\s\*]+)+([A-Za-z_]\w*)\s*\(", statement.replace("\n", " "))
        if match:
            names.append(match.group(1))
    return names


def check_public_header(header, folder):
    sources = ""
    for name in sorted(os.listdir(folder)):
        if name.endswith(".cpp"):
            sources += open(os.path.join(folder, name), encoding="utf-8").read()
    names = declared_functions(header)
    missing = [n for n in names if not re.search(r"\b" + re.escape(n) + r"\s*\(", sources)]
    for name in missing:
        print(f"{header}: {name} is declared but no test in {folder} calls it")
    print(f"{len(names)} functions declared, {len(names) - len(missing)} called by the header tests")
    return 1 if missing else 0


def check_file_references(root):
    present = set()
    for folder, _, files in os.walk(root):
        if "/build" in folder[len(root):] or "/.git" in folder[len(root):]:
            continue
        present.update(files)
    wrong = 0
    for folder, _, files in os.walk(os.path.join(root, "Source")):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                if "//" not in line or "in the build folder" in line:
                    continue
                comment = line[line.index("//"):]
                for named in re.findall(r"[\w/]*Zk\w*\.(?:cpp|h)\b", comment):
                    if os.path.basename(named) not in present:
                        print(f"{path}:{number}: names {named}, which does not exist")
                        wrong += 1
    return 1 if wrong else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "public-header":
        return check_public_header(sys.argv[2], sys.argv[3])
    if len(sys.argv) == 3 and sys.argv[1] == "file-references":
        return check_file_references(sys.argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
