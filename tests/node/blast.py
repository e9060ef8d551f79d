"""Blast mode: a COPY OUT of N rows served from one pre-built chunk of about
1 MiB of CopyData messages, repeated, so that a client's own reading speed
can be measured without PostgreSQL in the way."""

import copywire

CHUNK_BYTES = 1 << 20
DEFAULT_ROW = b"42\tblast row\t3.14159\t2024-01-01 00:00:00\t\\N\n"


class BlastStream:
    def __init__(self, rows, row=DEFAULT_ROW):
        if isinstance(row, str):
            row = row.encode("utf-8")
        self.rows = rows
        message = copywire.frame(b"d", row)
        self.per_chunk = max(1, CHUNK_BYTES // len(message))
        self.chunk = message * self.per_chunk
        self.message = message
        self.start = copywire.copy_out_response(0, [0] * max(1, row.count(b"\t") + 1))

    def total_bytes(self):
        return len(self.start) + self.rows * len(self.message) + len(copywire.COPY_END)

    def send(self, write):
        """Writes the whole stream through `write(bytes)`: 'H', the data, 'c', 'C'."""
        write(self.start)
        full, rest = divmod(self.rows, self.per_chunk)
        for _ in range(full):
            write(self.chunk)
        write(self.message * rest + copywire.COPY_END)
