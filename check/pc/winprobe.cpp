// winprobe: looks at and drives Lumivo's windows from outside, as a test
// under Wine needs: finds a top-level window by caption, lists its
// controls (id, class, text, rectangle), clicks a control, waits for
// message boxes and reads and closes them, reads window styles.  It only
// uses what any program may do to another's windows (window messages,
// window queries); it knows nothing of Lumivo's code.
//
//   winprobe find WHO SECONDS          wait for the window; its screen rect
//   winprobe controls WHO              its controls, one line each
//   winprobe rect WHO ID               a control's screen rectangle
//   winprobe click WHO ID              post a click (BM_CLICK) to a control
//   winprobe style WHO                 caption, style and extended style
//   winprobe boxes SECONDS             read and close each message box of
//                                      caption "Lumivo" shown meanwhile
//   winprobe gone WHO SECONDS          wait until the window has closed
//   winprobe syscmd WHO CMD            post WM_SYSCOMMAND CMD (hex)
//   winprobe resources EXE             the program's version, icon images
//                                      and string 101
// WHO: main (the LED dialog), about (the about box), box (a message box).
// Output is UTF-8; exit status 0, or 1 when the window is not there.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t* caption_of(const char* who) {
  if (!strcmp(who, "main")) return L"USB\u63a7\u5236\u6f14\u793a\u7a0b\u5e8f";   // USB控制演示程序
  if (!strcmp(who, "about")) return L"\u5173\u4e8e Lumivo";                      // 关于 Lumivo
  if (!strcmp(who, "box")) return L"Lumivo";
  return nullptr;
}

std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

std::wstring text_of(HWND h) {
  wchar_t b[512];
  // WM_GETTEXT reaches controls of another process, GetWindowText does not.
  LRESULT n = SendMessageTimeoutW(h, WM_GETTEXT, 512, (LPARAM)b, SMTO_ABORTIFHUNG, 2000, nullptr) ? wcslen(b) : 0;
  return std::wstring(b, n);
}

std::wstring class_of(HWND h) {
  wchar_t b[128];
  int n = GetClassNameW(h, b, 128);
  return std::wstring(b, n > 0 ? n : 0);
}

struct Search {
  const wchar_t* caption;
  std::vector<HWND> found;
};

BOOL CALLBACK each_top(HWND h, LPARAM lp) {
  Search* s = reinterpret_cast<Search*>(lp);
  wchar_t b[256];
  int n = GetWindowTextW(h, b, 256);
  if (n >= 0 && std::wstring(b, n) == s->caption && IsWindowVisible(h)) s->found.push_back(h);
  return TRUE;
}

std::vector<HWND> find_all(const wchar_t* caption) {
  Search s{caption, {}};
  EnumWindows(each_top, (LPARAM)&s);
  return s.found;
}

HWND find(const wchar_t* caption, double seconds) {
  DWORD end = GetTickCount() + (DWORD)(seconds * 1000);
  for (;;) {
    auto all = find_all(caption);
    if (!all.empty()) return all.front();
    if ((LONG)(GetTickCount() - end) >= 0) return nullptr;
    Sleep(100);
  }
}

BOOL CALLBACK each_child(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> v;
  EnumChildWindows(parent, each_child, (LPARAM)&v);
  return v;
}

void say(const std::string& s) {
  fwrite(s.data(), 1, s.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

std::string rect_str(const RECT& r) {
  char b[80];
  snprintf(b, sizeof b, "%ld %ld %ld %ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return b;
}

HWND control(HWND parent, int id) {
  for (HWND c : children(parent))
    if (GetDlgCtrlID(c) == id) return c;
  return nullptr;
}

// Read and close the message boxes that appear within `seconds`.
int boxes(double seconds) {
  DWORD end = GetTickCount() + (DWORD)(seconds * 1000);
  int count = 0;
  std::vector<HWND> seen;
  while ((LONG)(GetTickCount() - end) < 0) {
    for (HWND b : find_all(L"Lumivo")) {
      bool old = false;
      for (HWND s : seen) old = old || s == b;
      if (old) continue;
      seen.push_back(b);
      count++;
      std::wstring text;
      for (HWND c : children(b)) {
        std::wstring cls = class_of(c);
        if (_wcsicmp(cls.c_str(), L"Static") == 0 && !text_of(c).empty()) text = text_of(c);
      }
      say("message: " + utf8(text));
      HWND ok = control(b, IDOK);
      if (ok) PostMessageW(ok, BM_CLICK, 0, 0);
      else PostMessageW(b, WM_COMMAND, IDOK, 0);
    }
    Sleep(100);
  }
  say("boxes: " + std::to_string(count));
  return 0;
}

// The resources of a program file, read as data.
int resources(const char* path) {
  int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, &w[0], n);
  DWORD dummy = 0, size = GetFileVersionInfoSizeW(w.c_str(), &dummy);
  if (size) {
    std::vector<char> info(size);
    VS_FIXEDFILEINFO* ffi = nullptr;
    UINT len = 0;
    if (GetFileVersionInfoW(w.c_str(), 0, size, info.data()) && VerQueryValueW(info.data(), L"\\", (void**)&ffi, &len) && ffi) {
      char b[96];
      snprintf(b, sizeof b, "version: file %lu.%lu.%lu.%lu product %lu.%lu.%lu.%lu", ffi->dwFileVersionMS >> 16,
               ffi->dwFileVersionMS & 0xffff, ffi->dwFileVersionLS >> 16, ffi->dwFileVersionLS & 0xffff,
               ffi->dwProductVersionMS >> 16, ffi->dwProductVersionMS & 0xffff, ffi->dwProductVersionLS >> 16,
               ffi->dwProductVersionLS & 0xffff);
      say(b);
    }
  }
  HMODULE m = LoadLibraryExW(w.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!m) return 1;
  // The icon group: a directory of images (width, height, bits per pixel).
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(128), (LPCWSTR)RT_GROUP_ICON);
  if (r) {
    const BYTE* g = (const BYTE*)LockResource(LoadResource(m, r));
    WORD count = *(const WORD*)(g + 4);
    for (WORD i = 0; i < count; i++) {
      const BYTE* e = g + 6 + 14 * i;
      char b[64];
      snprintf(b, sizeof b, "icon: %dx%d %d bits", e[0] ? e[0] : 256, e[1] ? e[1] : 256, *(const WORD*)(e + 6));
      say(b);
    }
  }
  wchar_t text[128];
  int len = LoadStringW(m, 101, text, 128);
  if (len > 0) say("string 101: " + utf8(std::wstring(text, len)));
  FreeLibrary(m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);   // lines end in \n, as on the test's side
  if (argc < 2) {
    fprintf(stderr, "usage: winprobe find|controls|rect|click|style|boxes|gone|syscmd ...\n");
    return 2;
  }
  std::string cmd = argv[1];
  if (cmd == "boxes" && argc == 3) return boxes(atof(argv[2]));
  if (cmd == "resources" && argc == 3) return resources(argv[2]);
  const wchar_t* cap = argc >= 3 ? caption_of(argv[2]) : nullptr;
  if (!cap) {
    fprintf(stderr, "winprobe: WHO is main, about or box\n");
    return 2;
  }
  if (cmd == "find" && argc == 4) {
    HWND h = find(cap, atof(argv[3]));
    if (!h) return 1;
    RECT r;
    GetWindowRect(h, &r);
    say("window: " + rect_str(r));
    return 0;
  }
  if (cmd == "gone" && argc == 4) {
    DWORD end = GetTickCount() + (DWORD)(atof(argv[3]) * 1000);
    while (!find_all(cap).empty()) {
      if ((LONG)(GetTickCount() - end) >= 0) return 1;
      Sleep(100);
    }
    return 0;
  }
  HWND h = find(cap, 5);
  if (!h) {
    fprintf(stderr, "winprobe: no window \"%s\"\n", utf8(cap).c_str());
    return 1;
  }
  if (cmd == "controls") {
    RECT cr;
    GetClientRect(h, &cr);
    say("client: " + rect_str(cr));
    for (HWND c : children(h)) {
      RECT r;
      GetWindowRect(c, &r);
      MapWindowPoints(nullptr, h, (POINT*)&r, 2);
      say("control " + std::to_string((int)(short)GetDlgCtrlID(c)) + " " + utf8(class_of(c)) + " " + rect_str(r) +
          " \"" + utf8(text_of(c)) + "\"");
    }
    return 0;
  }
  if (cmd == "style") {
    LONG st = GetWindowLongW(h, GWL_STYLE), ex = GetWindowLongW(h, GWL_EXSTYLE);
    std::string s = "caption: " + utf8(cap);
    s += (st & WS_SYSMENU) ? " sysmenu" : "";
    s += (st & WS_MINIMIZEBOX) ? " minimizebox" : "";
    s += (st & WS_MAXIMIZEBOX) ? " maximizebox" : "";
    s += (ex & WS_EX_APPWINDOW) ? " appwindow" : "";
    s += (ex & WS_EX_DLGMODALFRAME) ? " modalframe" : "";
    say(s);
    return 0;
  }
  if ((cmd == "rect" || cmd == "click") && argc == 4) {
    HWND c = control(h, atoi(argv[3]));
    if (!c) return 1;
    if (cmd == "click") {
      PostMessageW(c, BM_CLICK, 0, 0);
      return 0;
    }
    RECT r;
    GetWindowRect(c, &r);
    say("rect: " + rect_str(r));
    return 0;
  }
  if (cmd == "syscmd" && argc == 4) {
    PostMessageW(h, WM_SYSCOMMAND, strtoul(argv[3], nullptr, 16), 0);
    return 0;
  }
  fprintf(stderr, "winprobe: bad arguments\n");
  return 2;
}
