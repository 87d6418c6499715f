"""varnok2.pyi: it is what the generator makes of this build, Python reads it, it names every
member of every type and nothing else (methods with the arity the module checks, read-only
properties as read-only), and a type checker sees the installed module through it."""
import ast
import os
import subprocess
import sys
import textwrap

import pytest
import varnok2

from installed import BUILD, ROOT, user_env, venv_python  # noqa: F401

STUB = os.path.join(ROOT, "varnok2.pyi")
GENERATOR = os.path.join(ROOT, "tools", "gen_stubs.py")


def stub_classes():
    """Type name -> {member name: ("method", positional count) | ("property", writable)}."""
    with open(STUB, encoding="utf-8") as f:
        tree = ast.parse(f.read(), STUB)
    classes = {}
    for node in tree.body:
        assert isinstance(node, ast.ClassDef), ast.dump(node)[:80]
        members = {}
        for item in node.body:
            if isinstance(item, ast.AnnAssign):
                members[item.target.id] = ("property", True)
            elif isinstance(item, ast.FunctionDef):
                decorators = [ast.unparse(d) for d in item.decorator_list]
                if decorators == ["property"]:
                    members.setdefault(item.name, ("property", False))
                elif decorators == [item.name + ".setter"]:
                    members[item.name] = ("property", True)
                else:
                    assert not decorators, (node.name, item.name, decorators)
                    params = item.args.posonlyargs + item.args.args
                    assert params[0].arg == "self" and not item.args.args[1:], item.name
                    members[item.name] = ("method", len(params) - 1)
            else:
                raise AssertionError(f"{node.name}: unexpected {ast.dump(item)[:80]}")
        classes[node.name] = members
    return classes


def module_types():
    return {name: t for name, t in vars(varnok2).items() if isinstance(t, type)}


def test_committed_stub_is_what_the_generator_makes_of_this_build():
    r = subprocess.run([sys.executable, GENERATOR, "--check", "--build", BUILD],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout[-6000:] + r.stderr[-3000:]


def test_generator_output_does_not_depend_on_the_run(tmp_path):
    # Two runs, one of them from another directory, write the same bytes.
    outs = []
    for cwd in (ROOT, str(tmp_path)):
        out = tmp_path / f"run{len(outs)}.pyi"
        subprocess.run([sys.executable, GENERATOR, "--build", BUILD, "--output", str(out)],
                       cwd=cwd, check=True, capture_output=True, timeout=120)
        outs.append(out.read_bytes())
    assert outs[0] == outs[1]


def test_stub_names_every_member_and_nothing_else():
    classes = stub_classes()
    types = module_types()
    assert sorted(classes) == sorted(types)
    base = set(dir(object))
    for name, t in types.items():
        bound = set(dir(t)) - base
        assert set(classes[name]) == bound, (name, sorted(set(classes[name]) ^ bound))


def test_methods_and_properties_behave_as_the_stub_says():
    """Each method refuses one argument too many with the count the stub gives, and each
    property the stub calls read-only refuses a value, while a writable one only refuses
    the wrong type."""
    wrong = object()
    for name, members in stub_classes().items():
        t = getattr(varnok2, name)
        obj = t()
        for member, (kind, detail) in sorted(members.items()):
            where = f"{name}.{member}"
            if kind == "method":
                too_many = [wrong] * (detail + 1)
                with pytest.raises(TypeError) as e:
                    getattr(obj, member)(*too_many)
                expected = (f"exactly {detail} argument" if detail else "takes no arguments")
                assert expected in str(e.value), (where, str(e.value))
                continue
            assert type(getattr(t, member)).__name__ == "getset_descriptor", where
            if detail:
                with pytest.raises(TypeError):
                    setattr(obj, member, wrong)
            else:
                with pytest.raises(AttributeError):
                    setattr(obj, member, wrong)


PROGRAM = '''
import varnok2


def archive(path: str, names: list[str]) -> bool:
    z = varnok2.Zip()
    z.NewZip(path)
    z.PasswordProtect = True
    for name in names:
        entry = z.AppendData(name, memoryview(name.encode()))
        if entry is None:
            return False
        entry.CompressionMethod = 8
    return z.WriteZipAndClose()


def first_title(text: str) -> str:
    x = varnok2.Xml()
    if not x.LoadXml(text):
        return x.LastErrorText
    child = x.FindChild("title")
    return child.Content if child is not None else ""


def message(body: str) -> bytes:
    m = varnok2.Mime()
    m.SetBodyFromPlainText(body)
    m.SetHeaderField("Subject", "hi")
    return bytes(m.GetMimeBytes())


def subject_of(path: str) -> str | None:
    c = varnok2.Cert()
    if not c.LoadFromFile(path):
        return None
    chain: varnok2.CertChain | None = c.GetCertChain()
    return c.SubjectCN if chain is None or chain.NumCerts > 0 else None


print(archive, first_title, message, subject_of)
'''

# Each line misuses the module as a type checker should catch it.
MISUSES = [
    ("varnok2.Zip().OpenZip(b'x.zip')", 'incompatible type "bytes"; expected "str"'),
    ("varnok2.Gzip().CompressMemory(b'abc')", 'expected "memoryview"'),
    ("varnok2.Cert().SubjectCN = 'x'", "Property \"SubjectCN\" defined in \"Cert\" is read-only"),
    ("varnok2.Xml().FindChild('a').Content", 'Item "None" of'),
    ("varnok2.Mime().NoSuchMember()", 'has no attribute "NoSuchMember"'),
    ("varnok2.Xml().LoadXml('<a/>', True, 1)", "Too many arguments"),
]


def mypy(python, directory, text):
    path = directory / "program.py"
    path.write_text(textwrap.dedent(text))
    return subprocess.run([python, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", os.devnull, str(path)], cwd=str(directory),
                          env=user_env(), capture_output=True, text=True, timeout=600)


def test_a_type_checker_sees_the_installed_module(venv_python, tmp_path):
    r = mypy(venv_python, tmp_path, PROGRAM)
    assert r.returncode == 0, r.stdout + r.stderr
    bad = "import varnok2\n" + "\n".join(line for line, _ in MISUSES) + "\n"
    r = mypy(venv_python, tmp_path, bad)
    assert r.returncode == 1, r.stdout + r.stderr
    for lineno, (line, message) in enumerate(MISUSES, start=2):
        found = [out for out in r.stdout.splitlines() if f"program.py:{lineno}:" in out]
        assert any(message in out for out in found), (line, found, r.stdout)


def test_the_examples_pass_the_type_checker(venv_python, tmp_path):
    examples = sorted(os.path.join(ROOT, "examples", n)
                      for n in os.listdir(os.path.join(ROOT, "examples")) if n.endswith(".py"))
    r = subprocess.run([venv_python, "-m", "mypy", "--strict", "--no-incremental",
                        "--cache-dir", os.devnull, *examples], cwd=str(tmp_path), env=user_env(),
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
