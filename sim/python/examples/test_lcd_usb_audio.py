"""What the board shows, sounds and answers, read from Python: Chromaly's
LCD frame (pixels, PNG), the USB LED image driven through the virtual USB
host, and the buzzer's samples while Tunelet plays."""
import struct

import pytest
import vboard


def test_lcd_frame_pixels_and_png(tmp_path):
    h = vboard.Harness()
    h.start(vboard.fw_image("lcd/Chromaly.elf"))
    for _ in range(100):
        if h.leds == 1:
            break
        h.run_ms(50)
    frame = h.lcd_frame()
    assert (frame.width, frame.height) == (320, 240)
    assert len(frame.rgb) == 320 * 240 * 3
    assert frame.pixel(0, 0) == tuple(frame.rgb[0:3])
    # The picture: bands of colour down the panel.
    assert len({frame.pixel(160, y) for y in range(0, 240, 4)}) >= 4
    with pytest.raises(IndexError):
        frame.pixel(320, 0)
    png = tmp_path / "frame.png"
    frame.save_png(str(png))
    head = png.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">II", head[16:24]) == (320, 240)


def test_usb_descriptor_and_led_packet():
    h = vboard.Harness()
    h.start(vboard.fw_image("usb/UsbLed.elf"))
    h.run_until("controller ready", max_ms=200)
    for _ in range(50):
        if h.usb_state() == "configured":
            break
        h.run_ms(10)
    assert h.usb_state() == "configured"
    status, desc = h.usb_control(0x80, 6, 0x0100, 0, 18)   # GET_DESCRIPTOR (device)
    assert status == "ok" and desc[:2] == b"\x12\x01" and len(desc) == 18
    # LED n is port C pin n: the word 0b1010 lights LED1 and LED3.
    status, _ = h.usb_bulk_out(2, b"LEDC" + struct.pack("<H", 0b1010))
    assert status == "ok"
    h.run_ms(5)
    assert h.leds == 0b101
    with pytest.raises(ValueError):
        h.usb_control(0x00, 9, 1, 0, 4)   # a control write without its data


def test_buzzer_samples_follow_the_tune():
    h = vboard.Harness()
    h.start(vboard.fw_image("music/Tunelet.elf"))
    h.run_ms(200)
    s = h.buzzer_samples(8000)
    assert len(s) == 1600
    assert max(s) > 0 > min(s)   # the first note is sounding
