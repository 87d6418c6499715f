"""An asyncssh server on 127.0.0.1 for the Ssh tests: prints "PORT <n> FP <SHA256 fingerprint>"
and serves until killed. The password "old-pw" is expired (the server asks for a change);
"good-pw" logs in; an exec request echoes its command and exits with status 3."""
import asyncio
import sys

import asyncssh


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        if password == "old-pw":
            raise asyncssh.PasswordChangeRequired("Your password has expired.")
        return username == "alice" and password == "good-pw"

    def change_password(self, username, old_password, new_password):
        return False


def process(proc):
    proc.stdout.write("ran " + (proc.command or "") + "\n")
    proc.exit(3)


async def main():
    key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(Server, "127.0.0.1", 0, server_host_keys=[key],
                                          process_factory=process)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d FP %s" % (port, key.get_fingerprint("sha256")), flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
