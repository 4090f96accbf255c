#!/usr/bin/python3
"""The board's page in a real browser: Debian's chromium, headless, driven
by chromium-driver through python3-selenium, against vboard --web.

  browser_test.py VBOARD FW_DIR OUT_DIR

Trialix: the banner shows in the page's terminal; typing 1 and Enter runs
its first test.  Tastel: clicking Key 1 lights LED2 on the page, Key 3
puts the LEDs out.  Chromaly: the LCD canvas's pixels equal the PNG that
vboard --lcd writes at the same board time.  A screenshot of each page is
left in OUT_DIR.  Without chromium, its driver or selenium the test is
skipped (exit 77) and says why.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
except ImportError:
    skip("python3-selenium is not installed")

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver") or (os.path.exists("/usr/bin/chromedriver") and "/usr/bin/chromedriver")
if not CHROMIUM:
    skip("chromium is not installed")
if not DRIVER:
    skip("chromium-driver (chromedriver) is not installed")

VBOARD, FW, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(OUT, exist_ok=True)
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class Vboard:
    """vboard IMAGE --web 0 with its page's address read from standard error."""

    def __init__(self, image, *extra):
        self.err = tempfile.NamedTemporaryFile(prefix="vboard_web_", suffix=".err", delete=False)
        self.p = subprocess.Popen([VBOARD, os.path.join(FW, image), "--web", "0", "--run-for", "300", "--quiet"]
                                  + list(extra), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=self.err)
        self.url = None
        for _ in range(1000):
            m = re.search(r"page is at (http://\S+)", open(self.err.name).read())
            if m:
                self.url = m.group(1)
                break
            if self.p.poll() is not None:
                break
            time.sleep(0.01)
        if not self.url:
            self.stop()
            raise RuntimeError("vboard printed no page address:\n" + open(self.err.name).read())

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        return open(self.err.name).read()


def browser():
    o = webdriver.ChromeOptions()
    o.binary_location = CHROMIUM
    for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
              "--window-size=1400,1100", "--user-data-dir=" + tempfile.mkdtemp(prefix="vboard_chromium_")):
        o.add_argument(a)
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=o)


def wait(driver, js, what, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        v = driver.execute_script(js)
        if v:
            return v
        time.sleep(0.1)
    return None


def console_errors(driver):
    try:
        return [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    except Exception:
        return []


def trialix(driver):
    vb = Vboard("tests/Trialix.elf")
    try:
        driver.get(vb.url)
        text = "return window.vboard && window.vboard.termText && window.vboard.termText()"
        banner = wait(driver, "var t = " + text.replace("return ", "") + "; return t && /Select the function to test/.test(t) && t;",
                      "banner")
        check(bool(banner), "Trialix: the banner shows in the terminal")
        check(driver.execute_script("return !!window.Terminal"), "Trialix: the terminal is xterm.js")
        area = driver.find_element(By.CSS_SELECTOR, "#term textarea")
        area.send_keys("1")
        area.send_keys(Keys.ENTER)
        before = len(banner or "")
        out = wait(driver, "var t = window.vboard.termText(); return /Cell Test by March C-/.test(t) && t;",
                   "test output", 30)
        check(bool(out), "Trialix: typing 1 Enter shows the cache test's output")
        time.sleep(1)
        driver.save_screenshot(os.path.join(OUT, "web_trialix.png"))
        errs = console_errors(driver)
        check(not errs, "Trialix: no errors in the page's console " + repr(errs))
    finally:
        vb.stop()


def tastel(driver):
    vb = Vboard("keys/Tastel.elf", "--probe", "PC1,PC2,PC3")
    try:
        driver.get(vb.url)
        check(bool(wait(driver, "return !!document.getElementById('b0key1')", "keys")), "Tastel: the keys are drawn")
        leds = "return [1,2,3].map(n => document.getElementById('b0led' + n).classList.contains('on'))"
        time.sleep(0.5)
        start = driver.execute_script(leds)
        key1 = driver.find_element(By.ID, "b0key1")
        ActionChains(driver).click_and_hold(key1).pause(0.3).release().perform()
        lit = wait(driver, "var l = " + leds.replace("return ", "") + "; return l[1] && l;", "LED2")
        check(bool(lit), "Tastel: clicking Key 1 lights LED2 on the page (before %r, after %r)" % (start, lit))
        # The probes' trace: shown, and PC2's rise among its edges.
        check(driver.execute_script("return !document.getElementById('tracebox').hidden"),
              "Tastel: the logic analyzer's trace is shown with --probe")
        rise = wait(driver, "return window.vboard.edges.some(e => e[1] === 1 && e[2] === 1);", "PC2 edge")
        check(bool(rise), "Tastel: the trace has PC2's rise")
        driver.save_screenshot(os.path.join(OUT, "web_tastel.png"))
        # Pause holds board time; Continue lets it go on.
        driver.find_element(By.ID, "pause").click()
        paused = wait(driver, "return window.vboard.paused && document.getElementById('pause').textContent === 'Continue';",
                      "paused")
        t1 = driver.execute_script("return window.vboard.t")
        time.sleep(0.6)
        t2 = driver.execute_script("return window.vboard.t")
        check(bool(paused) and t1 == t2, "Tastel: Pause holds board time (%r, %r)" % (t1, t2))
        driver.find_element(By.ID, "pause").click()
        going = wait(driver, "return !window.vboard.paused && window.vboard.t > %d;" % t2, "continued")
        check(bool(going), "Tastel: Continue lets board time go on")
        ActionChains(driver).click_and_hold(driver.find_element(By.ID, "b0key3")).pause(0.3).release().perform()
        dark = wait(driver, "var l = " + leds.replace("return ", "") + "; return !l[0] && !l[1] && !l[2];", "dark")
        check(bool(dark), "Tastel: clicking Key 3 puts the LEDs out on the page")
    finally:
        vb.stop()


def chromaly(driver):
    vb = Vboard("lcd/Chromaly.elf")
    try:
        driver.get(vb.url)
        # The frame the canvas shows, once the picture has settled.
        # (only changed pictures are sent: the last one stays on the canvas)
        wait(driver, "var v = window.vboard; return v && v.frames[0] && v.t > 3e12;", "frame", 30)
        got = driver.execute_script("""
            const f = window.vboard.frames[0];
            const c = document.getElementById('lcd0');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let rgb = '';
            for (let i = 0; i < d.length; i += 4) rgb += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
            return [f.t, c.width, c.height, btoa(rgb)];""")
        t, w, h, b64 = got
        driver.save_screenshot(os.path.join(OUT, "web_chromaly.png"))
    finally:
        vb.stop()
    import base64
    canvas = base64.b64decode(b64)
    png = os.path.join(OUT, "chromaly_lcd.png")
    secs = "%.12f" % (t / 1e12)
    subprocess.run([VBOARD, os.path.join(FW, "lcd/Chromaly.elf"), "--run-for", secs, "--no-pace", "--quiet",
                    "--lcd", png], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=120)
    ref = subprocess.run([sys.executable, "-c", PNG_TO_RGB, png], capture_output=True, check=True).stdout
    check((w, h) == (320, 240), "Chromaly: the canvas is the panel's 320x240")
    same = len(ref) == len(canvas) and ref == canvas
    if not same and len(ref) == len(canvas):
        diff = sum(1 for i in range(0, len(ref), 3) if ref[i:i + 3] != canvas[i:i + 3])
        print("     %d pixels differ" % diff)
    check(same, "Chromaly: the canvas's pixels equal --lcd's PNG at board time %s s" % secs)


# A PNG's pixels as RGB bytes, with the standard library only (zlib), for
# the 8-bit RGB PNGs vboard writes.
PNG_TO_RGB = r"""
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, idat, w, h = 8, b'', 0, 0
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'IHDR':
        w, h, depth, colour = struct.unpack('>IIBB', body[:10])
        assert depth == 8 and colour == 2, 'not 8-bit RGB'
    elif kind == b'IDAT':
        idat += body
    pos += 12 + n
raw, out, stride, prev = zlib.decompress(idat), bytearray(), w * 3, bytearray(w * 3)
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 3] if i >= 3 else 0
        b = prev[i]
        c = prev[i - 3] if i >= 3 else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    out += line
    prev = line
sys.stdout.buffer.write(bytes(out))
"""

driver = browser()
try:
    for case in (trialix, tastel, chromaly):
        try:
            case(driver)
        except Exception as e:   # one page's trouble does not hide the others'
            check(False, "%s: %s" % (case.__name__, e))
finally:
    driver.quit()
print("screenshots in " + OUT)
sys.exit(1 if failures else 0)
