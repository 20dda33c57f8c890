#!/usr/bin/env python3
"""Every exported function of the public header documents its parameters
and its statuses: the comment right above its declaration has one
"@param[in]" or "@param[out]" per parameter, no @param for a name the
function does not take, and at least one @retval, each naming a status
the headers define; a VI_ERROR_PARAMETERn whose text opens with a
parameter's name names the n-th (the session is the first). Prints one
line per fault, naming the function, and exits 1 when there is any.

usage: check_function_docs.py HEADER [HEADER DEFINING STATUSES...]
"""
import re
import sys

DECLARATION = re.compile(r"^KELOX_API ViStatus _VI_FUNC (\w+)\(([^;]*?)\)\s*KELOX_NOEXCEPT;",
                         re.M | re.S)
# A command opens a line of the comment.
PARAM = re.compile(r"^[ \t]*(?:/\*|\*)?[ \t]*@param(\[(?:in|out|in,out)\])?[ \t]+(\w+)", re.M)
RETVAL = re.compile(r"^[ \t]*(?:/\*|\*)?[ \t]*@retval[ \t]+(\S+)(?:[ \t]+(\w+))?", re.M)
PARAMETER_ERROR = re.compile(r"VI_ERROR_PARAMETER(\d)$")
DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)", re.M)


def parameter_names(parameter_list):
    names = []
    for parameter in parameter_list.split(","):
        words = re.findall(r"\w+", parameter.replace("[]", ""))
        if words and words != ["void"]:
            names.append(words[-1])
    return names


def comment_above(text, start):
    """The comment that ends on the line before the declaration, or None."""
    before = text[:start].rstrip("\n")
    if not before.endswith("*/"):
        return None
    return before[before.rfind("/*"):]


def faults(header_text, statuses):
    for match in DECLARATION.finditer(header_text):
        function, parameters = match.group(1), parameter_names(match.group(2))
        comment = comment_above(header_text, match.start())
        if comment is None:
            yield f"{function}: no comment above its declaration"
            continue
        documented = {}
        for direction, name in PARAM.findall(comment):
            if not direction:
                yield f"{function}: @param {name} has no direction ([in] or [out])"
            if name in documented:
                yield f"{function}: @param {name} twice"
            documented[name] = direction
        for name in parameters:
            if name not in documented:
                yield f"{function}: no @param for {name}"
        for name in documented:
            if name not in parameters:
                yield f"{function}: @param {name} names no parameter"
        retvals = RETVAL.findall(comment)
        if not retvals:
            yield f"{function}: no @retval"
        for status, first_word in retvals:
            if status not in statuses:
                yield f"{function}: @retval {status} is no status the headers define"
            position = PARAMETER_ERROR.match(status)
            if position and first_word in parameters:
                n = int(position.group(1))
                if parameters.index(first_word) + 1 != n:
                    yield f"{function}: @retval {status} for {first_word}, parameter {parameters.index(first_word) + 1}"


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        header_text = f.read()
    statuses = set(DEFINE.findall(header_text))
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            statuses.update(DEFINE.findall(f.read()))
    found = list(faults(header_text, statuses))
    for line in found:
        print(line)
    count = len(DECLARATION.findall(header_text))
    if found:
        print(f"FAILED: {len(found)} faults in the documentation of {count} functions")
        return 1
    print(f"{count} functions: every parameter and some statuses documented")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
