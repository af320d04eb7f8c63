#include <windows.h>

#include <shellapi.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/resource_ids.h"
#include "shell/win32/drop_target.h"
#include "shell/win32/win32_platform.h"

namespace zelk {
namespace {

constexpr int TitleCapacity = 100;

Win32Platform* platform = nullptr;
App* app = nullptr;
HWND mainWindow = nullptr;
DropTarget* dropTarget = nullptr;
// Drops taken by the drop target, handled once the system's drag has ended, since opening a
// file or pasting may show boxes.
std::deque<DroppedItem> pendingDrops;
constexpr UINT DroppedMessage = WM_APP + 1;

struct MessageRoute {
  UINT message;
  WindowMessage route;
};

// Every message the core handles; all others take the default processing.
constexpr MessageRoute Routes[] = {
    {WM_DESTROY, WindowMessage::Destroy},
    {WM_SIZE, WindowMessage::Size},
    {WM_PAINT, WindowMessage::Paint},
    {WM_CLOSE, WindowMessage::Close},
    {WM_ERASEBKGND, WindowMessage::EraseBackground},
    {WM_COMMAND, WindowMessage::Command},
    {WM_TIMER, WindowMessage::Timer},
    {WM_MOUSEMOVE, WindowMessage::MouseMove},
    {WM_LBUTTONDOWN, WindowMessage::LButtonDown},
    {WM_LBUTTONUP, WindowMessage::LButtonUp},
    {WM_RBUTTONDOWN, WindowMessage::RButtonDown},
    {WM_RBUTTONUP, WindowMessage::RButtonUp},
    {WM_MOUSEWHEEL, WindowMessage::MouseWheel},
    {WM_MOUSELEAVE, WindowMessage::MouseLeave},
};

std::u16string Utf16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// Of several files dropped, the first; the drop's memory goes back to the system before the
// file is opened, since opening may show boxes.
void OpenDroppedFile(HDROP drop) {
  std::wstring path;
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
    path.resize(DragQueryFileW(drop, 0, nullptr, 0) + 1);
    path.resize(DragQueryFileW(drop, 0, path.data(), UINT(path.size())));
  }
  DragFinish(drop);
  if (!path.empty()) app->OpenNamedFile(Utf16(path));
}

// zelk.exe PATTERN: the first argument, as a full path like the one the Open dialog gives.
std::optional<std::u16string> CommandLinePattern() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return std::nullopt;
  std::optional<std::u16string> pattern;
  if (count > 1 && arguments[1][0] != 0) {
    std::wstring full(GetFullPathNameW(arguments[1], 0, nullptr, nullptr) + 1, L'\0');
    const DWORD length = GetFullPathNameW(arguments[1], DWORD(full.size()), full.data(), nullptr);
    full.resize(length > 0 && length < full.size() ? length : 0);
    pattern = Utf16(full.empty() ? std::wstring(arguments[1]) : full);
  }
  LocalFree(arguments);
  return pattern;
}

void TakeDrop(DroppedItem item) {
  pendingDrops.push_back(std::move(item));
  PostMessageW(mainWindow, DroppedMessage, 0, 0);
}

void HandlePendingDrop() {
  if (pendingDrops.empty()) return;
  DroppedItem item = std::move(pendingDrops.front());
  pendingDrops.pop_front();
  if (item.isFile) {
    app->OpenNamedFile(item.content);
  } else {
    app->DropText(item.content);
  }
}

void RegisterDropTarget() {
  dropTarget = new DropTarget(mainWindow, TakeDrop);
  if (RegisterDragDrop(mainWindow, dropTarget) != S_OK) {
    dropTarget->Release();
    dropTarget = nullptr;
  }
}

void RevokeDropTarget() {
  if (!dropTarget) return;
  RevokeDragDrop(mainWindow);
  dropTarget->Release();
  dropTarget = nullptr;
}

// Keys with Alt and Ctrl together are characters of AltGr on many layouts, not shortcuts.
std::optional<intptr_t> KeyModifiers() {
  const bool control = GetKeyState(VK_CONTROL) < 0;
  if (control && GetKeyState(VK_MENU) < 0) return std::nullopt;
  return (GetKeyState(VK_SHIFT) < 0 ? KeyModShift : 0) | (control ? KeyModControl : 0);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages sent while CreateWindowExW runs come before it returns the handle.
  if (platform && !platform->MainWindow()) platform->SetMainWindow(window);
  if (app) {
    switch (message) {
      case WM_DROPFILES: OpenDroppedFile(reinterpret_cast<HDROP>(wParam)); return 0;
      case DroppedMessage: HandlePendingDrop(); return 0;
      case WM_KEYDOWN:
        if (std::optional<intptr_t> modifiers = KeyModifiers()) {
          if (app->Dispatch(WindowMessage::KeyDown, wParam, *modifiers)) return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
      case WM_DESTROY: RevokeDropTarget(); break;
    }
  }
  if (app) {
    for (const MessageRoute& entry : Routes) {
      if (entry.message != message) continue;
      if (std::optional<intptr_t> result = app->Dispatch(entry.route, wParam, lParam)) return *result;
      break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterMainClass(HINSTANCE instance, const wchar_t* className) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ZELK));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszMenuName = MAKEINTRESOURCEW(IDC_ZELK);
  windowClass.lpszClassName = className;
  windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
  RegisterClassExW(&windowClass);
}

HWND CreateField(const wchar_t* text, DWORD style, const RECT& client, HINSTANCE instance) {
  return CreateWindowExW(0, L"Edit", text, style, client.right - 100, 230, 100, 14, mainWindow, nullptr, instance,
                         nullptr);
}

bool CreateMainWindow(HINSTANCE instance, int showCommand, const wchar_t* className, const wchar_t* title) {
  mainWindow = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, 0,
                               CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
  if (!mainWindow) return false;
  platform->SetMainWindow(mainWindow);
  // Drops from programs that drag through OLE (files, text) reach the drop target; files
  // from those that only post WM_DROPFILES still arrive that way.
  RegisterDropTarget();
  DragAcceptFiles(mainWindow, TRUE);

  ShowWindow(mainWindow, showCommand);
  UpdateWindow(mainWindow);

  wchar_t text[256] = {};
  int length = GetWindowTextW(mainWindow, text, 256);
  app->Start(std::u16string(text, text + (length > 0 ? length : 0)));

  RECT client = {};
  GetClientRect(mainWindow, &client);
  HWND slowdownField = CreateField(L"0000", WS_CHILD | WS_VISIBLE | ES_NUMBER, client, instance);
  HWND stepField = CreateField(L"1", WS_CHILD | WS_VISIBLE | ES_NUMBER | ES_WANTRETURN, client, instance);
  platform->SetFields(slowdownField, stepField);
  return true;
}

int RunMessageLoop(HINSTANCE instance) {
  HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_ZELK));
  MSG message = {};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // At the message's own window: keys typed into a field give their command to the
    // field, which ignores it, so accelerators act only while MainWindow has the focus.
    if (TranslateAcceleratorW(message.hwnd, accelerators, &message)) continue;
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
      SetFocus(mainWindow);
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace
}  // namespace zelk

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  using namespace zelk;
  wchar_t title[TitleCapacity] = {};
  wchar_t className[TitleCapacity] = {};
  LoadStringW(instance, IDS_APP_TITLE, title, TitleCapacity);
  LoadStringW(instance, IDC_ZELK, className, TitleCapacity);

  // The engine's reservation and the panel font exist before the window does.
  auto port = std::make_unique<Win32Platform>(instance);
  auto core = std::make_unique<App>(*port);
  platform = port.get();
  app = core.get();

  // The drop target needs OLE on this thread; without it the program still runs, taking
  // files through WM_DROPFILES only.
  const bool ole = SUCCEEDED(OleInitialize(nullptr));
  RegisterMainClass(instance, className);
  if (!CreateMainWindow(instance, showCommand, className, title)) {
    if (ole) OleUninitialize();
    return 0;
  }
  if (const std::optional<std::u16string> pattern = CommandLinePattern()) app->OpenNamedFile(*pattern);
  int exitCode = RunMessageLoop(instance);
  app = nullptr;
  if (ole) OleUninitialize();
  return exitCode;
}
