// A small dialog layer on plain Win32, the part of a dialog class library
// that Lumivo needs: the one application object, modal dialogs from
// resource templates, handler tables in place of message maps, message
// boxes with the program's name as caption.  Text is UTF-8 in the program
// and UTF-16 towards Windows (the W functions), so Chinese text shows
// whatever the system code page.
#pragma once

#include <windows.h>

#include <cstddef>

namespace dlg {

class Dialog;

// The application object: exactly one per program, constructed before
// WinMain runs it.
class App {
 public:
  explicit App(const wchar_t* name);
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  static App* Get();

  // Start-up: return true to run a message loop after it, false to end
  // the program (a dialog program returns false when its dialog closes).
  virtual bool InitInstance() = 0;
  int Run(HINSTANCE instance);

  HINSTANCE instance() const { return instance_; }
  const wchar_t* name() const { return name_; }
  // The main window: the owner of message boxes.
  Dialog* main_window = nullptr;

  // A modal message box over the main window, with an OK button and the
  // program's name as caption.
  int ShowMessageBox(const char* utf8_text, UINT type = MB_OK | MB_ICONEXCLAMATION);
  HICON LoadIconImage(UINT id, int size);

 private:
  const wchar_t* name_;
  HINSTANCE instance_ = nullptr;
};

// A modal dialog from a dialog template.
class Dialog {
 public:
  Dialog(UINT template_id, HWND parent = nullptr) : template_(template_id), parent_(parent) {}
  virtual ~Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Runs the dialog until EndDialog; its result, or -1 if it could not be
  // created.
  INT_PTR DoModal();
  HWND hwnd() const { return hwnd_; }
  void EndDialog(INT_PTR result) { ::EndDialog(hwnd_, result); }

 protected:
  // WM_INITDIALOG: true to let the dialog set the default focus.
  virtual BOOL OnInitDialog() { return TRUE; }
  // The OK and Cancel commands (Enter, Esc, the close box) end the dialog.
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // The derived dialog's handler table (DispatchTable below): true when a
  // handler took the message, with the message's result.
  virtual bool Dispatch(UINT msg, WPARAM wp, LPARAM lp, INT_PTR& result) { return false; }

 private:
  static INT_PTR CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
  UINT template_;
  HWND parent_;
  HWND hwnd_ = nullptr;
};

// One row of a handler table: a button click (WM_COMMAND, BN_CLICKED from
// control `id`) or any other message.  A message handler returns false to
// leave the message to the default dialog processing.
template <class D>
struct Handler {
  UINT message;
  UINT id;
  void (D::*on_click)();
  bool (D::*on_message)(WPARAM wp, LPARAM lp, INT_PTR& result);
};

template <class D>
constexpr Handler<D> OnClicked(UINT id, void (D::*fn)()) {
  return {WM_COMMAND, id, fn, nullptr};
}
template <class D>
constexpr Handler<D> OnMessage(UINT message, bool (D::*fn)(WPARAM, LPARAM, INT_PTR&)) {
  return {message, 0, nullptr, fn};
}

template <class D, size_t N>
bool DispatchTable(D* d, const Handler<D> (&table)[N], UINT msg, WPARAM wp, LPARAM lp, INT_PTR& result) {
  for (const Handler<D>& h : table) {
    if (h.message != msg) continue;
    if (h.on_click) {
      if (LOWORD(wp) == h.id && HIWORD(wp) == BN_CLICKED) {
        (d->*h.on_click)();
        result = 0;
        return true;
      }
      continue;
    }
    if (h.on_message && (d->*h.on_message)(wp, lp, result)) return true;
  }
  return false;
}

}  // namespace dlg
