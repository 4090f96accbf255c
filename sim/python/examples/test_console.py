"""The test console on the virtual board, driven from Python: boot to the
menu, pick a test, and what a failed expectation looks like."""
import pytest
import vboard


@pytest.fixture
def trialix():
    h = vboard.Harness()
    h.start(vboard.fw_image("tests/Trialix.elf"))
    h.run_until("Select the function to test?")
    return h


def test_menu_lists_the_tests(trialix):
    menu = trialix.console()
    assert b"VELT S3C44B0 Test Program" in menu
    assert trialix.now_ms > 0


def test_a_menu_choice_is_echoed_and_runs(trialix):
    trialix.take_console()
    trialix.type("2\r")
    trialix.run_until("2\r\n", max_ms=100)   # the line editor echoes what is typed


def test_text_that_never_comes_fails_with_the_transcript(trialix):
    with pytest.raises(vboard.Failure) as e:
        trialix.run_until("no such text", max_ms=20)
    assert "did not appear on UART0 within 20 ms" in str(e.value)


def test_bad_arguments_raise():
    h = vboard.Harness()
    with pytest.raises(ValueError):
        vboard.Harness(board="nosuchboard")
    with pytest.raises(ValueError):
        h.start("/nonexistent.elf")
    with pytest.raises(ValueError):
        h.console(uart=2)
