#!/usr/bin/env python3
"""The architecture check of the product sources.

    check_layers.py SOURCE_ROOT     check the tree; exit 0 when clean, 1 otherwise
    check_layers.py --self-test     check the scanner on a table of snippets

Rules (each finding is printed as "path:line: rule: what"):

  files    Above the runtime library (transfer/, service_server/,
           service_client/, standalone_server/, standalone_client/) only the
           files window's production form touches the file system:
               transfer/qx_trasko_posix_files.*
           Flagged elsewhere: includes of <filesystem>, <fstream>, <fcntl.h>,
           <sys/stat.h>, <dirent.h>, "Poco/File.h", "Poco/DirectoryIterator.h",
           "Poco/FileStream.h", "Poco/TemporaryFile.h"; uses of Poco::File,
           Poco::DirectoryIterator, Poco::File*Stream, Poco::TemporaryFile,
           std::filesystem, std::[io]fstream; calls of the C and POSIX file
           functions (open, stat, rename, unlink, mkdir, fopen ...).
  sockets  Above the runtime library only the socket units make sockets:
               transfer/qx_trasko_wire.*
                   the connected socket, its waits, TLS and connect;
               service_client/qx_trasko_cln_sockets.*
                   the senders' side: the receiver's address and the plain
                   and TLS opening of a connection;
               service_server/qx_trasko_tcp_srv_host.*
                   the servers' side: the plain and the TLS listening socket
                   and the TCPServer that accepts on it.
           A server's accepted connection socket comes from its TCPServer
           and is no making.
           Flagged elsewhere: the making of a Poco::Net StreamSocket,
           SecureStreamSocket, ServerSocket, SecureServerSocket,
           DatagramSocket, RawSocket or TCPServer (a variable, a member by
           value, a temporary, new, make_unique/make_shared), and socket().
           Naming the types (references, pointers, smart pointers, returns,
           a copy of a handle) is no making.
  layer    A lower layer includes a header of a higher one, or its
           CMakeLists.txt links a higher one's library. The order:
               runtime < transfer < service_server, service_client
                       < standalone_server, standalone_client
  client-server
           A client layer (service_client, standalone_client) includes a
           header of a server layer (service_server, standalone_server) or
           links its library.

The scan is textual: comments and string literals are taken out first; an
unqualified call of a name that the unit itself declares (a member such as
open() or remove()), a member call (x.f(), x->f()) and a class-qualified call
(Class::f()) are no system calls.

ALLOWED lists what goes around the rules today, each entry (path, what, why
it stays for now); "what" is the text a finding shows after its rule. An
entry covers every finding of its path and what. An entry that covers
nothing fails the check as a stale allow-list entry: the list only shrinks
as the code moves behind its windows.
"""

import functools
import os
import re
import sys

LAYERS = ("runtime", "transfer", "service_server", "service_client", "standalone_server", "standalone_client")
RANK = {"runtime": 0, "transfer": 1, "service_server": 2, "service_client": 2,
        "standalone_server": 3, "standalone_client": 3}
CLIENTS = ("service_client", "standalone_client")
SERVERS = ("service_server", "standalone_server")
LIBRARY_LAYER = {"qx_" + layer: layer for layer in LAYERS}
SYSTEM_FREE = ("runtime",)  # the system layer: it may call the system directly

FILES_SEAM = ("transfer/qx_trasko_posix_files.",)
SOCKETS_SEAM = ("transfer/qx_trasko_wire.", "service_client/qx_trasko_cln_sockets.",
                "service_server/qx_trasko_tcp_srv_host.")

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl")

ALLOWED = [
    # File-system access beside the files window.
    ("service_client/qx_trasko_cln_walk.cpp", "Poco::File",
     "an empty path is asked of Poco::File for the exception it raises there (the framework's assertion"
     " naming its own source line), which the walk's tests hold its answers to"),
]

# Headers whose inclusion is itself file-system access, by the label of the finding.
FILE_HEADERS = {
    "filesystem": "std::filesystem",
    "fstream": "std::fstream",
    "fcntl.h": "<fcntl.h>",
    "sys/stat.h": "<sys/stat.h>",
    "dirent.h": "<dirent.h>",
    "Poco/File.h": "Poco::File",
    "Poco/DirectoryIterator.h": "Poco::DirectoryIterator",
    "Poco/RecursiveDirectoryIterator.h": "Poco::DirectoryIterator",
    "Poco/FileStream.h": "Poco::FileStream",
    "Poco/TemporaryFile.h": "Poco::TemporaryFile",
}

# Names that are file-system access wherever they appear (label, pattern).
FILE_TOKENS = [
    ("Poco::File", re.compile(r"\bPoco::File(?!\w)")),
    ("Poco::DirectoryIterator", re.compile(r"\bPoco::(?:Recursive)?DirectoryIterator(?!\w)")),
    ("Poco::FileStream", re.compile(r"\bPoco::File(?:Input|Output)?Stream(?!\w)")),
    ("Poco::TemporaryFile", re.compile(r"\bPoco::TemporaryFile(?!\w)")),
    ("std::filesystem", re.compile(r"\bstd::filesystem(?!\w)")),
    ("std::fstream", re.compile(r"\bstd::[io]?fstream(?!\w)")),
]

FILE_CALLS = frozenset("""
    open openat creat unlink unlinkat rename renameat renameat2 remove stat lstat fstat fstatat
    statx access faccessat readlink readlinkat realpath mkdir mkdirat rmdir chdir fchdir getcwd
    symlink symlinkat link linkat chmod fchmod fchmodat chown fchown lchown truncate ftruncate
    opendir fdopendir readdir closedir scandir nftw ftw fopen freopen fdopen tmpfile mkstemp
    mkdtemp utime utimes utimensat futimens fsync fdatasync flock lockf statvfs fstatvfs
    mkfifo mknod fallocate posix_fallocate
""".split())

SOCKET_CALLS = frozenset(("socket", "socketpair"))
SYSTEM_CALLS = FILE_CALLS | SOCKET_CALLS

SOCKET_TYPES = ("StreamSocket", "SecureStreamSocket", "ServerSocket", "SecureServerSocket",
                "DatagramSocket", "RawSocket", "TCPServer")
SOCKET_TYPE = re.compile(r"(?<![\w:])(?:::)?(?:Poco::)?Net::(" + "|".join(SOCKET_TYPES) + r")(?!\w)")

# Words that may stand right before a call without making it a declaration.
NOT_A_TYPE = frozenset(("return", "else", "do", "case", "throw", "co_return", "co_await", "not", "and", "or"))

# Words before a name that make it a type's, not a variable's: "sizeof(struct stat)".
TYPE_KEYS = frozenset(("struct", "class", "union", "enum"))

CALL = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
VARIABLE = re.compile(r"(?:\b([A-Za-z_]\w*)\s+|[&*>]\s*)([A-Za-z_]\w*)\s*(?=[),;=\[{])")


def strip_comments(text):
    """Returns text with its comments blanked (newlines kept), strings kept."""
    return _strip(text, blank_strings=False)


def strip_code(text):
    """Returns text with its comments and string and character literals blanked (newlines kept)."""
    return _strip(text, blank_strings=True)


LITERAL_OR_COMMENT = re.compile(
    r"//[^\n]*"
    r"|/\*.*?(?:\*/|\Z)"
    r"|(?<!\w)R\"([^(\s\"]{0,16})\(.*?\)\1\""
    r"|\"(?:\\.|[^\"\\\n])*\"?"
    r"|(?<!\w)'(?:\\.|[^'\\\n])*'?", re.S)


def _blank(chunk):
    return re.sub(r"[^\n]", " ", chunk)


@functools.lru_cache(maxsize=None)
def _strip(text, blank_strings):
    def replace(m):
        chunk = m.group(0)
        if chunk.startswith(("//", "/*")):
            return _blank(chunk)
        if not blank_strings or len(chunk) < 2:
            return chunk
        return chunk[0] + _blank(chunk[1:-1]) + chunk[-1]
    return LITERAL_OR_COMMENT.sub(replace, text)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def word_before(text):
    """The identifier that text ends with (white space aside), or None."""
    text = text.rstrip()
    i = len(text)
    while i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_"):
        i -= 1
    if i == len(text) or text[i].isdigit():
        return None
    return text[i:]


def _before(code, start):
    """The code before start with its trailing white space taken off."""
    return code[max(0, start - 200):start].rstrip()


def declared_names(code, wanted):
    """The names of wanted that the code declares: "type name(", "Class::name(", "Type& name)"."""
    names = set()
    for m in CALL.finditer(code):
        if m.group(1) not in wanted:
            continue
        before = _before(code, m.start(1))
        if before.endswith("::"):
            qualifier = word_before(before[:-2])
            if qualifier and qualifier != "std":
                names.add(m.group(1))
            continue
        word = word_before(before)
        if word and word not in NOT_A_TYPE:
            names.add(m.group(1))
        elif before.endswith(("&", "*", ">", "~")) and not before.endswith("->"):
            names.add(m.group(1))
    for m in VARIABLE.finditer(code):
        if m.group(2) in wanted and m.group(1) not in NOT_A_TYPE and m.group(1) not in TYPE_KEYS:
            names.add(m.group(2))  # a parameter or a variable: "const F& open)"
    return names


def system_calls(code, names, own):
    """Yields (offset, name) of each call of one of names that is the system's, not the unit's."""
    for m in CALL.finditer(code):
        name = m.group(1)
        if name not in names:
            continue
        before = _before(code, m.start(1))
        if before.endswith("::"):
            qualifier = word_before(before[:-2])
            if qualifier is None or qualifier == "std":
                yield m.start(1), name
            continue
        if before.endswith(".") or before.endswith("->"):
            continue
        word = word_before(before)
        if word and word not in NOT_A_TYPE:
            continue  # a declaration or definition: "bool rename(...)"
        if before.endswith(("&", "*", "~")) and not before.endswith(("&&", "->")):
            continue  # "Type& name(" or a destructor
        if name in own:
            continue  # the unit's own member, called unqualified
        yield m.start(1), name


def _args_of(code, open_paren):
    """The text between the parenthesis at open_paren and its match."""
    depth = 0
    for j in range(open_paren, len(code)):
        if code[j] == "(":
            depth += 1
        elif code[j] == ")":
            depth -= 1
            if depth == 0:
                return code[open_paren + 1:j]
    return code[open_paren + 1:]


PARAMETERS = re.compile(r"^\s*(?:const\s+|volatile\s+)?[A-Za-z_][\w:<>,]*\s*[&*]*\s+[&*]*\s*[A-Za-z_]\w*\s*(?:[,=]|$)")


def socket_makings(code):
    """Yields (offset, type) of each making of a socket or a TCPServer."""
    for m in SOCKET_TYPE.finditer(code):
        kind = m.group(1)
        before = _before(code, m.start())
        rest = code[m.end():m.end() + 400].lstrip()
        if re.search(r"\bnew$", before) or re.search(r"\bmake_(?:unique|shared)\s*<$", before):
            yield m.start(), kind
            continue
        if not rest or rest[0] in "&*>,);:" or rest.startswith("::"):
            continue
        if rest[0] in "({":
            yield m.start(), kind  # a temporary
            continue
        name = re.match(r"[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*", rest)
        if not name or "::" in name.group(0) or name.group(0) == "operator":
            continue  # a definition "Type Class::member(" or no declarator
        after = rest[name.end():].lstrip()
        if after.startswith((";", "{", "[", ",")):
            yield m.start(), kind
        elif after.startswith("("):
            args = _args_of(after, 0)
            if args.strip() and not PARAMETERS.match(args):
                yield m.start(), kind  # a variable made from arguments
            # else: a function's declaration "Type name(params)"


class Finding:
    def __init__(self, path, line, rule, what):
        self.path, self.line, self.rule, self.what = path, line, rule, what

    def __str__(self):
        return "%s:%d: %s: %s" % (self.path, self.line, self.rule, self.what)


def in_seam(path, seam):
    return path.startswith(seam)


def companion_text(root, path):
    """The text of the unit's other half (x.h for x.cpp and the reverse), or ""."""
    stem, suffix = os.path.splitext(path)
    for other in (".h", ".hpp") if suffix in (".cpp", ".cc") else (".cpp", ".cc"):
        full = os.path.join(root, stem + other)
        if os.path.isfile(full):
            with open(full, encoding="utf-8", errors="replace") as f:
                return f.read()
    return ""


def scan_source(path, text, header_layer, companion=""):
    """Returns the findings of one source file; path is relative to the source root."""
    findings = []
    layer = path.split("/", 1)[0]
    uncommented = strip_comments(text)
    code = strip_code(text)
    own = declared_names(code, SYSTEM_CALLS) | declared_names(strip_code(companion), SYSTEM_CALLS)
    system_bound = layer not in SYSTEM_FREE

    for m in INCLUDE.finditer(uncommented):
        line = line_of(uncommented, m.start())
        name = m.group(2).strip()
        if system_bound and not in_seam(path, FILES_SEAM) and name in FILE_HEADERS:
            findings.append(Finding(path, line, "files", FILE_HEADERS[name]))
        target = header_layer.get(os.path.basename(name)) if m.group(1) == '"' else None
        rule = layer_rule(layer, target)
        if rule:
            findings.append(Finding(path, line, rule, 'includes "%s"' % name))

    if system_bound and not in_seam(path, FILES_SEAM):
        for label, pattern in FILE_TOKENS:
            for m in pattern.finditer(code):
                findings.append(Finding(path, line_of(code, m.start()), "files", label))
        for offset, name in system_calls(code, FILE_CALLS, own):
            if name == "remove" and "begin" in _args_of(code, code.index("(", offset)):
                continue  # the algorithm std::remove
            findings.append(Finding(path, line_of(code, offset), "files", name + "()"))

    if system_bound and not in_seam(path, SOCKETS_SEAM):
        for offset, kind in socket_makings(code):
            findings.append(Finding(path, line_of(code, offset), "sockets", "makes Poco::Net::" + kind))
        for offset, name in system_calls(code, SOCKET_CALLS, own):
            if _args_of(code, code.index("(", offset)).strip():
                findings.append(Finding(path, line_of(code, offset), "sockets", name + "()"))
    return findings


def layer_rule(layer, target):
    """The rule an include or a link from layer to target breaks, or None."""
    if target is None or target == layer or layer not in RANK:
        return None
    if RANK[target] > RANK[layer]:
        return "layer"
    if layer in CLIENTS and target in SERVERS:
        return "client-server"
    return None


LINKING = re.compile(r"\b(qx_add_layer|target_link_libraries)\s*\(([^)]*)\)", re.S)


def scan_cmake(path, text):
    """Returns the findings of one layer's CMakeLists.txt or fragment."""
    findings = []
    layer = path.split("/", 1)[0]
    code = re.sub(r"#[^\n]*", lambda m: " " * len(m.group(0)), text)
    for m in LINKING.finditer(code):
        body_start = m.start(2)
        for lib in re.finditer(r"(?<![\w:])(qx_\w+)(?!\w)", m.group(2)):
            rule = layer_rule(layer, LIBRARY_LAYER.get(lib.group(1)))
            if rule:
                findings.append(Finding(path, line_of(code, body_start + lib.start()), rule,
                                        "links " + lib.group(1)))
    return findings


def scan_tree(root):
    """Returns every finding of the product layers under root."""
    sources, header_layer = [], {}
    for layer in LAYERS:
        for directory, subdirs, files in os.walk(os.path.join(root, layer)):
            subdirs.sort()
            for name in sorted(files):
                rel = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                if name.endswith(SOURCE_SUFFIXES):
                    sources.append(rel)
                    if name.endswith((".h", ".hpp", ".inl")):
                        header_layer.setdefault(name, layer)
                elif name == "CMakeLists.txt" or name.endswith(".cmake"):
                    sources.append(rel)
    findings = []
    for rel in sources:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        if rel.endswith(SOURCE_SUFFIXES):
            findings += scan_source(rel, text, header_layer, companion_text(root, rel))
        else:
            findings += scan_cmake(rel, text)
    return findings


def judge(findings, allowed):
    """Returns the failure lines: the findings no entry allows, then the stale entries."""
    problems, used = [], {}
    keys = set()
    for path, what, why in allowed:
        if (path, what) in keys:
            problems.append("duplicate allow-list entry: %s: %s" % (path, what))
        if not why.strip():
            problems.append("allow-list entry without its reason: %s: %s" % (path, what))
        keys.add((path, what))
        used[(path, what)] = 0
    for finding in findings:
        key = (finding.path, finding.what)
        if key in used:
            used[key] += 1
        else:
            problems.append(str(finding))
    for path, what, why in allowed:
        if used[(path, what)] == 0:
            problems.append("stale allow-list entry: %s: %s: %s" % (path, what, why))
    return problems


# (path, snippet, the findings' "rule: what", one each) for the self-test.
HEADERS = {"qx_trasko_lib.h": "transfer", "qx_trasko_tcp_srvs.h": "service_server",
           "qx_trasko_cln_exchange.h": "service_client", "qx_trasko_srv_appl.h": "standalone_server",
           "qx_common.h": "runtime"}
SNIPPETS = [
    ("transfer/a.cpp", '#include "Poco/File.h"\n', ["files: Poco::File"]),
    ("transfer/a.cpp", '// #include "Poco/File.h"\n/* Poco::File f; */\n', []),
    ("transfer/a.cpp", 'const char* t = "Poco::File ::stat(x) new Poco::Net::StreamSocket";\n', []),
    ("transfer/a.cpp", "QXTraskoFiles& files = QXTraskoFiles::defaultFiles(); files.removeFile(p);\n", []),
    ("transfer/a.cpp", "if (::stat(p.c_str(), &info) != 0) return;\n", ["files: stat()"]),
    ("transfer/a.cpp", "int r = rename(a, b);\n", ["files: rename()"]),
    ("transfer/a.cpp", "std::rename(a, b);\n", ["files: rename()"]),
    ("transfer/a.cpp", "m_files.rename(a, b); m_files->unlink(a); QXTraskoPosixFiles::open(a);\n", []),
    ("transfer/a.cpp", "void QXThing::open(int x) {}\nvoid QXThing::go() { return open(3); }\n", []),
    ("transfer/a.cpp", "bool run(const std::function<bool()>& open)\n{ return open(); }\n", []),
    ("transfer/a.cpp", "char buf[sizeof(struct stat)]; int r = stat(p, &info);\n", ["files: stat()"]),
    ("transfer/a.cpp", "virtual bool rename(const std::string& from, const std::string& to) = 0;\n", []),
    ("transfer/a.cpp", "v.erase(std::remove(v.begin(), v.end(), 0), v.end());\n", []),
    ("transfer/a.cpp", "std::ifstream in(name);\n", ["files: std::fstream"]),
    ("transfer/a.cpp", "namespace fs = std::filesystem;\n", ["files: std::filesystem"]),
    ("transfer/a.cpp", "throw Poco::FileNotFoundException(p); catch (Poco::FileException&) {}\n", []),
    ("transfer/qx_trasko_posix_files.cpp", '#include <fcntl.h>\nint fd = ::open(p, O_RDONLY);\n', []),
    ("runtime/a.cpp", "#include <sys/stat.h>\nint r = ::mkdir(p, 0700);\n", []),
    ("service_client/a.cpp", "Poco::Net::StreamSocket socket;\n", ["sockets: makes Poco::Net::StreamSocket"]),
    ("service_client/a.cpp", "Poco::Net::StreamSocket s(address);\n", ["sockets: makes Poco::Net::StreamSocket"]),
    ("service_client/a.cpp", "return Poco::Net::StreamSocket(impl);\n", ["sockets: makes Poco::Net::StreamSocket"]),
    ("service_server/a.cpp", "m_server.reset(new Poco::Net::TCPServer(f, s, p));\n",
     ["sockets: makes Poco::Net::TCPServer"]),
    ("service_server/a.cpp", "auto s = std::make_unique<Poco::Net::ServerSocket>();\n",
     ["sockets: makes Poco::Net::ServerSocket"]),
    ("service_server/a.cpp", "int fd = ::socket(AF_INET, SOCK_STREAM, 0);\n", ["sockets: socket()"]),
    ("service_server/a.cpp", "Poco::Net::StreamSocket& sock = socket(); socket().available();\n", []),
    ("service_client/a.h", "virtual Poco::Net::StreamSocket makeSocket();\n"
     "Poco::Net::StreamSocket connect(const Poco::Net::SocketAddress& address);\n", []),
    ("service_client/a.cpp", "Poco::Net::StreamSocket QXX::makeSocket()\n{\n"
     "Poco::Net::StreamSocket socket = connect(a); close_quietly(socket);\n"
     "std::unique_ptr<Poco::Net::ServerSocket> p; const Poco::Net::StreamSocket& r = s;\n"
     "Poco::Net::TCPServerConnectionFactory* f; new Poco::Net::TCPServerParams;\n"
     "int w = Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ; }\n", []),
    ("transfer/qx_trasko_wire.cpp", "Poco::Net::SecureStreamSocket secure(m_socket);\n", []),
    ("transfer/a.h", '#include "qx_trasko_tcp_srvs.h"\n', ['layer: includes "qx_trasko_tcp_srvs.h"']),
    ("runtime/a.h", '#include "qx_trasko_lib.h"\n', ['layer: includes "qx_trasko_lib.h"']),
    ("service_server/a.h", '#include "qx_trasko_cln_exchange.h"\n#include "qx_common.h"\n', []),
    ("service_client/a.h", '#include "qx_trasko_tcp_srvs.h"\n',
     ['client-server: includes "qx_trasko_tcp_srvs.h"']),
    ("standalone_client/a.h", '#include "qx_trasko_srv_appl.h"\n#include "qx_trasko_cln_exchange.h"\n',
     ['client-server: includes "qx_trasko_srv_appl.h"']),
    ("service_client/a.h", '#include "qx_trasko_srv_appl.h"\n', ['layer: includes "qx_trasko_srv_appl.h"']),
    ("transfer/CMakeLists.txt", "qx_add_layer(LIB qx_transfer\n  LIBS qx_runtime qx_service_server)\n",
     ["layer: links qx_service_server"]),
    ("service_client/CMakeLists.txt", "# LIBS qx_service_server\nqx_add_layer(LIB qx_service_client LIBS qx_transfer)\n"
     "target_link_libraries(x PRIVATE qx_service_server)\n", ["client-server: links qx_service_server"]),
]


def self_test():
    failures = 0
    for path, snippet, expected in SNIPPETS:
        if path.endswith(".txt"):
            found = scan_cmake(path, snippet)
        else:
            found = scan_source(path, snippet, HEADERS)
        got = ["%s: %s" % (f.rule, f.what) for f in found]
        if got != expected:
            failures += 1
            print("self-test: %s\n  %r\n  expected %r\n  found    %r" % (path, snippet, expected, got))
    stale = judge([Finding("transfer/a.cpp", 3, "files", "stat()")],
                  [("transfer/a.cpp", "stat()", "why"), ("transfer/b.cpp", "stat()", "why")])
    if stale != ["stale allow-list entry: transfer/b.cpp: stat(): why"]:
        failures += 1
        print("self-test: stale entry judged as %r" % stale)
    print("self-test: %d of %d cases failed" % (failures, len(SNIPPETS) + 1))
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: check_layers.py SOURCE_ROOT | --self-test", file=sys.stderr)
        return 2
    problems = judge(scan_tree(argv[1]), ALLOWED)
    for problem in problems:
        print(problem)
    if problems:
        print("architecture check: %d problem(s); the rules and the allow-list are at the top of %s"
              % (len(problems), os.path.abspath(__file__)))
        return 1
    print("architecture check: clean (%d allowed exceptions)" % len(ALLOWED))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
