"""A scripted MySQL-protocol server for the tests (mysql-mimic), standing in
for the analytical database where its SQL is a dialect MariaDB cannot run:
it parses nothing, records every statement it receives and answers the rows
the test scripted, typed as the test says. The user "reader" with the
password "reader-pw" may log in.

Each database name is a script of its own: a test opens its connections on a
database named after itself (the server keeps no tables, so any name will
do), and its script and record are those of that name alone. Tests that
share the server thus pass in any order, at the same time and when run
again.

Statements with a control comment at their start (sent by the tests over a
connection of their own on the test's database):

  /*dva:script*/ {"columns": [["name", "TYPE"], ...], "rows": [[...], ...]}
      The rows every later data statement on this database gets (until the
      next script). TYPE:
      DATETIME, DECIMAL (its text), BIGINT, INT, VARBINARY, VARCHAR. A VARBINARY value is written
      {"hex": "..."}, as is any value sent as bytes that need not be UTF-8; null is NULL; a
      DATETIME is its text.
  /*dva:script*/ {"error": {"code": 1105, "message": TEXT}}
      An error packet for every later data statement, its message the text
      or, written {"hex": "..."}, bytes as they are (UTF-8 or not). With
      "tail": {"hex": "..."} instead of the message, the packet's bytes after
      the code ("#", the five of the SQL state, the message) are those bytes.
  /*dva:script*/ [ANSWER, ANSWER, ...]
      Answers as above, one per later data statement in order, the last one
      for every statement after it.
  /*dva:recorded*/
      The data statements received on this database since the last such
      call, oldest first, one VARCHAR row each; the record is emptied.

The edition probe (SELECT version FROM ethereum_common.version) answers one
row, "3.3.0-scripted" (the community edition). Any other statement is
recorded and answered with the script (no rows and no columns before one).

  python mysql_server.py --port-file FILE
      binds a free loopback port and writes it to FILE once it accepts.
"""
import argparse
import asyncio
import json

from mysql_mimic import ColumnType, MysqlServer, ResultColumn, Session, packets
from mysql_mimic.auth import IdentityProvider, NativePasswordAuthPlugin, User
from mysql_mimic.charset import CharacterSet
from mysql_mimic.errors import MysqlError

USER, PASSWORD = "reader", "reader-pw"
TYPES = {
    "DATETIME": (ColumnType.DATETIME, CharacterSet.utf8mb4),
    "DECIMAL": (ColumnType.NEWDECIMAL, CharacterSet.utf8mb4),
    "BIGINT": (ColumnType.LONGLONG, CharacterSet.utf8mb4),
    "INT": (ColumnType.LONG, CharacterSet.utf8mb4),
    "VARBINARY": (ColumnType.VAR_STRING, CharacterSet.binary),
    "VARCHAR": (ColumnType.VAR_STRING, CharacterSet.utf8mb4),
}
EDITION_PROBE = "SELECT version FROM ethereum_common.version"

class Script:
    """The answers and the record of one database name."""

    def __init__(self):
        self.answers = [([], [])]
        self.recorded = []


scripts = {}  # database name (None without one) -> Script


def script_of(database):
    return scripts.setdefault(database, Script())


def value(v):
    if isinstance(v, dict) and "hex" in v:
        return bytes.fromhex(v["hex"])
    return v


def text_or_bytes(column, v):
    # Texts and numbers as their digits; bytes as they are.
    if isinstance(v, (bytes, bytearray)):
        return bytes(v)
    return str(v).encode("utf-8")


def columns_of(layout):
    out = []
    for name, kind in layout:
        column_type, charset = TYPES[kind]
        out.append(ResultColumn(name=name, type=column_type, character_set=charset,
                                text_encoder=text_or_bytes))
    return out


class PacketTail(bytes):
    """The bytes of an error packet after its code, sent as they are."""


def make_error(msg="", **kwargs):
    """An error packet whose message may be bytes, sent as they are: the
    message ends the packet; or whose whole tail after the code is given."""
    if isinstance(msg, PacketTail):
        return make_text_error(msg="", **kwargs)[:3] + msg
    if isinstance(msg, bytes):
        return make_text_error(msg="", **kwargs) + msg
    return make_text_error(msg=msg, **kwargs)


make_text_error, packets.make_error = packets.make_error, make_error


def answer_of(doc):
    """(columns, rows) or the MysqlError of a scripted answer."""
    if "error" in doc:
        error = doc["error"]
        if "tail" in error:
            return MysqlError(PacketTail(value(error["tail"])), error["code"])
        return MysqlError(value(error["message"]), error["code"])
    return doc["columns"], [[value(v) for v in row] for row in doc["rows"]]


class ScriptedSession(Session):
    async def handle_query(self, sql, attrs):
        text = sql.strip()
        script = script_of(self.database)
        if text.startswith("/*dva:script*/"):
            doc = json.loads(text[len("/*dva:script*/"):])
            answers = doc if isinstance(doc, list) else [doc]
            script.answers = [answer_of(a) for a in answers]
            return [], []
        if text.startswith("/*dva:recorded*/"):
            recorded, script.recorded = script.recorded, []
            return [[r] for r in recorded], columns_of([["sql", "VARCHAR"]])
        if text == EDITION_PROBE:
            return [["3.3.0-scripted"]], columns_of([["version", "VARCHAR"]])
        script.recorded.append(sql)
        answers = script.answers
        answer = answers.pop(0) if len(answers) > 1 else answers[0]
        if isinstance(answer, MysqlError):
            raise answer
        columns, rows = answer
        return rows, columns_of(columns)


class Identity(IdentityProvider):
    async def get_user(self, username):
        if username != USER:
            return None
        return User(name=username, auth_string=NativePasswordAuthPlugin.create_auth_string(PASSWORD),
                    auth_plugin=NativePasswordAuthPlugin.name)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = MysqlServer(session_factory=ScriptedSession, identity_provider=Identity())
    await server.start_server(host="127.0.0.1", port=0)
    port = server._server.sockets[0].getsockname()[1]
    with open(args.port_file, "w") as f:
        f.write(f"{port}\n")
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
