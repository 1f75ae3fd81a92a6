"""The code examples of the project's markdown, built and run as a reader would build and run them.

    doc_examples.py install SOURCE BUILD PREFIX
        builds the library alone as a shared library, with the Python
        package, into BUILD and installs both into PREFIX, as README.md and
        docs/python.md say to install them.
    doc_examples.py check SOURCE PREFIX SCRATCH [FILE.md...]
        checks README.md, CHANGELOG.md and docs/*.md of SOURCE (or the files
        given): every fenced ```c, ```cpp and ```python block is built against
        the package installed in PREFIX and run, each in a fresh folder of its
        own under SCRATCH; every fence names its language; every relative link
        leads to a file of the tree, and every #anchor to a heading.
    doc_examples.py faults SOURCE PREFIX SCRATCH FOLDER
        runs `check` on each markdown file of FOLDER alone, each of which holds
        one planted fault and names it in a line `<!-- expect: WORDS -->`:
        the check must fail, and its output must hold WORDS.

The conventions, which docs/testing.md describes for the docs' writers:

- C is built with `cc -std=c99 -Wall -Wextra -Werror`, C++ with
  `c++ -std=c++17 -Wall -Wextra -Werror`, each with what `pkg-config --cflags
  --libs targa_image` says for the install. Python runs under this script's
  interpreter.
- An example runs in an empty folder, with no arguments, standard input from
  /dev/null and the install's library folder as the whole LD_LIBRARY_PATH
  (the docs' /opt/targa/lib), so that ctypes.CDLL finds the library by name
  as the docs say; except a Python example that imports the package targa,
  which runs with the install's package folder as the whole PYTHONPATH and
  no LD_LIBRARY_PATH, as the package needs none. It passes when it exits 0
  and writes nothing to standard error: an example reports a failure in
  both ways.
- An example that reads a file names it in its fence's info string, after
  the language, as NAME=PATH: the folder then holds NAME, a copy of the
  source tree's PATH (```c in.tga=data/leaves.tga).
- Blocks that are not programs are fenced as sh, text or cmake; a fence
  without a language, or with another one, is an error, so that no example
  is left out unseen.
- No example uses the 3.x interface, which 4.0 removes (RETIRED_* below):
  its headers, its C++ names or its C calls. The prose may name them, as the
  CHANGELOG's tables of moves do.

Environment: CMAKE, GENERATOR, CXX_COMPILER, C_COMPILER and PKG_CONFIG name
the programs; they default to cmake, Unix Makefiles, c++, cc and pkg-config.
The exit status is the verdict.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

EXAMPLE_LANGUAGES = {"c": "example.c", "cpp": "example.cpp", "python": "example.py"}
OTHER_LANGUAGES = {"sh", "text", "cmake"}
RUN_SECONDS = 60

# The 3.x interface, which 4.0 removes. While it is still in the tree, much
# of it builds: the shared library exports C alone, so its out-of-line C++
# calls no longer link, but its headers, their inline parts and its C calls
# do. So an example is checked for them by name, before it is built.
RETIRED_HEADERS = {"targa/read.h", "targa/writer.h", "targa/file.h", "targa/metadata.h"}
# Names of namespace targa, as an example spells them: targa::NAME. Those
# that 4.0 keeps (Result, PixelFormat, RowOrder, Alpha, AlphaRule, Origin,
# Metadata, PacketCounts, ReadCallbacks, result_name and the rest) are not
# here.
RETIRED_CPP = {
    "read", "read_info", "read_into", "read_input", "read_postage_stamp", "read_developer_directory",
    "count_packets", "write", "write_into", "write_targa", "Image", "ImageInfo", "ReadOptions", "Output",
    "Status", "InputBytes", "OutputBytes", "OutputFile", "Layout", "AlphaForm", "Pixels", "PixelKind",
    "WriteOptions", "DeveloperEntry", "DeveloperField", "MetadataProblem", "ReadResult", "ReadStatus",
    "read_result_name", "TargaPixels", "TargaPixelKind", "TargaOrigin", "TargaWriteOptions", "TargaWriteResult",
    "targa_write_result_name", "targa_result_name", "targa_image_type_name",
}
# The C interface's 3.x calls, types and init functions, in any language.
RETIRED_C = {
    "targa_read", "targa_read_file", "targa_read_info", "targa_read_info_file", "targa_read_into",
    "targa_read_into_file", "targa_read_info_metadata", "targa_read_info_metadata_file",
    "targa_read_developer_directory", "targa_read_developer_directory_file", "targa_read_postage_stamp",
    "targa_read_postage_stamp_file", "targa_read_callback", "targa_read_info_callback", "targa_read_into_callback",
    "targa_image", "targa_image_free", "targa_image_width", "targa_image_height", "targa_image_format",
    "targa_image_stride", "targa_image_pixels", "targa_image_colour_map", "targa_image_colour_map_entries",
    "targa_image_get_info", "targa_image_info", "targa_image_info_init", "targa_read_options",
    "targa_read_options_init", "targa_output", "targa_output_init", "targa_pixels", "targa_pixels_init",
    "targa_write_options", "targa_write_options_init", "targa_layout", "targa_pixel_kind", "targa_alpha_form",
    "targa_write", "targa_write_image", "targa_write_to_memory", "targa_write_image_to_memory", "targa_write_into",
    "targa_write_image_into",
}
# Their enumerators, by prefix.
RETIRED_C_PREFIXES = ("TARGA_LAYOUT_", "TARGA_KIND_", "TARGA_ALPHA_FORM_")


class Block:
    """One fenced block: where it opens, its language, its info string's other words, its text."""

    def __init__(self, path, line, language, words, text):
        self.path = path
        self.line = line
        self.language = language
        self.words = words
        self.text = text

    def where(self):
        return f"{shown(self.path)}:{self.line}: ```{' '.join([self.language] + self.words)}"


def shown(path):
    """A path as a message shows it: from the current folder where it lies within it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def parse(path, problems):
    """The fenced blocks of markdown file `path`, and its lines outside them, as (number, line) pairs.

    A fence is three or more backticks or tildes, indented or not (a list
    item's are); it closes at a line of the same character, at least as many,
    and nothing else, as CommonMark has it.
    """
    blocks = []
    prose = []
    with open(path, encoding="utf-8") as file:
        lines = file.read().split("\n")
    opening = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")
    fence = None
    for number, line in enumerate(lines, start=1):
        if fence is None:
            match = opening.match(line)
            if match and not (match.group(2)[0] == "`" and "`" in match.group(3)):
                info = match.group(3).split()
                fence = (match.group(2), number, info[0] if info else "", info[1:], [])
            else:
                prose.append((number, line))
            continue
        marks, start, language, words, text = fence
        stripped = line.strip()
        if stripped and set(stripped) == {marks[0]} and len(stripped) >= len(marks):
            blocks.append(Block(path, start, language, words, "\n".join(text) + "\n"))
            fence = None
        else:
            text.append(line)
    if fence is not None:
        problems.append(f"{shown(path)}:{fence[1]}: the fence opened here is not closed")
    return blocks, prose


def slug(heading):
    """The anchor GitHub gives a heading: its text as shown, lower case, punctuation left out, spaces as hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text stands for it
    text = text.replace("`", "").replace("*", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    """The anchors of every heading of markdown file `path`, a repeated one with -1, -2 after it."""
    _, prose = parse(path, [])
    seen = {}
    result = set()
    for _, line in prose:
        match = re.match(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        base = slug(match.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def paragraphs(prose):
    """The prose's paragraphs, each as its first line's number and its lines joined, so that a link may span lines."""
    result = []
    for number, line in prose:
        if not line.strip():
            continue
        if result and result[-1][2] == number - 1:
            result[-1] = (result[-1][0], result[-1][1] + " " + line.strip(), number)
        else:
            result.append((number, line.strip(), number))
    return [(first, text) for first, text, _ in result]


def check_links(path, prose, problems):
    """Every relative link of the prose leads to a file or folder, and every #anchor to a heading there."""
    link = re.compile(r"\[(?:[^\]]*)\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
    for number, text in paragraphs(prose):
        text = re.sub(r"`[^`]*`", "", text)  # code spans hold no links
        for target in link.findall(text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # https:, mailto: and the like
            file_part, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(resolved):
                problems.append(f"{shown(path)}:{number}: the link to {target} leads to {shown(resolved)}, "
                                "which does not exist")
                continue
            if anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                problems.append(f"{shown(path)}:{number}: the link to {target}: {shown(resolved)} has no heading "
                                f"with anchor #{anchor}")


def install_dir(prefix):
    """The install's library folder (lib, lib64, lib/x86_64-linux-gnu, ...), found by its pkg-config file."""
    found = glob.glob(os.path.join(prefix, "**", "pkgconfig", "targa_image.pc"), recursive=True)
    if not found:
        sys.exit(f"doc_examples: no pkgconfig/targa_image.pc under {prefix}: run `doc_examples.py install` first")
    return os.path.dirname(os.path.dirname(found[0]))


def package_dir(prefix):
    """The install's Python package folder (lib/python3/dist-packages), found by the package's recorded library."""
    found = glob.glob(os.path.join(prefix, "**", "targa", "_library_path.py"), recursive=True)
    if not found:
        sys.exit(f"doc_examples: no targa/_library_path.py under {prefix}: run `doc_examples.py install` first")
    return os.path.dirname(os.path.dirname(found[0]))


def uses_package(block):
    """Whether a Python example imports the package targa (not just the library, through ctypes)."""
    return re.search(r"^\s*(import|from)\s+targa\b", block.text, re.MULTILINE) is not None


def run(command, **kwargs):
    """Runs `command`; its exit status and its standard output and error, as text."""
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              errors="replace", **kwargs)
    except subprocess.TimeoutExpired:
        return None, "", f"did not end within {RUN_SECONDS} s"
    return done.returncode, done.stdout, done.stderr


def retired_names(text):
    """What of the 3.x interface the example's text uses, in the order it first appears."""
    found = []
    for header in re.findall(r"#\s*include\s*<([^>]+)>", text):
        if header in RETIRED_HEADERS:
            found.append(f"<{header}>")
    for name in re.findall(r"\btarga::(\w+)", text):
        if name in RETIRED_CPP:
            found.append(f"targa::{name}")
    for name in re.findall(r"\b[A-Za-z_]\w*", text):
        if name in RETIRED_C or name.startswith(RETIRED_C_PREFIXES):
            found.append(name)
    return list(dict.fromkeys(found))


def run_example(block, number, source, scratch, libdir, packages, problems):
    """Builds and runs one example in its own fresh folder; a problem for each way it fails."""
    retired = retired_names(block.text)
    if retired:
        problems.append(f"{block.where()}: it uses the 3.x interface, which 4.0 removes: {', '.join(retired)}")
        return
    folder = os.path.join(scratch, f"{os.path.basename(block.path)}.{number:02d}.{block.language}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    build = os.path.join(scratch, "builds", os.path.basename(folder))
    shutil.rmtree(build, ignore_errors=True)
    os.makedirs(build)

    for word in block.words:
        name, equals, origin = word.partition("=")
        if not equals or not name or "/" in name or not origin:
            problems.append(f"{block.where()}: the info string's word '{word}' is not NAME=PATH")
            return
        if not os.path.isfile(os.path.join(source, origin)):
            problems.append(f"{block.where()}: {origin}, the file for {name}, is not in the source tree")
            return
        shutil.copyfile(os.path.join(source, origin), os.path.join(folder, name))

    program = os.path.join(build, EXAMPLE_LANGUAGES[block.language])
    with open(program, "w", encoding="utf-8") as file:
        file.write(block.text)

    if block.language == "python":
        command = [sys.executable, program]
    else:
        pkg_config = [os.environ.get("PKG_CONFIG", "pkg-config")]
        status, flags, errors = run(pkg_config + ["--cflags", "--libs", "targa_image"],
                                    env=dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig")))
        if status != 0:
            problems.append(f"{block.where()}: pkg-config finds no targa_image in {libdir}/pkgconfig: {errors}")
            return
        if block.language == "c":
            compile_line = [os.environ.get("C_COMPILER", "cc"), "-std=c99"]
        else:
            compile_line = [os.environ.get("CXX_COMPILER", "c++"), "-std=c++17"]
        executable = os.path.join(build, "example")
        compile_line += ["-Wall", "-Wextra", "-Werror", program] + flags.split() + ["-o", executable]
        status, output, errors = run(compile_line)
        if status != 0:
            problems.append(f"{block.where()}: the build failed:\n  $ {' '.join(compile_line)}\n{output}{errors}")
            return
        command = [executable]

    # The example's own surroundings: no library path but the install's, and
    # nothing preloaded from the test run's.
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH")}
    if block.language == "python" and uses_package(block):
        environment["PYTHONPATH"] = packages
    else:
        environment["LD_LIBRARY_PATH"] = libdir
    with open(os.devnull) as nothing:
        status, output, errors = run(command, cwd=folder, env=environment, stdin=nothing, timeout=RUN_SECONDS)
    shown = "".join(f"  | {line}\n" for line in output.splitlines())
    if status != 0:
        why = errors if status is None else f"exit status {status}"
        problems.append(f"{block.where()}: it ran, and failed: {why}\n{shown}{errors if status is not None else ''}")
    elif errors:
        problems.append(f"{block.where()}: it exited 0, but wrote to standard error:\n{errors}")
    else:
        print(f"ok   {block.where()}")
        sys.stdout.write(shown)


def check(source, prefix, scratch, files):
    """Checks every file; the problems found, each a message that says where."""
    libdir = install_dir(prefix)
    packages = package_dir(prefix)
    problems = []
    examples = 0
    for path in files:
        blocks, prose = parse(path, problems)
        check_links(path, prose, problems)
        for block in blocks:
            if block.language in EXAMPLE_LANGUAGES:
                examples += 1
                run_example(block, examples, source, scratch, libdir, packages, problems)
            elif block.language not in OTHER_LANGUAGES:
                named = f"'{block.language}'" if block.language else "no language"
                problems.append(f"{block.where()}: the fence has {named}: examples are "
                                f"{', '.join(sorted(EXAMPLE_LANGUAGES))}; other blocks {', '.join(sorted(OTHER_LANGUAGES))}")
    print(f"doc_examples: {examples} examples in {len(files)} files")
    return problems


def install(source, build, prefix):
    cmake = os.environ.get("CMAKE", "cmake")
    configure = [cmake, "-G", os.environ.get("GENERATOR", "Unix Makefiles"), "-S", source, "-B", build,
                 f"-DCMAKE_CXX_COMPILER={os.environ.get('CXX_COMPILER', 'c++')}", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                 "-DBUILD_SHARED_LIBS=ON", "-DTARGA_BUILD_DEMO=OFF", "-DTARGA_BUILD_TOOLS=OFF",
                 "-DTARGA_BUILD_TESTS=OFF", "-DTARGA_BUILD_BENCH=OFF", "-DTARGA_INSTALL=ON", "-DTARGA_PYTHON=ON"]
    shutil.rmtree(prefix, ignore_errors=True)
    for command in (configure, [cmake, "--build", build, "-j", "2"], [cmake, "--install", build, "--prefix", prefix]):
        print("$ " + " ".join(command), flush=True)
        if subprocess.run(command).returncode != 0:
            return 1
    print(f"doc_examples: the library and the Python package installed into {prefix}")
    return 0


def faults(source, prefix, scratch, folder):
    """Each file of `folder` must fail the check, for the reason its expect line names."""
    failed = 0
    files = sorted(glob.glob(os.path.join(folder, "*.md")))
    if not files:
        sys.exit(f"doc_examples: no markdown files in {folder}")
    for path in files:
        with open(path, encoding="utf-8") as file:
            expected = re.search(r"<!-- expect: (.*?) -->", file.read())
        if not expected:
            print(f"FAIL {path}: it has no `<!-- expect: WORDS -->` line")
            failed += 1
            continue
        name = os.path.splitext(os.path.basename(path))[0]
        status, output, errors = run([sys.executable, os.path.abspath(__file__), "check", source, prefix,
                                      os.path.join(scratch, name), path])
        said = output + errors
        if status == 0:
            print(f"FAIL {path}: the check passed, though the file's fault should fail it:\n{said}")
            failed += 1
        elif expected.group(1) not in said:
            print(f"FAIL {path}: the check failed, but without saying '{expected.group(1)}':\n{said}")
            failed += 1
        else:
            print(f"ok   {path}: failed, saying '{expected.group(1)}'")
    return 1 if failed else 0


def main(arguments):
    if len(arguments) >= 4 and arguments[0] == "install":
        return install(*arguments[1:4])
    if len(arguments) >= 4 and arguments[0] == "check":
        source, prefix, scratch = (os.path.abspath(a) for a in arguments[1:4])
        files = [os.path.abspath(f) for f in arguments[4:]]
        if not files:
            files = [os.path.join(source, "README.md"), os.path.join(source, "CHANGELOG.md")]
            files += sorted(glob.glob(os.path.join(source, "docs", "*.md")))
        problems = check(source, prefix, scratch, files)
        for problem in problems:
            print(f"FAIL {problem}")
        return 1 if problems else 0
    if len(arguments) == 5 and arguments[0] == "faults":
        return faults(*(os.path.abspath(a) for a in arguments[1:5]))
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
