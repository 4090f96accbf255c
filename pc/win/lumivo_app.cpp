// Lumivo for Windows: the application object, the LED control dialog and
// the about box, on the dialog layer of dialog.h and the core's button
// actions.
#include <windows.h>
#undef CreateFile   // the device layer's own name

#include "pc/core/lumivo.h"
#include "pc/win/dialog.h"
#include "pc/win/resource.h"
#include "pc/win/win_access.h"

namespace {

// The about box, resource 100.
class CAboutBoxDlg : public dlg::Dialog {
 public:
  explicit CAboutBoxDlg(HWND parent) : Dialog(IDD_ABOUTBOX, parent) {}
};

// The main dialog, resource 102.
class CLedControlDlg : public dlg::Dialog {
 public:
  CLedControlDlg() : Dialog(IDD_LEDCONTROL_DIALOG) {
    dlg::App* app = dlg::App::Get();
    m_hIcon = app->LoadIconImage(IDR_MAINFRAME, GetSystemMetrics(SM_CXICON));
    m_hSmallIcon = app->LoadIconImage(IDR_MAINFRAME, GetSystemMetrics(SM_CXSMICON));
  }

 protected:
  BOOL OnInitDialog() override {
    // The about box on the system menu, below a separator.
    HMENU sys = GetSystemMenu(hwnd(), FALSE);
    if (sys) {
      wchar_t text[128];
      int n = LoadStringW(dlg::App::Get()->instance(), IDS_ABOUTBOX, text, 128);
      if (n > 0) {
        AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(sys, MF_STRING, IDM_ABOUTBOX, text);
      }
    }
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, (LPARAM)m_hIcon);
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, (LPARAM)m_hSmallIcon);
    return TRUE;
  }

  bool Dispatch(UINT msg, WPARAM wp, LPARAM lp, INT_PTR& result) override {
    static const dlg::Handler<CLedControlDlg> kHandlers[] = {
        dlg::OnMessage(WM_SYSCOMMAND, &CLedControlDlg::OnSysCommand),
        dlg::OnMessage(WM_PAINT, &CLedControlDlg::OnPaint),
        dlg::OnMessage(WM_QUERYDRAGICON, &CLedControlDlg::OnQueryDragIcon),
        dlg::OnClicked(IDC_LED1, &CLedControlDlg::OnLed1),
        dlg::OnClicked(IDC_LED2, &CLedControlDlg::OnLed2),
        dlg::OnClicked(IDC_LED3, &CLedControlDlg::OnLed3),
    };
    return dlg::DispatchTable(this, kHandlers, msg, wp, lp, result);
  }

 private:
  bool OnSysCommand(WPARAM wp, LPARAM, INT_PTR& result) {
    if ((wp & 0xFFF0) != IDM_ABOUTBOX) return false;   // the system's own commands
    CAboutBoxDlg about(hwnd());
    about.DoModal();
    result = 0;
    return true;
  }

  // Minimised, the dialog draws its icon centred on the erased background.
  bool OnPaint(WPARAM, LPARAM, INT_PTR& result) {
    if (!IsIconic(hwnd())) return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    SendMessageW(hwnd(), WM_ICONERASEBKGND, (WPARAM)dc, 0);
    int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    RECT r;
    GetClientRect(hwnd(), &r);
    int x = (r.right - r.left - cx + 1) / 2;
    int y = (r.bottom - r.top - cy + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(hwnd(), &ps);
    result = 0;
    return true;
  }

  // The cursor shown while the minimised window is dragged.
  bool OnQueryDragIcon(WPARAM, LPARAM, INT_PTR& result) {
    result = (INT_PTR)m_hIcon;
    return true;
  }

  void OnLed1() { ::OnLed1(); }
  void OnLed2() { ::OnLed2(); }
  void OnLed3() { ::OnLed3(); }

  HICON m_hIcon, m_hSmallIcon;
};

void ShowMessage(const char* text) { dlg::App::Get()->ShowMessageBox(text); }

// The application object.
class CLedControlApp : public dlg::App {
 public:
  CLedControlApp() : App(L"Lumivo") {}

  bool InitInstance() override {
    // Win32 dialogs have the 3-D look and host the standard controls
    // without any set-up: there is no control container to enable.
    lumivo::Use(&access_, ShowMessage);
    CLedControlDlg dlg;
    main_window = &dlg;
    dlg.DoModal();
    main_window = nullptr;
    // The dialog has closed: no message loop, the program ends.
    return false;
  }

 private:
  lumivo::WinAccess access_;
};

CLedControlApp theApp;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return dlg::App::Get()->Run(instance); }
