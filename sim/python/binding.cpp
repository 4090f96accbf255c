// The Python binding of the test harness: module "vboard".
//
//   import vboard
//   h = vboard.Harness()                      # board="sound" for the other wiring
//   h.start(vboard.fw_image("tests/Trialix.elf"))
//   h.run_until("Select the function to test?")
//   h.type("18\r"); h.press_key(0); h.leds; h.read32(h.symbol("count"))
//   h.call("Uart_Printf", [addr]); h.reg(15); h.banked_reg("irq", 13)
//
// The harness reports a failed expectation through GoogleTest; here each
// call captures those reports and raises vboard.Failure (an AssertionError,
// so pytest shows it as a failed assertion) with their text.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest-spi.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "sim/core/state.h"
#include "sim/harness/harness.h"
#include "sim/host/png.h"
#include "sim/host/wav.h"

namespace py = pybind11;
using vb::Harness;

namespace {

// The raw Python type behind every Failure raised here. The module init sets it before any bound
// function can be called, and its one reference is kept for the life of the process. No C++
// exception type stands behind it, so code that raises it sets the Python error itself and then
// throws py::error_already_set to carry that error through pybind11.
PyObject* g_failure = nullptr;

// An installed module (P/lib/python3/dist-packages) takes the images
// installed with it (P/share/s3c44b0x-board/images); the build tree's
// module takes the build's.
std::string image_path(const std::string& rel) {
  // Worked out on the first call and kept for all later ones, so an images directory that appears
  // or goes away afterwards changes nothing. An empty string is the answer "not installed".
  static const std::string installed = [] {
    Dl_info info{};
    // Asks the dynamic linker which loaded object holds this very function. That gives the path of
    // the extension module itself, not of the Python interpreter that loaded it.
    if (!dladdr(reinterpret_cast<void*>(&image_path), &info) || !info.dli_fname) return std::string();
    std::string dir = info.dli_fname;
    // Keeps the directory with its final slash: P/lib/python3/dist-packages/vboard.so becomes
    // P/lib/python3/dist-packages/, and three steps up from there is P/. With no slash in the
    // name, npos + 1 wraps to 0 and the whole string is erased, so the path below is then relative
    // to the working directory.
    dir.erase(dir.find_last_of('/') + 1);
    // With a null second argument realpath allocates its result, hence the free() below. It
    // returns null when the path does not exist, which is the normal case for a module in the
    // build tree.
    char* images = realpath((dir + "../../../share/s3c44b0x-board/images").c_str(), nullptr);
    std::string found = images ? images : "";
    free(images);
    struct stat st;
    // realpath also succeeds on a plain file, so the directory test is what decides. Any failure
    // here yields the empty string, and image_path falls back to the build's images.
    return !found.empty() && stat(found.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? found : std::string();
  }();
  // The image itself is not looked for here: a wrong name still gives a path, and the error comes
  // when something tries to open it.
  return installed.empty() ? vb::fw_image(rel) : installed + "/" + rel;
}

// Runs f with the harness's failure reports captured; raises them.
template <class F>
auto checked(F&& f) -> decltype(f()) {
  ::testing::TestPartResultArray results;
  // Gathers the text of all reports, one per line, so that one call with several failed
  // expectations raises a single Failure showing them all. It stays empty when nothing was
  // reported, and that is the test for success below.
  std::string msg;
  auto report = [&] {
    for (int i = 0; i < results.size(); i++) {
      if (!msg.empty()) msg += "\n";
      msg += results.GetTestPartResult(i).message();
    }
  };
  // The two branches do the same work. They are separate because a void result cannot be held in a
  // variable while the reports are examined.
  if constexpr (std::is_void_v<decltype(f())>) {
    {
      ::testing::ScopedFakeTestPartResultReporter rep(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      // The reporter lives only in the inner block, so GoogleTest's previous reporter is back in
      // place before anything is raised, also when f throws. An exception from f passes straight
      // through, and reports captured before it are dropped. Only reports made on this thread are
      // captured.
      f();
    }
    report();
    if (!msg.empty()) {
      PyErr_SetString(g_failure, msg.c_str());
      throw py::error_already_set();
    }
  } else {
    // The result must outlive the reporter's block, so it is declared first and assigned inside.
    // The type therefore has to be default-constructible and assignable. When f reported a
    // failure, its value is discarded and the caller sees just the exception.
    decltype(f()) r{};
    {
      ::testing::ScopedFakeTestPartResultReporter rep(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      r = f();
    }
    report();
    if (!msg.empty()) {
      PyErr_SetString(g_failure, msg.c_str());
      throw py::error_already_set();
    }
    return r;
  }
}

// Maps the mode names Python callers use to the CPU model's modes. Several spellings share a mode,
// such as "abt" and "abort". The match is exact, so "IRQ" in capitals is refused with a
// ValueError.
vb::Mode mode_named(const std::string& m) {
  static const std::pair<const char*, vb::Mode> modes[] = {
      {"usr", vb::Mode::User}, {"user", vb::Mode::User}, {"sys", vb::Mode::System}, {"system", vb::Mode::System},
      {"fiq", vb::Mode::Fiq},  {"irq", vb::Mode::Irq},   {"svc", vb::Mode::Svc},    {"abt", vb::Mode::Abort},
      {"abort", vb::Mode::Abort}, {"und", vb::Mode::Undef}, {"undef", vb::Mode::Undef},
  };
  for (auto& p : modes)
    if (m == p.first) return p.second;
  throw py::value_error("no processor mode \"" + m + "\" (usr, sys, fiq, irq, svc, abt, und)");
}

// Bytes go through unchanged, while str is encoded as UTF-8, so one character beyond ASCII becomes
// several bytes on the UART: "é" is typed as C3 A9. A caller who needs one particular byte above
// 7F must pass bytes.
std::string as_bytes(const py::object& o) {
  if (py::isinstance<py::bytes>(o)) return o.cast<std::string>();
  if (py::isinstance<py::str>(o)) return o.cast<std::string>();   // UTF-8
  throw py::type_error("text to type: str or bytes");
}

// Runs the board until a USB transfer started by start(done) has ended, or
// max_ms of board time; raises vboard.Failure when it did not end.
vb::UsbResult usb_transfer(Harness& h, double max_ms,
                           const std::function<void(vb::UsbHost::Done)>& start) {
  // Written as !(max_ms > 0) rather than max_ms <= 0 so that NaN is refused as well. The upper
  // limit, 3600e3 ms, also bounds the value that is converted to an integer number of picoseconds
  // below.
  if (!(max_ms > 0) || max_ms > 3600e3) throw py::value_error("max_ms: more than 0 and at most an hour");
  // Shared between this function and the completion callback. If the time runs out first, this
  // function leaves by an exception while the USB host may still hold the callback; its own
  // reference keeps the pair alive, so a late completion does not write to a dead stack frame. The
  // flag starts out false.
  auto res = std::make_shared<std::pair<bool, vb::UsbResult>>();
  start([res](const vb::UsbResult& r) { *res = {true, r}; });
  vb::Board& b = h.board();
  checked([&] {
    // The predicate ends the run as soon as the callback has set the flag, so max_ms is a ceiling
    // and not a fixed wait. It is counted from the board's present time, not from time 0.
    b.run_until(b.now() + (vb::Ps)(max_ms * vb::kPsPerMs), [&] { return res->first; });
    if (!res->first) ADD_FAILURE() << "the USB transfer did not end within " << max_ms << " ms of board time";
  });
  // Reached only with a finished transfer, since the failure added above makes checked() throw.
  return res->second;
}

// A transfer that ended badly is still a result: a stall comes back to Python as a status string
// beside whatever data there is. Only a transfer that did not end in time raises Failure.
py::tuple usb_result(const vb::UsbResult& r) {
  return py::make_tuple(std::string(vb::usb_status_name(r.status)),
                        py::bytes((const char*)r.data.data(), r.data.size()));
}

// Goes through a std::string, which carries its length, so zero bytes inside the data are kept.
std::vector<uint8_t> as_vector(const py::bytes& b) {
  std::string s = b;
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Called before a UART number reaches the harness, so that a bad one becomes a ValueError in
// Python.
void check_uart(int uart) {
  if (uart != 0 && uart != 1) throw py::value_error("no UART" + std::to_string(uart) + " (there are 0 and 1)");
}

}  // namespace

PYBIND11_MODULE(vboard, m) {
  m.doc() = "The virtual S3C44B0X board's test harness: boot an image, drive its console, keys and LEDs, "
            "read memory, registers and symbols, call firmware functions.";
  // Has to come before the module can be used, as every path that raises Failure reads this
  // global. The base class is what makes pytest treat it as a failed assertion.
  g_failure = PyErr_NewException("vboard.Failure", PyExc_AssertionError, nullptr);
  // Passed as a borrowed handle: the module attribute takes a reference of its own and g_failure
  // keeps the first. Deleting vboard.Failure from Python therefore does not leave the global
  // dangling.
  m.attr("Failure") = py::handle(g_failure);
  // A snapshot that cannot be taken, written, read or restored.
  py::register_exception<vb::StateError>(m, "SnapshotError", PyExc_RuntimeError);
  py::class_<vb::Snapshot>(m, "Snapshot", "A saved board (Harness.snapshot()); bytes(s) is its file's contents.")
      .def(py::init([](const py::bytes& b) {
             std::string v = b;
             vb::Snapshot s;
             // Only copies the bytes. Any contents are accepted here, so a damaged file shows up
             // as an error at restore() and not when the Snapshot is made.
             s.file.assign(v.begin(), v.end());
             return s;
           }),
           py::arg("data"), "A snapshot from a file's contents (checked in full when restored).")
      .def("__bytes__", [](const vb::Snapshot& s) { return py::bytes((const char*)s.file.data(), s.file.size()); })
      .def("__len__", [](const vb::Snapshot& s) { return s.file.size(); });
  m.def("fw_image", &image_path, py::arg("rel"),
        "Path of a firmware image, e.g. \"tests/Trialix.elf\": the installed one beside an installed module, "
        "otherwise the build tree's.");

  py::class_<vb::RgbImage>(m, "Frame", py::buffer_protocol(),
                           "What the LCD panel shows: width x height RGB pixels. numpy.asarray(frame) gives a "
                           "(height, width, 3) array of uint8.")
      .def_readonly("width", &vb::RgbImage::width)
      .def_readonly("height", &vb::RgbImage::height)
      .def_property_readonly("rgb", [](const vb::RgbImage& f) { return py::bytes((const char*)f.rgb.data(), f.rgb.size()); },
                             "The pixels, row after row, three bytes (R, G, B) each.")
      .def("pixel",
           [](const vb::RgbImage& f, int x, int y) {
             // Checked before f.at() forms a pointer into the pixels. The limits are exclusive: in
             // a frame 320 wide, x may be 0 to 319. Negative numbers are refused too, and do not
             // count from the end as Python indexes do.
             if (x < 0 || y < 0 || x >= f.width || y >= f.height)
               throw py::index_error("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the " +
                                     std::to_string(f.width) + " x " + std::to_string(f.height) + " frame");
             const uint8_t* p = f.at(x, y);
             return py::make_tuple(p[0], p[1], p[2]);
           },
           py::arg("x"), py::arg("y"), "The (R, G, B) of one pixel.")
      .def("save_png", [](const vb::RgbImage& f, const std::string& path) {
             // Any failure to write, such as a directory that does not exist, reaches Python as a
             // ValueError and not as an OSError.
             try {
               vb::write_png(path, f);
             } catch (const std::exception& e) {
               throw py::value_error(e.what());
             }
           }, py::arg("path"), "Write the frame as a PNG file.")
      .def_buffer([](vb::RgbImage& f) {
        // Describes the frame's own storage without copying it. Rows come first, so a pixel is
        // array[y, x]. For a 320 x 240 frame the strides are 960, 3 and 1 bytes, and the red of
        // x=2, y=1 lies at 960 + 6 = 966. The buffer is writable: changes made through
        // numpy.asarray(frame) appear in pixel(), rgb and save_png().
        return py::buffer_info(f.rgb.data(), 1, py::format_descriptor<uint8_t>::format(), 3,
                               {(py::ssize_t)f.height, (py::ssize_t)f.width, (py::ssize_t)3},
                               {(py::ssize_t)f.width * 3, (py::ssize_t)3, (py::ssize_t)1});
      });

  py::class_<Harness>(m, "Harness")
      .def(py::init([](const std::string& board, uint32_t baud, bool check_alignment, const std::string& unaligned,
                       const std::string& odd_halfword) {
             vb::BoardOptions o;
             o.wiring = board;
             o.host_baud = baud;
             o.check_alignment = check_alignment;
             // Only the word that differs from the default sets the option; the default word
             // leaves it alone, and anything else is refused, so that a misspelling cannot
             // silently select the default behaviour.
             if (unaligned == "arm7") o.unaligned = vb::Cpu::Unaligned::Arm7;
             else if (unaligned != "host") throw py::value_error("unaligned: \"host\" or \"arm7\"");
             // Checked even when unaligned is "host", so a bad word is an error in either case.
             if (odd_halfword == "aligned") o.odd_halfword = vb::Cpu::OddHalfword::Aligned;
             else if (odd_halfword != "rotate") throw py::value_error("odd_halfword: \"rotate\" or \"aligned\"");
             try {
               // Python takes ownership of the new object and deletes it with its wrapper.
               return new Harness(o);
             } catch (const std::invalid_argument& e) {
               throw py::value_error(e.what());
             }
           }),
           py::arg("board") = "default", py::arg("baud") = 115200, py::arg("check_alignment") = false,
           py::arg("unaligned") = "host", py::arg("odd_halfword") = "rotate",
           "A board (wiring variant `board`) with host ends on its UARTs at `baud`; check_alignment reports "
           "unaligned accesses, unaligned=\"arm7\" makes them as the ARM7TDMI does (odd_halfword: \"rotate\" "
           "or \"aligned\").")
      .def(
          "peer",
          [](Harness& self, const std::string& board) {
            // Only the wiring is chosen here. The peer's other options are those of a fresh
            // BoardOptions, not copies of this board's: a first board made with
            // check_alignment=True does not pass that on.
            vb::BoardOptions o;
            o.wiring = board;
            // Python owns the peer, and keep_alive<0, 1> below makes the peer's wrapper hold a
            // reference to self. The first board thus outlives every peer made from it, even when
            // the script drops its own variable for it.
            return new Harness(self, o);
          },
          py::arg("board") = "default", py::keep_alive<0, 1>(),
          "A second board on this board's timeline (running either runs both).")
      .def("cable_uart", [](Harness& h, int mine, Harness& other, int theirs) {
             checked([&] { h.cable_uart(mine, other, theirs); });
           })
      // Images.
      .def("load", [](Harness& h, const std::string& p) {
             // A file that cannot be loaded is treated as a bad argument, so every std::exception
             // from the loader becomes a ValueError with its text. load_bin and start do the same.
             try { h.load(p); } catch (const std::exception& e) { throw py::value_error(e.what()); }
           })
      .def("load_bin", [](Harness& h, const std::string& p, uint32_t a) {
             try { h.load_bin(p, a); } catch (const std::exception& e) { throw py::value_error(e.what()); }
           })
      .def("boot", &Harness::boot)
      .def("start", [](Harness& h, const std::string& p) {
             try { h.start(p); } catch (const std::exception& e) { throw py::value_error(e.what()); }
           }, "load + boot")
      .def("reset", [](Harness& h) { h.board().reset(); }, "Board reset (as the watchdog's; SDRAM is kept).")
      // Time.
      .def("run_ms", [](Harness& h, double ms) { checked([&] { h.run_ms(ms); }); }, py::arg("ms"),
           "Run this much board time.")
      .def_property_readonly("now_ms", &Harness::now_ms)
      .def_property_readonly("cycles", &Harness::cycles)
      // Console.
      .def("run_until",
           [](Harness& h, const std::string& text, double max_ms, int uart) {
             check_uart(uart);
             ::testing::AssertionResult r = h.run_until(text, max_ms, uart);
             // Harness::run_until hands back an AssertionResult instead of reporting to
             // GoogleTest, so checked() would see nothing to raise. The result is examined here
             // and its message becomes the Failure.
             if (!r) {
               PyErr_SetString(g_failure, r.message());
               throw py::error_already_set();
             }
           },
           py::arg("text"), py::arg("max_ms") = 5000.0, py::arg("uart") = 0,
           "Run until `text` appears on the console after the mark (raises Failure with the transcript after "
           "max_ms of board time); the mark moves past it.")
      .def("console", [](Harness& h, int uart) { check_uart(uart); return py::bytes(h.console(uart)); },
           py::arg("uart") = 0)
      .def("take_console", [](Harness& h, int uart) { check_uart(uart); return py::bytes(h.take_console(uart)); },
           py::arg("uart") = 0, "Text since the mark, and set a new mark.")
      .def("clear_console", [](Harness& h, int uart) { check_uart(uart); h.clear_console(uart); },
           py::arg("uart") = 0)
      .def("type", [](Harness& h, const py::object& text, int uart, bool paced) {
             check_uart(uart);
             h.type(as_bytes(text), uart, paced);
           }, py::arg("text"), py::arg("uart") = 0, py::arg("paced") = true)
      .def("input_pending", [](Harness& h, int uart) { check_uart(uart); return h.input_pending(uart); },
           py::arg("uart") = 0)
      // Keys and LEDs.
      .def("press_key", [](Harness& h, int k) {
             // The number of keys is asked of the board itself, so the accepted range follows the
             // board this harness holds. Keys count from 0, unlike the LEDs, whose numbering
             // starts at 1.
             if (k < 0 || k >= h.board().keys.count()) throw py::value_error("no key " + std::to_string(k));
             h.press_key(k);
           })
      .def("release_key", [](Harness& h, int k) {
             if (k < 0 || k >= h.board().keys.count()) throw py::value_error("no key " + std::to_string(k));
             h.release_key(k);
           })
      .def_property_readonly("leds", &Harness::leds, "Bit n-1 set: LED n lit.")
      .def("led_log", [](Harness& h) {
             std::vector<std::pair<double, unsigned>> v;
             // Copied into a new list, which stays as it is while the board runs on; read the
             // property again, or call this again, to see later changes.
             for (auto& e : h.led_log()) v.push_back({e.ms, e.leds});
             return v;
           }, "Every LED change: (board time in ms, LEDs).")
      .def("tones", [](Harness& h) {
             std::vector<py::dict> v;
             for (auto& t : h.tones())
               v.push_back(py::dict(py::arg("start_ms") = (double)t.start / vb::kPsPerMs,
                                    py::arg("end_ms") = (double)t.end / vb::kPsPerMs, py::arg("hz") = t.hz,
                                    py::arg("duty") = t.duty, py::arg("channel") = t.channel));
             return v;
           })
      // Memory and registers.
      .def("read32", [](Harness& h, uint32_t a) { return checked([&] { return h.read32(a); }); })
      .def("read16", [](Harness& h, uint32_t a) { return checked([&] { return h.read16(a); }); })
      .def("read8", [](Harness& h, uint32_t a) { return checked([&] { return h.read8(a); }); })
      .def("write32", [](Harness& h, uint32_t a, uint32_t v) { checked([&] { h.write32(a, v); }); })
      .def("write8", [](Harness& h, uint32_t a, uint8_t v) { checked([&] { h.write8(a, v); }); })
      .def("read_block", [](Harness& h, uint32_t a, uint32_t n) {
             // Copied out as bytes, so the result is the memory at this moment and not a view that
             // follows the board.
             auto v = checked([&] { return h.read_block(a, n); });
             return py::bytes(std::string(v.begin(), v.end()));
           })
      .def("peek_reg", [](Harness& h, uint32_t a) { return checked([&] { return h.peek_reg(a); }); },
           "A register's value as the firmware would read it, without the read's side effects.")
      .def("write_reg", [](Harness& h, uint32_t a, uint32_t v) { checked([&] { h.write_reg(a, v); }); },
           "A 32-bit register write made by the CPU.")
      .def("writes", [](Harness& h) {
             std::vector<py::dict> v;
             // The list holds copies, so one fetched before clear_writes() keeps its entries. To
             // see the writes of a single step, clear first, run the step, then read the list.
             for (auto& w : h.writes())
               v.push_back(py::dict(py::arg("ms") = (double)w.time / vb::kPsPerMs, py::arg("pc") = w.pc,
                                    py::arg("addr") = w.addr, py::arg("size") = w.size, py::arg("value") = w.value));
             return v;
           }, "Every register write the CPU made, in order.")
      .def("clear_writes", &Harness::clear_writes)
      .def("unhandled", [](Harness& h) {
             std::vector<py::dict> v;
             for (auto& u : h.unhandled())
               v.push_back(py::dict(py::arg("addr") = u.addr, py::arg("pc") = u.pc, py::arg("write") = u.write,
                                    py::arg("size") = u.size));
             return v;
           }, "Accesses no model handled.")
      .def("alignment_reports", [](Harness& h) {
             std::vector<py::dict> v;
             // Each entry carries both the plain fields, for tests to compare, and the board's own
             // description in "text", for people to read.
             for (auto& r : h.alignment_reports())
               v.push_back(py::dict(py::arg("pc") = r.pc, py::arg("addr") = r.addr, py::arg("size") = r.size,
                                    py::arg("write") = r.write, py::arg("kind") = r.kind, py::arg("thumb") = r.thumb,
                                    py::arg("device") = r.device, py::arg("count") = r.count,
                                    py::arg("text") = h.board().describe_unaligned(r)));
             return v;
           }, "Unaligned word and halfword accesses, one per instruction and kind (with check_alignment).")
      // CPU.
      .def("reg", [](Harness& h, int r) {
             if (r < 0 || r > 15) throw py::value_error("registers are r0-r15");
             return h.reg(r);
           }, "r0-r15 of the current mode.")
      .def("cpsr", &Harness::cpsr)
      .def("banked_reg", [](Harness& h, const std::string& mode, int r) {
             if (r < 0 || r > 15) throw py::value_error("registers are r0-r15");
             // An unknown mode name raises ValueError from mode_named before the CPU is asked.
             // "usr" and "sys" give the same registers, as the two modes share one bank on the
             // ARM.
             return h.board().cpu.banked_reg(mode_named(mode), r);
           }, py::arg("mode"), py::arg("r"), "Register r as a mode (usr, sys, fiq, irq, svc, abt, und) sees it.")
      .def("spsr", [](Harness& h, const std::string& mode) { return h.board().cpu.banked_spsr(mode_named(mode)); },
           py::arg("mode"))
      // Symbols and calls.
      .def("has_symbol", &Harness::has_symbol)
      .def("symbol", [](Harness& h, const std::string& n) {
             // Asked first so that a missing name becomes a KeyError, as a lookup in a Python dict
             // would give. symbol_size and call use the same test.
             if (!h.has_symbol(n)) throw py::key_error("no symbol " + n + " in the image");
             return h.symbol(n);
           })
      .def("symbol_size", [](Harness& h, const std::string& n) {
             if (!h.has_symbol(n)) throw py::key_error("no symbol " + n + " in the image");
             return h.symbol_size(n);
           })
      .def("call",
           [](Harness& h, const std::string& name, const std::vector<uint32_t>& args, double max_ms) {
             if (!h.has_symbol(name)) throw py::key_error("no symbol " + name + " in the image");
             // Four is the number of words the ARM calling convention passes in r0 to r3. The
             // count is checked before the copy into a[4] below, which has no bound of its own.
             if (args.size() > 4) throw py::value_error("call: at most four arguments");
             return checked([&] {
               uint32_t a[4] = {0, 0, 0, 0};
               for (size_t i = 0; i < args.size(); i++) a[i] = args[i];
               // A braced list has its length fixed when compiled, so each argument count needs
               // its own case: args [5, 7] becomes {5, 7}, without padding zeros. The default case
               // can only mean four, as larger counts were refused above.
               switch (args.size()) {
                 case 0: return h.call(name, {}, max_ms);
                 case 1: return h.call(name, {a[0]}, max_ms);
                 case 2: return h.call(name, {a[0], a[1]}, max_ms);
                 case 3: return h.call(name, {a[0], a[1], a[2]}, max_ms);
                 default: return h.call(name, {a[0], a[1], a[2], a[3]}, max_ms);
               }
             });
           },
           py::arg("name"), py::arg("args") = std::vector<uint32_t>{}, py::arg("max_ms") = 1000.0,
           "Call a firmware function by its symbol (up to four word arguments); returns r0.")
      .def("log", [](Harness& h) { return h.log(); }, "Run log lines (model warnings and notes).")
      // Snapshots (vboard.SnapshotError when refused).
      .def("start_capture",
           [](Harness& h, const std::string& probes, const std::string& vcd) {
             try {
               h.start_capture(probes, vcd);
             } catch (const std::invalid_argument& e) {
               // A bad probe list becomes a ValueError. Exceptions of other types are not caught
               // here and take pybind11's usual translation.
               throw py::value_error(e.what());
             }
           },
           py::arg("probes"), py::arg("vcd") = "",
           "Clip the logic analyzer's probes on (e.g. \"UART0.TxD,PC\"; vboard --probe help lists them) and "
           "start a capture; with vcd, also into that VCD file. A new capture ends the last.")
      .def("stop_capture", &Harness::stop_capture, "End the capture (its VCD file completed).")
      .def("capture_signals",
           [](Harness& h) {
             vb::LogicAnalyzer* la = h.capture();
             // With no capture there are simply no names, so this gives an empty list, whereas
             // edges() raises an error in the same state.
             return la ? la->signals() : std::vector<std::string>{};
           },
           "The captured signals' names.")
      .def("edges",
           [](Harness& h, const std::string& signal) {
             vb::LogicAnalyzer* la = h.capture();
             if (!la) throw py::value_error("no capture started (start_capture)");
             // -1 stands for every signal. The lookup below runs only when a name was given, so
             // without one the filter stays off; a name that is not captured gives a negative
             // index and is refused, so it cannot be mistaken for "all".
             int only = -1;
             if (!signal.empty() && (only = la->signal_index(signal)) < 0)
               throw py::value_error("signal " + signal + " is not captured");
             py::list out;
             for (const auto& e : la->edges())
               if (only < 0 || e.signal == only)
                 out.append(py::make_tuple((double)e.t / vb::kPsPerSec, la->signals()[e.signal], e.value));
             return out;
           },
           py::arg("signal") = "",
           "The capture's edges up to now, as (board time in s, signal, value); each signal's first entry is "
           "its level when the capture began.")
      .def("lcd_frame", [](Harness& h) { return h.board().panel.picture(); },
           "What the LCD panel shows now (black while the controller does not drive it), as a vboard.Frame.")
      .def("dac_samples",
           [](Harness& h) {
             vb::DacAudio a = vb::render_dac(h.board().dac);
             py::list frames;
             // Samples are interleaved, left then right, so the loop goes by twos. Testing i + 1
             // keeps the second read inside the vector: of 5 samples, pairs (0, 1) and (2, 3) are
             // returned and the fifth is left out.
             for (size_t i = 0; i + 1 < a.samples.size(); i += 2) frames.append(py::make_tuple(a.samples[i], a.samples[i + 1]));
             return py::make_tuple(a.rate, frames);
           },
           "What the DAC played, as (sample rate in Hz, [(left, right), ...]); rate 0 when it played nothing.")
      .def("buzzer_samples",
           [](Harness& h, uint32_t rate) {
             if (rate < 1000 || rate > 192000) throw py::value_error("rate: 1000 to 192000 Hz");
             // Rendered from the board's start on every call, so the work and the result grow with
             // board time and not with the time since the last call.
             return vb::render_buzzer(h.board().buzzer.tones(), h.board().buzzer.levels(), h.board().now(), rate);
           },
           py::arg("rate") = vb::kWavRate,
           "The buzzer's sound from board time 0 to now as 16-bit samples at `rate` (as vboard --audio writes it).")
      .def("usb_control",
           [](Harness& h, uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
              const py::bytes& data, double max_ms) {
             vb::UsbSetup s;
             s.bmRequestType = type;
             s.bRequest = request;
             s.wValue = value;
             s.wIndex = index;
             s.wLength = length;
             std::vector<uint8_t> out = as_vector(data);
             // Bit 7 of bmRequestType gives the direction: set means device to host. A write must
             // bring exactly wLength bytes, so type 0x21 with wLength 7 needs 7 bytes of data, and
             // a write with wLength 0 needs none.
             if (!(type & 0x80) && out.size() != length)
               throw py::value_error("a control write sends wLength (" + std::to_string(length) + ") bytes, not " +
                                     std::to_string(out.size()));
             // For a read, such as type 0x80 with wLength 18, the length says how much is wanted
             // from the device, and data must be left empty.
             if ((type & 0x80) && !out.empty()) throw py::value_error("a control read sends no data");
             // The lambda only starts the transfer. usb_transfer supplies the completion callback
             // d, then runs the board until it is called. The bulk methods below follow the same
             // pattern.
             return usb_result(usb_transfer(h, max_ms, [&](vb::UsbHost::Done d) { h.usb_host().control(s, out, d); }));
           },
           py::arg("bmRequestType"), py::arg("bRequest"), py::arg("wValue") = 0, py::arg("wIndex") = 0,
           py::arg("wLength") = 0, py::arg("data") = py::bytes(), py::arg("max_ms") = 2000.0,
           "A control transfer from the virtual USB host, run to its end: (status, IN data); status \"ok\", "
           "\"stalled\", \"no answer\", \"timed out\" or \"aborted\".")
      .def("usb_bulk_out",
           [](Harness& h, uint8_t ep, const py::bytes& data, double max_ms) {
             std::vector<uint8_t> out = as_vector(data);
             return usb_result(usb_transfer(h, max_ms, [&](vb::UsbHost::Done d) { h.usb_host().bulk_out(ep, out, d); }));
           },
           py::arg("ep"), py::arg("data"), py::arg("max_ms") = 2000.0, "A bulk OUT transfer, run to its end.")
      .def("usb_bulk_in",
           [](Harness& h, uint8_t ep, size_t len, double max_ms) {
             return usb_result(usb_transfer(h, max_ms, [&](vb::UsbHost::Done d) { h.usb_host().bulk_in(ep, len, d); }));
           },
           py::arg("ep"), py::arg("length"), py::arg("max_ms") = 2000.0, "A bulk IN transfer, run to its end.")
      .def("usb_state", [](Harness& h) { return std::string(vb::UsbHost::state_name(h.usb_host().state())); },
           "The virtual host's view of the device: detached, attached, ..., configured.")
      .def("usb_record",
           [](Harness& h) {
             std::vector<std::string> v;
             // Each entry is turned into text now, so the list is a copy that later bus traffic
             // does not extend.
             for (const auto& r : h.usb_host().record()) v.push_back(r.str());
             return v;
           },
           "The USB bus record so far, one transaction or bus event a line.")
      .def("snapshot", &Harness::snapshot,
           "The whole board, its UART far ends and USB host, and the console marks (not during a USB transfer).")
      .def("restore", &Harness::restore, py::arg("snapshot"),
           "Back to a snapshot taken with the same image and board options; a bad one leaves the board as it was.")
      .def("save_snapshot", &Harness::save_snapshot, py::arg("path"), "snapshot() into a file.")
      .def("load_snapshot", &Harness::load_snapshot, py::arg("path"), "restore() from a file.");
}
