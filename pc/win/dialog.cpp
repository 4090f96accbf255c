/*
 * Joins Win32's dialog and message calls to C++ objects. The App constructor records the global
 * instance that dialogs and message boxes rely on, so it must exist before either is used. DoModal
 * passes the Dialog pointer through dialog creation; Proc stores it in the window and hands
 * messages to Handle, which tries the handler table before the OK and Cancel defaults.
 */
#include "pc/win/dialog.h"

#include <string>

namespace dlg {

namespace {
App* g_app = nullptr;

std::wstring wide(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  // The count includes the terminator, which the final resize drops: "Hi" gives 3, then length 2.
  // A failed conversion gives 0, so one placeholder character is allocated and trimmed to an empty
  // string.
  std::wstring w(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &w[0], n);
  w.resize(w.size() - 1);
  return w;
}

// Messages whose result a dialog procedure returns itself instead of
// through DWLP_MSGRESULT.
bool returns_directly(UINT msg) {
  switch (msg) {
    case WM_CHARTOITEM: case WM_COMPAREITEM: case WM_CTLCOLORBTN: case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: case WM_INITDIALOG: case WM_QUERYDRAGICON: case WM_VKEYTOITEM:
      return true;
    default:
      return false;
  }
}
}  // namespace

App::App(const wchar_t* name) : name_(name) { g_app = this; }
App::~App() {
  if (g_app == this) g_app = nullptr;
}
App* App::Get() { return g_app; }

int App::Run(HINSTANCE instance) {
  instance_ = instance;
  if (!InitInstance()) return 0;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return (int)m.wParam;
}

int App::ShowMessageBox(const char* utf8_text, UINT type) {
  HWND owner = main_window ? main_window->hwnd() : nullptr;
  return MessageBoxW(owner, wide(utf8_text).c_str(), name_, type);
}

HICON App::LoadIconImage(UINT id, int size) {
  return (HICON)LoadImageW(instance_, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
}

INT_PTR Dialog::DoModal() {
  return DialogBoxParamW(App::Get()->instance(), MAKEINTRESOURCEW(template_), parent_, Proc, (LPARAM)this);
}

INT_PTR CALLBACK Dialog::Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Dialog* d;
  if (msg == WM_INITDIALOG) {
    d = reinterpret_cast<Dialog*>(lp);
    // Later messages don't carry the pointer in lp, so it must be saved before OnInitDialog can
    // send any.
    SetWindowLongPtrW(h, DWLP_USER, (LONG_PTR)d);
    d->hwnd_ = h;
  } else {
    d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(h, DWLP_USER));
  }
  if (!d) return FALSE;   // messages before WM_INITDIALOG
  return d->Handle(msg, wp, lp);
}

INT_PTR Dialog::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) return OnInitDialog();
  INT_PTR result = 0;
  if (Dispatch(msg, wp, lp, result)) {
    if (returns_directly(msg)) return result;
    // A dialog procedure's TRUE only means "handled"; the window manager reads the actual result
    // from this slot.
    SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
    return TRUE;
  }
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    if (LOWORD(wp) == IDOK) {
      OnOK();
      return TRUE;
    }
    if (LOWORD(wp) == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
  }
  return FALSE;   // the default dialog processing
}

}  // namespace dlg
