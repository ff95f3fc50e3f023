#!/usr/bin/env python3
"""check_imports.py OBJDUMP EXE [DLL ...]: the .exe imports only the DLLs named (case does not
matter), and no arithmetic from the C runtime DLL: every math function the program uses is
linked into it, so that no DLL version decides a result."""

import re
import subprocess
import sys

# The C library's math functions (and their float and long double forms).
MATH = {"acos", "asin", "atan", "atan2", "cbrt", "ceil", "cos", "cosh", "erf", "erfc", "exp",
        "exp2", "expm1", "fabs", "floor", "fma", "fmod", "frexp", "hypot", "ldexp", "lgamma",
        "log", "log10", "log1p", "log2", "logb", "modf", "nearbyint", "pow", "remainder", "rint",
        "round", "sin", "sinh", "sqrt", "tan", "tanh", "tgamma", "trunc", "_hypot", "_copysign"}
MATH |= {f + "f" for f in MATH} | {f + "l" for f in MATH}


def main():
    objdump, exe, allowed = sys.argv[1], sys.argv[2], {d.lower() for d in sys.argv[3:]}
    out = subprocess.run([objdump, "-p", exe], check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    imports = {}
    current = None
    for line in out.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = m.group(1)
            imports[current] = []
            continue
        m = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if current and m:
            imports[current].append(m.group(1))
        elif not line.strip():
            current = None if current and imports[current] else current
    problems = [d for d in imports if d.lower() not in allowed]
    for dll, names in imports.items():
        for name in names:
            if name in MATH:
                problems.append("%s from %s" % (name, dll))
    print("%s imports %s" % (exe, ", ".join(sorted(imports, key=str.lower))))
    if problems:
        print("not allowed: " + ", ".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
