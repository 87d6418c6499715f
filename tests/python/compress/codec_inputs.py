"""Inputs shared by the codec tests (a module of its own: test files import it, and another
folder's conftest may take the name `conftest`)."""
import random


def _inputs():
    rnd = random.Random(7)
    text = "".join(f"line {i}: the quick brown fox jumps over {i % 37} lazy dogs\n"
                   for i in range(6000)).encode()
    return {
        "empty": b"",
        "one": b"a",
        "text": text,
        "random": bytes(rnd.getrandbits(8) for _ in range(100000)),
        "runs": b"x" * 70000 + b"y" * 3 + b"z" * 40000,
        "window": bytes(rnd.getrandbits(8) for _ in range(32768)) * 3,
        "window64": bytes(rnd.getrandbits(8) for _ in range(65537)),
        "mixed": text[:20000] + bytes(rnd.getrandbits(8) for _ in range(20000)) + text[:50000],
    }


INPUTS = _inputs()
