"""Blast mode: a COPY OUT of N rows served from one pre-built chunk of about
1 MiB of CopyData messages, repeated, so that a client's own reading speed
can be measured without PostgreSQL in the way.

Two shapes: every row the same (`row`, one message repeated), or "mixed":
rows of 10 to 190 bytes (100 on average), the length of row i being
10 + (97 * i) % 181, so that no two consecutive rows have the same size and
every 181 rows hold each length once. The rows of both shapes end in a line
feed; the mixed ones are cut from a fixed text, so the stream is the same in
every run."""

import copywire

CHUNK_BYTES = 1 << 20
DEFAULT_ROW = b"42\tblast row\t3.14159\t2024-01-01 00:00:00\t\\N\n"
MIXED_CYCLE = 181
_MIXED_TEXT = b"".join(b"%d\tmixed blast row\t" % i for i in range(40))


def mixed_length(i):
    return 10 + (97 * i) % MIXED_CYCLE


def mixed_row(i):
    length = mixed_length(i)
    return _MIXED_TEXT[i % 50:i % 50 + length - 1] + b"\n"


class BlastStream:
    def __init__(self, rows, row=DEFAULT_ROW, shape="same"):
        if isinstance(row, str):
            row = row.encode("utf-8")
        self.rows = rows
        if shape == "mixed":
            # One cycle of row lengths per group, as many groups as fill a chunk.
            self.messages = [copywire.frame(b"d", mixed_row(i)) for i in range(MIXED_CYCLE)]
            columns = 3
        elif shape == "same":
            self.messages = [copywire.frame(b"d", row)]
            columns = row.count(b"\t") + 1
        else:
            raise ValueError("unknown blast shape %r" % shape)
        group = b"".join(self.messages)
        groups = max(1, CHUNK_BYTES // len(group))
        self.per_chunk = groups * len(self.messages)
        self.chunk = group * groups
        self.start = copywire.copy_out_response(0, [0] * columns)

    def _rest(self, count):
        return b"".join(self.messages[i % len(self.messages)] for i in range(count))

    def data_bytes(self):
        """The bytes of the rows themselves (what an export writes)."""
        whole, rest = divmod(self.rows, len(self.messages))
        framing = 5 * len(self.messages)
        return whole * (sum(map(len, self.messages)) - framing) + len(self._rest(rest)) - 5 * rest

    def total_bytes(self):
        return len(self.start) + self.data_bytes() + 5 * self.rows + len(copywire.COPY_END)

    def send(self, write, end=True):
        """Writes the whole stream through `write(bytes)`: 'H', the data, 'c', 'C'
        (without the last two when `end` is false)."""
        write(self.start)
        full, rest = divmod(self.rows, self.per_chunk)
        for _ in range(full):
            write(self.chunk)
        write(self._rest(rest) + (copywire.COPY_END if end else b""))


if __name__ == "__main__":
    # python3 blast.py <rows> [mixed]: the data bytes of such a stream.
    import sys
    shape = sys.argv[2] if len(sys.argv) > 2 else "same"
    print(BlastStream(int(sys.argv[1]), shape=shape).data_bytes())
