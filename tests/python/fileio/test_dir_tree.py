"""DirTree walks checked against os.walk and os.listdir: the same entries,
kinds and sizes (directory order is the file system's, so sets are
compared), breadth-first, with paths as os.path composes them."""
import os

import pytest
import varnok2


@pytest.fixture
def tree(tmp_path):
    base = tmp_path / "base"
    layout = {
        "a.txt": 10,
        "B.bin": 0,
        ".hidden": 3,
        "grüße.txt": 7,
        "sub/b.txt": 1000,
        "sub/deeper/c.dat": 65537,
        "sub/deeper/deepest/d": 5,
        "other/e.txt": 42,
        "empty/": None,
        "sub/.cache/f": 1,
    }
    for rel, size in layout.items():
        p = base / rel
        if size is None:
            p.mkdir(parents=True, exist_ok=True)
            continue
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(os.urandom(size))
    return str(base)


def walk(dt):
    seen = []
    ok = dt.BeginIterate()
    while ok and not dt.DoneIterating:
        seen.append((dt.RelativePath, dt.IsDirectory, dt.FileSize64, dt.FullPath))
        ok = dt.AdvancePosition()
    assert dt.DoneIterating
    return seen


def expected_walk(base):
    out = set()
    for root, dirs, files in os.walk(base):
        for d in dirs:
            out.add((os.path.relpath(os.path.join(root, d), base), True, 0))
        for f in files:
            full = os.path.join(root, f)
            out.add((os.path.relpath(full, base), False, os.path.getsize(full)))
    return out


def test_recursive_walk_matches_os_walk(tree):
    dt = varnok2.DirTree()
    dt.BaseDir = tree
    seen = walk(dt)
    assert {s[:3] for s in seen} == expected_walk(tree)
    assert len(seen) == len(expected_walk(tree)), "every entry once"
    for rel, is_dir, size, full in seen:
        assert full == os.path.join(tree, rel)
    # Breadth-first: depth never falls, and a directory comes before its entries.
    depths = [rel.count("/") for rel, *_ in seen]
    assert depths == sorted(depths)
    index = {rel: i for i, (rel, *_) in enumerate(seen)}
    for rel in index:
        parent = os.path.dirname(rel)
        if parent:
            assert index[parent] < index[rel]


def test_flat_walk_matches_listdir(tree):
    dt = varnok2.DirTree()
    dt.BaseDir = tree
    dt.Recurse = False
    seen = walk(dt)
    expected = set()
    for name in os.listdir(tree):
        full = os.path.join(tree, name)
        is_dir = os.path.isdir(full)
        expected.add((name, is_dir, 0 if is_dir else os.path.getsize(full)))
    assert {s[:3] for s in seen} == expected


def test_fresh_object_and_base_dir_forms(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    dt = varnok2.DirTree()
    assert dt.DoneIterating and dt.Recurse
    assert dt.BaseDir == str(tmp_path)
    assert dt.FullPath == "" and dt.RelativePath == "" and dt.FileSize64 == 0
    assert not dt.IsDirectory
    dt.BaseDir = "t/x"
    assert dt.BaseDir == str(tmp_path / "t" / "x")
    dt.BaseDir = "t\\y"
    assert dt.BaseDir == str(tmp_path / "t" / "y")


def test_empty_and_missing_directories(tmp_path):
    (tmp_path / "empty").mkdir()
    dt = varnok2.DirTree()
    for name in ("empty", "missing"):
        dt.BaseDir = str(tmp_path / name)
        assert not dt.BeginIterate()
        assert dt.DoneIterating
        if name == "missing":
            assert "ffWin32OpenDir_longPath" in dt.LastErrorText
        assert not dt.AdvancePosition()


def test_large_sizes_and_unc_path(tmp_path):
    big = tmp_path / "sparse.bin"
    with open(big, "wb") as f:
        f.truncate(3 * 10**9)
    dt = varnok2.DirTree()
    dt.BaseDir = str(tmp_path)
    assert dt.BeginIterate()
    assert dt.RelativePath == "sparse.bin"
    assert dt.FileSize64 == 3 * 10**9
    assert dt.FileSize32 == 0
    assert dt.FullUncPath == str(big)
    assert not dt.AdvancePosition() and dt.DoneIterating


def test_restart_and_unreadable_subdirectory_is_skipped(tree):
    if os.geteuid() == 0:
        pytest.skip("root reads every directory")
    locked = os.path.join(tree, "other")
    os.chmod(locked, 0)
    try:
        dt = varnok2.DirTree()
        dt.BaseDir = tree
        rels = {s[0] for s in walk(dt)}
        assert "other" in rels and "other/e.txt" not in rels
        assert "sub/deeper/deepest/d" in rels
    finally:
        os.chmod(locked, 0o755)


def walk_entries(base, followlinks):
    """Relative paths of every entry below base, as os.walk lists them."""
    out = set()
    for root, dirs, files in os.walk(base, followlinks=followlinks):
        rel = os.path.relpath(root, base)
        for name in dirs + files:
            out.add(os.path.normpath(os.path.join(rel, name)))
    return out


def dir_tree_entries(base):
    dt = varnok2.DirTree()
    dt.BaseDir = base
    dt.Recurse = True
    seen = set()
    ok = dt.BeginIterate()
    while ok and not dt.DoneIterating:
        seen.add(dt.RelativePath)
        ok = dt.AdvancePosition()
    return seen, dt


def test_links_back_into_the_tree_are_not_followed(tmp_path):
    base = tmp_path / "base"
    (base / "d" / "inner").mkdir(parents=True)
    (base / "f").write_bytes(b"x")
    (base / "d" / "g").write_bytes(b"y")
    os.symlink(base, base / "d" / "up")              # a link to the top
    os.symlink(base / "d", base / "a_to_d")         # a link to a sibling, met first
    os.symlink("inner", base / "d" / "inner_again")  # a relative link
    seen, dt = dir_tree_entries(str(base))
    assert seen == walk_entries(str(base), followlinks=False)
    assert "was not followed" in dt.LastErrorText


def test_a_link_out_of_the_tree_is_walked_once(tmp_path):
    outside = tmp_path / "outside"
    (outside / "o").mkdir(parents=True)
    (outside / "o" / "file").write_bytes(b"z")
    base = tmp_path / "base"
    base.mkdir()
    os.symlink(outside, base / "link")
    os.symlink(outside, base / "second_link")
    seen, _ = dir_tree_entries(str(base))
    once = walk_entries(str(base), followlinks=True)
    # the second link is listed but not entered again
    assert seen == {p for p in once if not p.startswith("second_link" + os.sep)}
