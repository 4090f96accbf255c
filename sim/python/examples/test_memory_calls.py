"""Memory, registers of every mode, symbols and calls on the debugger's test
program (a counting loop and a 50 us timer interrupt)."""
import pytest
import vboard

rINTMSK = 0x01E0000C


@pytest.fixture
def prog():
    h = vboard.Harness()
    h.start(vboard.fw_image("check/progs/debug.elf"))
    h.run_ms(1)
    return h


def test_globals_and_registers(prog):
    count = prog.read32(prog.symbol("count"))
    assert count > 0
    prog.run_ms(1)
    assert prog.read32(prog.symbol("count")) > count
    assert 39 <= prog.read32(prog.symbol("ticks")) <= 41       # every 50 us for 2 ms
    assert prog.banked_reg("irq", 13) == 0x0C7FF800
    assert prog.banked_reg("fiq", 8) == 0xF1F0F1F0
    assert prog.cpsr() & 0x1F == 0x13
    assert prog.peek_reg(rINTMSK) == 0x07FFFFFF & ~((1 << 26) | (1 << 13))


def test_call_a_function_by_its_symbol(prog):
    bumps = prog.symbol("bumps")
    prog.write32(bumps, 100)
    prog.call("bump", [5])
    assert prog.read32(bumps) >= 105       # the main loop bumps too
    with pytest.raises(KeyError):
        prog.call("no_such_function")


def test_memory_outside_ram_fails(prog):
    with pytest.raises(vboard.Failure):
        prog.write32(0x0A000000, 1)
    assert prog.read_block(prog.symbol("count"), 4) == prog.read32(prog.symbol("count")).to_bytes(4, "little")


@pytest.mark.parametrize("unaligned, loaded", [("host", 0x84838281), ("arm7", 0x80838281)])
def test_an_unaligned_load_is_reported_and_made_as_chosen(unaligned, loaded):
    h = vboard.Harness(check_alignment=True, unaligned=unaligned)
    h.start(vboard.fw_image("check/progs/cpu.elf"))
    h.run_ms(0.1)
    h.write32(0x0C300000, 0x83828180)
    h.write32(0x0C300004, 0x87868584)
    assert h.call("peek", [0x0C300001]) == loaded   # ldr r0, [r0]
    (r,) = h.alignment_reports()
    assert (r["pc"], r["addr"], r["size"], r["write"], r["kind"]) == (h.symbol("peek"), 0x0C300001, 4, False, "LDR")
    assert any("alignment: unaligned 32-bit read at 0x0c300001 by LDR" in line for line in h.log())
    with pytest.raises(ValueError):
        vboard.Harness(unaligned="arm9")
