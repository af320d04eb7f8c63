// Reports what the running zelk.exe shows, for the end-to-end script: run under
// Wine beside the program, it reads the windows through the window manager's calls.
//   window_probe main     client area position and size on the screen, the title, and
//                         whether the window takes input (no modal box in front of it)
//   window_probe fields   the two edit fields: position in the client area and text
//   window_probe focus    which of Zelk's windows has the keyboard focus
//   window_probe boxes    every dialog shown (message boxes, file dialogs, about box)
//   window_probe settext slowdown|step TEXT   sets a field's text
//   window_probe clipboard   the clipboard's text as Windows programs see it
// Texts are written as UTF-8 with line ends as "\n"; the exit code is 1 when Zelk's
// window is not there.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c == L'\n') {
      out += "\\n";
      continue;
    }
    if (c == L'\r') continue;
    char bytes[8];
    int length = WideCharToMultiByte(CP_UTF8, 0, &c, 1, bytes, sizeof(bytes), nullptr, nullptr);
    out.append(bytes, length > 0 ? length : 0);
  }
  return out;
}

// WM_GETTEXT itself: GetWindowTextW does not ask a control of another process.
std::wstring Text(HWND window) {
  wchar_t text[1024] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

BOOL CALLBACK Collect(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, Collect, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::vector<HWND> Fields(HWND main) {
  std::vector<HWND> fields;
  for (HWND child : Children(main)) {
    if (GetParent(child) == main && _wcsicmp(ClassOf(child).c_str(), L"Edit") == 0) fields.push_back(child);
  }
  return fields;
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring command = argc > 1 ? argv[1] : L"main";
  if (command == L"clipboard") {
    if (!OpenClipboard(nullptr)) return 1;
    std::wstring text;
    if (HANDLE memory = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* data = static_cast<const wchar_t*>(GlobalLock(memory))) {
        text.assign(data, wcsnlen(data, GlobalSize(memory) / sizeof(wchar_t)));
        GlobalUnlock(memory);
      }
    }
    CloseClipboard();
    Print(Utf8(text));
    return 0;
  }
  HWND main = FindWindowW(L"ZELK", nullptr);
  if (command == L"boxes") {
    std::vector<HWND> top;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&top));
    for (HWND window : top) {
      if (!IsWindowVisible(window) || ClassOf(window) != L"#32770") continue;
      std::string owner = GetWindow(window, GW_OWNER) == main ? "main" : "other";
      std::string line = "box caption=" + Utf8(Text(window)) + " owner=" + owner;
      for (HWND child : Children(window)) {
        std::wstring kind = ClassOf(child);
        if (_wcsicmp(kind.c_str(), L"Static") == 0 && !Text(child).empty()) line += " text=" + Utf8(Text(child));
        if (_wcsicmp(kind.c_str(), L"Button") == 0) line += " button=" + Utf8(Text(child));
      }
      Print(line);
    }
    return main ? 0 : 1;
  }
  if (!main) return 1;
  if (command == L"main") {
    RECT client = {};
    GetClientRect(main, &client);
    POINT origin = {0, 0};
    ClientToScreen(main, &origin);
    Print("client " + std::to_string(origin.x) + " " + std::to_string(origin.y) + " " +
          std::to_string(client.right) + " " + std::to_string(client.bottom));
    Print("title " + Utf8(Text(main)));
    Print(std::string("enabled ") + (IsWindowEnabled(main) ? "1" : "0"));
  } else if (command == L"fields") {
    for (HWND field : Fields(main)) {
      RECT rect = {};
      GetWindowRect(field, &rect);
      MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
      Print("field " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
            std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top) + " " +
            Utf8(Text(field)));
    }
  } else if (command == L"focus") {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info);
    std::vector<HWND> fields = Fields(main);
    std::string name = info.hwndFocus == main ? "main" : "other";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (info.hwndFocus == fields[i]) name = i == 0 ? "slowdown" : "step";
    }
    Print("focus " + name);
  } else if (command == L"settext" && argc > 3) {
    // As a program sets it: not bounded by what fits in the field's width, as typing is.
    std::vector<HWND> fields = Fields(main);
    const std::size_t index = std::wstring(argv[2]) == L"step" ? 1 : 0;
    if (index >= fields.size()) return 1;
    SendMessageW(fields[index], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]));
  }
  return 0;
}
