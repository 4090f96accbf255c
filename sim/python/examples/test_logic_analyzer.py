"""The logic analyzer from Python: Tastel's key on PG4 and the LED it lights
on PC1, as edges with their board times, and the same capture as a VCD file."""
import vboard


def test_key_and_led_edges(tmp_path):
    h = vboard.Harness()
    h.start(vboard.fw_image("keys/Tastel.elf"))
    h.run_until("&g_pBaseOfBSS = ", max_ms=500)
    h.run_ms(5)
    vcd = tmp_path / "keys.vcd"
    h.start_capture("PG4,PC1", vcd=str(vcd))
    h.press_key(0)
    h.run_ms(2)
    h.release_key(0)
    h.run_ms(2)
    key = h.edges("PG4")
    led = h.edges("PC1")
    # First entry: the level at the start; then the key goes low and back.
    assert [v for _, _, v in key] == [1, 0, 1]
    assert [v for _, _, v in led] == [0, 1]
    pressed, lit = key[1][0], led[1][0]
    assert 0 < lit - pressed < 0.002   # the poll loop sees the key within its pass
    h.stop_capture()
    text = vcd.read_text()
    assert "$var wire 1" in text and " PG4 $end" in text and " PC1 $end" in text
    try:
        h.start_capture("PZ9")
    except ValueError as e:
        assert "unknown probe 'PZ9'" in str(e)
    else:
        raise AssertionError("an unknown probe was accepted")
