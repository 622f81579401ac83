// grabcfg.exe: the producer logging settings dialog. Every change is written to the producer's
// settings file the moment it is made; closing the dialog ends the program.
#include <windows.h>
#include <commctrl.h>

#include "grabcfg/grabcfg_core.hpp"
#include "grabcfg/win32_access.hpp"
#include "resource.h"

namespace {

using grabcfg::Key;

// State shared by the window procedures, which get no context pointer of their own. The settings
// pointer refers to a local of wWinMain and is set before the dialog starts, so the handlers can
// use it without a null test.
struct App {
  grabcfg::Win32Profile profile;
  grabcfg::Settings* settings = nullptr;
  HICON icon_big = nullptr;
  HICON icon_small = nullptr;
};
App app;

// Controls of each key: the radio pair, the combo box with its label, or one check box.
struct KeyControls {
  int first;
  int second;  // 0 when the key has one control
};
// Indexed by Key, so the rows have to keep the order of that enumeration. For a radio pair, first
// is position 0 and second is position 1.
constexpr KeyControls kControls[grabcfg::kKeyCount] = {
    {IDC_DMP_OPEN, IDC_DMP_CLOSE},
    {IDC_PRINTF_OPEN, IDC_PRINTF_CLOSE},
    {IDC_OPENLOG, IDC_OPENLOG_LABEL},
    {IDC_BUFINDEXLOG, 0},
    {IDC_FUNCLOG, 0},
    {IDC_PORTLOG, 0},
};

// Copies the whole state to the controls. Setting a check mark or a selection by message raises no
// click or selection notification, so a refresh never writes back to the file.
void show(HWND dlg) {
  const auto& state = app.settings->state();
  for (int k = 0; k < grabcfg::kKeyCount; ++k) {
    const auto& s = state[k];
    const auto& c = kControls[k];
    EnableWindow(GetDlgItem(dlg, c.first), s.enabled);
    if (c.second) EnableWindow(GetDlgItem(dlg, c.second), s.enabled);
    if (k == grabcfg::kOpenDmp || k == grabcfg::kOpenPrintf) {
      // Both radios are set explicitly, so a value of -1 clears the pair.
      CheckDlgButton(dlg, c.first, s.value == 0 ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dlg, c.second, s.value == 1 ? BST_CHECKED : BST_UNCHECKED);
    } else if (k == grabcfg::kOpenLog) {
      // A value of -1 clears the selection, leaving the combo box blank.
      SendDlgItemMessageW(dlg, c.first, CB_SETCURSEL, static_cast<WPARAM>(s.value), 0);
    } else {
      CheckDlgButton(dlg, c.first, s.value == 1 ? BST_CHECKED : BST_UNCHECKED);
    }
  }
}

// A refused change: the controls show the kept values again (the user's click is undone), then
// the box says why.
void report(HWND dlg, const std::optional<std::string>& failure) {
  if (!failure) return;
  // The refresh has to come before the message box, which blocks until it is closed; otherwise the
  // refused choice would stay visible behind it.
  show(dlg);
  MessageBoxW(dlg, grabcfg::widen(*failure).c_str(), L"Error", MB_OK | MB_ICONERROR);
}

// Which radio of a group is checked: 0, 1, or -1.
int radio_index(HWND dlg, const KeyControls& c) {
  if (IsDlgButtonChecked(dlg, c.first) == BST_CHECKED) return 0;
  if (IsDlgButtonChecked(dlg, c.second) == BST_CHECKED) return 1;
  return -1;
}

void add_about_entry(HWND dlg) {
  // FALSE asks for this window's own copy of the system menu, which may be changed; TRUE would
  // reset it to the default.
  HMENU menu = GetSystemMenu(dlg, FALSE);
  wchar_t text[128] = {};
  if (menu && LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 128) > 0) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
  }
}

INT_PTR CALLBACK about_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    EndDialog(dlg, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

// Each case reads the control's present state and passes it to Settings, which writes it at once.
// Other notification codes from the same controls are ignored, so a focus change, for example,
// causes no write.
void on_command(HWND dlg, int id, int code) {
  auto* s = app.settings;
  switch (id) {
    case IDC_DMP_OPEN:
    case IDC_DMP_CLOSE:
      if (code == BN_CLICKED)
        report(dlg, s->choose_radio(grabcfg::kOpenDmp, radio_index(dlg, kControls[grabcfg::kOpenDmp])));
      break;
    case IDC_PRINTF_OPEN:
    case IDC_PRINTF_CLOSE:
      if (code == BN_CLICKED)
        report(dlg, s->choose_radio(grabcfg::kOpenPrintf, radio_index(dlg, kControls[grabcfg::kOpenPrintf])));
      break;
    case IDC_OPENLOG:
      if (code == CBN_SELCHANGE) {
        // With nothing selected this is CB_ERR, which is -1, and choose_log ignores it.
        const auto item = static_cast<int>(SendDlgItemMessageW(dlg, IDC_OPENLOG, CB_GETCURSEL, 0, 0));
        report(dlg, s->choose_log(item));
        // On success report redraws nothing, so the three boxes are updated here. After a refused
        // write the state is the old one, and the loop just repeats what show has set.
        for (Key k : {grabcfg::kOpenBufIndexLog, grabcfg::kOpenFuncLog, grabcfg::kOpenPortLog})
          EnableWindow(GetDlgItem(dlg, kControls[k].first), s->state()[k].enabled);
      }
      break;
    case IDC_BUFINDEXLOG:
    case IDC_FUNCLOG:
    case IDC_PORTLOG:
      if (code == BN_CLICKED) {
        const Key key = id == IDC_BUFINDEXLOG ? grabcfg::kOpenBufIndexLog
                        : id == IDC_FUNCLOG   ? grabcfg::kOpenFuncLog
                                              : grabcfg::kOpenPortLog;
        report(dlg, s->set_check(key, IsDlgButtonChecked(dlg, id) == BST_CHECKED));
      }
      break;
    case IDOK:
    // There is nothing to save on closing, since each accepted change is already in the file.
    // Escape and the close button also arrive as IDCANCEL.
    case IDCANCEL: EndDialog(dlg, id); break;
    default: break;
  }
}

INT_PTR CALLBACK dialog_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      add_about_entry(dlg);
      SendMessageW(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app.icon_big));
      SendMessageW(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app.icon_small));
      // The items have to be in the list before show runs, because a selection beyond the end of
      // the list fails and leaves the box blank.
      for (const char* item : grabcfg::kLogItems)
        SendDlgItemMessageW(dlg, IDC_OPENLOG, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(grabcfg::widen(item).c_str()));
      app.settings->load();
      show(dlg);
      return TRUE;
    }
    case WM_COMMAND: on_command(dlg, LOWORD(wp), HIWORD(wp)); return TRUE;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the WM_SYSCOMMAND parameter itself, so they are masked
      // off before comparing: a command 0x0010 arriving as 0x0012 still matches 0x0010.
      if ((wp & 0xFFF0) == IDM_ABOUTBOX) {
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), dlg, about_proc, 0);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  grabcfg::Win32Environment env;
  const auto where = grabcfg::resolve_settings_path(env, app.profile);
  // Only a variable that could not be read stops the program here. A settings file that does not
  // exist yet is no error, as load then uses the defaults.
  if (!where.path) {
    MessageBoxW(nullptr, L"Not find config file path", L"Error", MB_OK | MB_ICONERROR);
    return 0;
  }
  // This object has to outlive the dialog, and it does, because DialogBoxParamW returns only after
  // EndDialog.
  grabcfg::Settings settings(app.profile, *where.path);
  app.settings = &settings;
  // The icons are loaded before the dialog starts because WM_INITDIALOG hands them to the window.
  app.icon_big = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  app.icon_small = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_GRABCFG_DIALOG), nullptr, dialog_proc, 0);
  return 0;
}
