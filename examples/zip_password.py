"""Writes a password-protected ZIP archive and opens it with Python's zipfile.

    venv/bin/python examples/zip_password.py
"""
import os
import sys
import tempfile
import zipfile

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

FILES = {"readme.txt": b"Open me with the password.\n", "data/numbers.csv": b"1,2,3\n4,5,6\n"}


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "protected.zip")
        z = varnok2.Zip()
        z.NewZip(path)
        z.PasswordProtect = True  # the traditional ZIP encryption, which zipfile reads
        z.EncryptPassword = "s3cret"
        for name, data in FILES.items():
            assert z.AppendData(name, memoryview(data)) is not None, z.LastErrorText
        assert z.WriteZipAndClose(), z.LastErrorText

        with zipfile.ZipFile(path) as zf:
            for info in zf.infolist():
                assert info.flag_bits & 1, f"{info.filename} is not encrypted"
            for name, data in FILES.items():
                assert zf.read(name, pwd=b"s3cret") == data
            try:
                zf.read("readme.txt", pwd=b"wrong")
                # one wrong password in 256 passes the check byte; the CRC then fails
            except (RuntimeError, zipfile.BadZipFile):
                pass
        print(f"zipfile opened {len(FILES)} encrypted entries with the password")


if __name__ == "__main__":
    main()
