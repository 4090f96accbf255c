"""Tastel lights LED n+1 for key n and puts them all out with key 3."""
import vboard


def test_keys_light_the_leds():
    h = vboard.Harness()
    h.start(vboard.fw_image("keys/Tastel.elf"))
    h.run_until("&g_pBaseOfBSS = ", max_ms=500)
    h.run_ms(5)
    assert h.leds == 0
    for key, leds in [(0, 0b001), (2, 0b101), (1, 0b111), (3, 0b000)]:
        h.press_key(key)
        h.run_ms(1)
        h.release_key(key)
        h.run_ms(1)
        assert h.leds == leds, f"key {key}"
    states = [leds for _, leds in h.led_log()]
    assert states[-4:] == [0b001, 0b101, 0b111, 0b000]
