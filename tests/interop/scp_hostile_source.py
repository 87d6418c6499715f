"""A remote "scp -f" that misbehaves as its first argument says; run by
sshd as ForceCommand.

  dotdot    sends "C0644 5 ../x" with its data
  absdir    sends "D0755 0 /abs" holding "C0644 3 f"
  short     announces 100 bytes and sends 10, then closes
  bad:<how> a tree "root" holding "before", then a bad header ("size": 23 nines,
            "letters": a size with a letter, "error": a 0x01 message line,
            "minus": a negative size), then "after"
  good      the same tree with no bad header
  noclose   sends "C0644 102400 f" with its data and end byte, then keeps the
            channel open (its close never comes) until the client goes
  swap <root> <moved> <other>
            a tree "root" holding "a", then, once "a" is acknowledged, moves the local
            folder <root> to <moved> and puts a link to <other> at <root>; then a folder
            "sub" holding "c"
  plant <root> <uid> <gid>
            a tree "root" holding "a", then, once "a" is acknowledged, renames a 0644
            file of that owner holding "his own" to <root>/b; then "b"
"""
import os
import sys

mode = sys.argv[1]
out = sys.stdout.buffer
inp = sys.stdin.buffer


def ack():
    b = inp.read(1)
    if not b:
        sys.exit(0)


ack()
if mode == "dotdot":
    out.write(b"C0644 5 ../x\n"); out.flush(); ack()
    out.write(b"hello\0"); out.flush(); ack()
elif mode == "absdir":
    out.write(b"D0755 0 root\n"); out.flush(); ack()
    out.write(b"D0755 0 /abs\n"); out.flush(); ack()
    out.write(b"C0644 3 f\n"); out.flush(); ack()
    out.write(b"abc\0"); out.flush(); ack()
    out.write(b"E\n"); out.flush(); ack()
    out.write(b"C0644 5 ../x\n"); out.flush(); ack()
    out.write(b"hello\0"); out.flush(); ack()
    out.write(b"C0644 2 ok\n"); out.flush(); ack()
    out.write(b"ok\0"); out.flush(); ack()
    out.write(b"E\n"); out.flush(); ack()
elif mode.startswith("bad:") or mode == "good":
    bad = {"bad:size": b"C0644 " + b"9" * 23 + b" big\n", "bad:letters": b"C0644 2x big\n",
           "bad:error": b"\x01scp: big: Permission denied\n", "bad:minus": b"C0644 -2 big\n"}.get(mode)
    single = len(sys.argv) > 2 and sys.argv[2] == "single"
    if not single:
        out.write(b"D0755 0 root\n"); out.flush(); ack()
        out.write(b"C0644 2 before\n"); out.flush(); ack()
        out.write(b"ab\0"); out.flush(); ack()
    if bad:
        out.write(bad); out.flush(); ack()
    if not single:
        out.write(b"C0644 2 after\n"); out.flush(); ack()
        out.write(b"cd\0"); out.flush(); ack()
        out.write(b"E\n"); out.flush(); ack()
    else:
        out.write(b"C0644 2 after\n"); out.flush(); ack()
        out.write(b"cd\0"); out.flush(); ack()
elif mode == "swap":
    root, moved, other = sys.argv[2:5]
    out.write(b"D0755 0 root\n"); out.flush(); ack()
    out.write(b"C0644 2 a\n"); out.flush(); ack()
    out.write(b"aa\0"); out.flush(); ack()
    os.rename(root, moved)
    os.symlink(other, root)
    out.write(b"D0755 0 sub\n"); out.flush(); ack()
    out.write(b"C0644 2 c\n"); out.flush(); ack()
    out.write(b"cc\0"); out.flush(); ack()
    out.write(b"E\n"); out.flush(); ack()
    out.write(b"E\n"); out.flush(); ack()
elif mode == "plant":
    root, uid, gid = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    out.write(b"D0755 0 root\n"); out.flush(); ack()
    out.write(b"C0644 2 a\n"); out.flush(); ack()
    out.write(b"aa\0"); out.flush(); ack()
    his = os.path.join(root, "b.his")
    with open(his, "wb") as f:
        f.write(b"his own")
    os.chown(his, uid, gid)
    os.chmod(his, 0o644)
    os.rename(his, os.path.join(root, "b"))
    out.write(b"C0644 2 b\n"); out.flush(); ack()
    out.write(b"bb\0"); out.flush(); ack()
    out.write(b"E\n"); out.flush(); ack()
elif mode == "short":
    out.write(b"C0644 100 f\n"); out.flush(); ack()
    out.write(b"0123456789"); out.flush()
elif mode == "noclose":
    data = bytes(range(256)) * 400
    out.write(b"C0644 %d f\n" % len(data)); out.flush(); ack()
    out.write(data + b"\0"); out.flush(); ack()
    inp.read()
