"""Snapshots from Python: boot the test console once, then start each check
from its menu prompt; a restored board runs on exactly as the original."""
import pytest
import vboard

TRIALIX = vboard.fw_image("tests/Trialix.elf")


@pytest.fixture(scope="module")
def at_prompt():
    h = vboard.Harness()
    h.start(TRIALIX)
    h.run_until("Select the function to test?")
    return h.snapshot()


def fresh(snap):
    h = vboard.Harness()
    h.load(TRIALIX)
    h.restore(snap)
    return h


def test_a_restored_board_runs_on_as_the_original(at_prompt):
    runs = []
    for _ in range(2):
        h = fresh(at_prompt)
        h.type("14\r")                  # the RTC tick test counts seconds
        h.run_ms(2600)
        runs.append((h.take_console(), h.cycles, h.writes()))
    assert b"002 sec" in runs[0][0]
    assert runs[0] == runs[1]


def test_through_a_file(at_prompt, tmp_path):
    h = fresh(at_prompt)
    h.type("14\r")
    h.run_ms(500.3)                     # the tick test running
    path = str(tmp_path / "board.vbs")
    h.save_snapshot(path)
    h.run_ms(1000)
    want = h.take_console()
    g = vboard.Harness()
    g.load(TRIALIX)
    g.load_snapshot(path)
    g.run_ms(1000)
    assert g.take_console() == want


def test_a_foreign_snapshot_is_refused(at_prompt):
    h = vboard.Harness()
    h.start(vboard.fw_image("keys/Tastel.elf"))
    h.run_ms(10)
    with pytest.raises(vboard.SnapshotError, match="taken with another image"):
        h.restore(at_prompt)
    with pytest.raises(vboard.SnapshotError, match="not a vboard snapshot"):
        h.restore(vboard.Snapshot(b"garbage"))
    h.run_ms(1)                         # and the board runs on
