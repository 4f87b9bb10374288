"""Rows: the array decode() gives, with what the decoding found."""

from __future__ import annotations

import typing as _t
from typing import Any, Optional

import numpy


class Rows(numpy.ndarray):  # type: ignore[type-arg]
    """A decoded page or stream: a NumPy array (packed uint8 rows, or bool
    pixels with unpack=True) and what its decoding found.

    rows_decoded: the rows the decoder gave; a damaged page of known length
    is full height all the same, the rows after these white.
    first_damaged_row: the index of the first damaged row (the rows before
    it are clean, and as many as the record's "rows"), or None when the
    page is clean.  fault: why it is damaged (the record's "ending"), or
    None.  Arrays made from a Rows (slices, views) keep these."""

    rows_decoded: int
    first_damaged_row: Optional[int]
    fault: Optional[str]

    def __array_finalize__(self, obj: Any) -> None:
        if obj is None:  # made afresh: by the extension, which sets them after, or by Rows(shape)
            self.rows_decoded = self.shape[0] if self.ndim else 0
            self.first_damaged_row = self.fault = None
            return
        self.rows_decoded = getattr(obj, "rows_decoded", self.shape[0] if self.ndim else 0)
        self.first_damaged_row = getattr(obj, "first_damaged_row", None)
        self.fault = getattr(obj, "fault", None)

    # Pickled with what the decoding found (to another process, say): a
    # damaged page stays damaged.
    def __reduce__(self) -> _t.Tuple[_t.Any, ...]:
        function, arguments, state = _t.cast(_t.Tuple[_t.Any, ...], super().__reduce__())[:3]
        return function, arguments, (state, self.rows_decoded, self.first_damaged_row, self.fault)

    def __setstate__(self, state: _t.Tuple[_t.Any, ...]) -> None:
        array_state, self.rows_decoded, self.first_damaged_row, self.fault = state
        super().__setstate__(array_state)

    @property
    def damaged(self) -> bool:
        """Whether the decoding found a fault."""
        return self.fault is not None


Rows.__module__ = "morvane"

