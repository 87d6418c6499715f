"""A remote "scp -f" that misbehaves as its first argument says; run by
sshd as ForceCommand.

  dotdot    sends "C0644 5 ../x" with its data
  absdir    sends "D0755 0 /abs" holding "C0644 3 f"
  short     announces 100 bytes and sends 10, then closes
"""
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
elif mode == "short":
    out.write(b"C0644 100 f\n"); out.flush(); ack()
    out.write(b"0123456789"); out.flush()
