#include "shell/win32/win32_platform.h"

#include <shellapi.h>

#include "shell/build_settings.h"
#include "shell/resource_ids.h"

namespace zelk {

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          EndDialog(dialog, LOWORD(wParam));
          return TRUE;
        case IDC_WEBPAGE_BUTTON:
          // The box stays open; a failure to start the browser is not reported.
          ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(WebPage), nullptr, nullptr, SW_SHOW);
          return FALSE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace zelk
