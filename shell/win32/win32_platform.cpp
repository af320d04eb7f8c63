/*
 * Carries out the core's window, field, dialog, clipboard and drawing requests through Win32 and
 * GDI on the main window's handle. A paint starts with BeginPaint, which makes a memory context;
 * CreateBackBuffer or SelectBackBuffer puts the bitmap into it, CopyFrameToWindow shows the result
 * and EndPaint takes the contexts down. The bitmap outlives the paint, so a later one can select
 * it again instead of making a new one. Drawing calls do nothing while bufferSelected_ is false.
 */
#include "shell/win32/win32_platform.h"

#include <commdlg.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "shell/resource_ids.h"

namespace zelk {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are handed to the wide Windows calls as they are");
// The two parameter block layouts of the file dialogs, as the 32-bit program hands them over.
static_assert(sizeof(void*) != 4 || sizeof(OPENFILENAMEW) == 88);
// The older layout ends where pvReserved begins, so these 76 bytes are the size RunFileDialog
// passes as OPENFILENAME_SIZE_VERSION_400W.
static_assert(sizeof(void*) != 4 || offsetof(OPENFILENAMEW, pvReserved) == 76);

namespace {

// Only the pointer's type changes and no zero is added, so the length has to be passed along with
// it, as DrawPanelText does.
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Windows wants zero-terminated texts; views need not be.
std::wstring Terminated(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

UINT IconStyle(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return MB_ICONERROR;
    case MessageIcon::Warning: return MB_ICONWARNING;
    case MessageIcon::Information: return MB_ICONINFORMATION;
    case MessageIcon::Question: return MB_ICONQUESTION;
  }
  return 0;
}

// Another program may hold the clipboard for a moment (a clipboard manager reading what
// was just written, for one); a few short waits let it finish.
class OpenedClipboard {
 public:
  // Ten attempts with a wait before each but the first make nine waits of 20 ms, about 180 ms in
  // which this thread handles no messages. Callers ask IsOpen afterwards, since all ten may fail.
  explicit OpenedClipboard(HWND owner) {
    for (int attempt = 0; attempt < ClipboardAttempts && !open_; ++attempt) {
      if (attempt > 0) Sleep(ClipboardRetryMs);
      open_ = OpenClipboard(owner) != FALSE;
    }
  }
  ~OpenedClipboard() {
    if (open_) CloseClipboard();
  }
  // A copy would close the clipboard a second time.
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  bool IsOpen() const { return open_; }

 private:
  static constexpr int ClipboardAttempts = 10;
  static constexpr DWORD ClipboardRetryMs = 20;
  bool open_ = false;
};

}  // namespace

// Null memory, another format or a failed lock gives empty text. The block is only read here and
// is not freed.
std::u16string TextOfMemory(HGLOBAL memory, UINT format) {
  if (!memory || (format != CF_UNICODETEXT && format != CF_TEXT)) return {};
  const void* data = GlobalLock(memory);
  if (!data) return {};
  // Unlocks on each way out, also when growing the text throws.
  struct Unlock {
    HGLOBAL memory;
    ~Unlock() { GlobalUnlock(memory); }
  } unlock{memory};
  // The block may be larger than what was asked for, and its text need not end in a zero.
  const std::size_t size = GlobalSize(memory);
  std::u16string text;
  if (format == CF_UNICODETEXT) {
    const auto* begin = static_cast<const char16_t*>(data);
    // Whole units only: a block of 7 bytes gives 7 / 2 = 3 units to search. When none is zero,
    // find returns the end and all three are taken.
    text.assign(begin, std::find(begin, begin + size / sizeof(char16_t), u'\0'));
  } else {
    const auto* begin = static_cast<const char*>(data);
    const std::size_t length = std::find(begin, begin + size, '\0') - begin;
    // The call takes an int length and fails on 0, so an empty text and one beyond INT_MAX both
    // end as empty. This first call only counts; the second one fills. As length leaves out the
    // zero, the result carries no terminator either.
    const int wide = length > 0 && length <= std::size_t(INT_MAX)
                         ? MultiByteToWideChar(CP_ACP, 0, begin, int(length), nullptr, 0)
                         : 0;
    if (wide > 0) {
      text.resize(std::size_t(wide));
      MultiByteToWideChar(CP_ACP, 0, begin, int(length), reinterpret_cast<wchar_t*>(text.data()), wide);
    }
  }
  return text;
}

// The tick taken here is the zero point of RunClock. If the font cannot be made, panelFont_ stays
// null and DrawPanelText uses the font the context already has.
Win32Platform::Win32Platform(HINSTANCE instance) : instance_(instance), startTick_(GetTickCount()) {
  panelFont_ = CreateFontW(16, 0, 0, 0, 100, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS,
                           CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, VARIABLE_PITCH, L"Segoe UI");
}

Win32Platform::~Win32Platform() {
  DeleteBackBuffer();
  if (panelFont_) DeleteObject(panelFont_);
}

void Win32Platform::SetFields(HWND slowdownField, HWND stepField) {
  slowdownField_ = slowdownField;
  stepField_ = stepField;
}

ClientRect Win32Platform::GetClientRect() {
  RECT rect = {};
  ::GetClientRect(mainWindow_, &rect);
  return {rect.left, rect.top, rect.right, rect.bottom};
}

// The repaint comes later as WM_PAINT. FALSE asks for no erasing of the background, which would
// show as flicker between frames.
void Win32Platform::InvalidateClient() { InvalidateRect(mainWindow_, nullptr, FALSE); }

void Win32Platform::FocusMainWindow() { SetFocus(mainWindow_); }

void Win32Platform::SetWindowTitle(std::u16string_view title) {
  SetWindowTextW(mainWindow_, Terminated(title).c_str());
}

void Win32Platform::DestroyWindows() {
  // A field that was never created stays null; destroying null does nothing.
  if (slowdownField_) DestroyWindow(slowdownField_);
  if (stepField_) DestroyWindow(stepField_);
  // Cleared before the main window goes, because DestroyWindow sends WM_DESTROY before it returns:
  // a field call made while that is handled finds null and does nothing.
  slowdownField_ = stepField_ = nullptr;
  if (mainWindow_) DestroyWindow(mainWindow_);
}

void Win32Platform::PostQuit(int exitCode) { PostQuitMessage(exitCode); }

// Arming again under the same id replaces the timer, so a new interval needs no KillRunTimer
// first. Windows raises an interval of 0 to its minimum of 10 ms.
void Win32Platform::ArmRunTimer(uint32_t intervalMs) { SetTimer(mainWindow_, RUN_TIMER_ID, intervalMs, nullptr); }

void Win32Platform::KillRunTimer() { KillTimer(mainWindow_, RUN_TIMER_ID); }

// The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
// The signed result turns negative after 2^31 ms, about 24.8 days, so times are to be compared by
// their unsigned difference.
int32_t Win32Platform::RunClock() { return static_cast<int32_t>(GetTickCount() - startTick_); }

std::u16string Win32Platform::GetFieldText(FieldId field) {
  HWND window = Field(field);
  if (!window) return {};
  // At most 255 characters and the zero fit; a longer text is cut.
  int length = GetWindowTextW(window, fieldText_, 256);
  if (length < 0) length = 0;
  return std::u16string(fieldText_, fieldText_ + length);
}

void Win32Platform::SetFieldText(FieldId field, std::u16string_view text) {
  if (HWND window = Field(field)) SetWindowTextW(window, Terminated(text).c_str());
}

void Win32Platform::MoveField(FieldId field, int32_t x, int32_t y, int32_t width, int32_t height) {
  HWND window = Field(field);
  if (!window) return;
  RECT before = {};
  GetWindowRect(window, &before);
  // GetWindowRect answers in screen coordinates, while x and y count from the main window's client
  // area, so the two corners are mapped before they are compared.
  MapWindowPoints(nullptr, mainWindow_, reinterpret_cast<POINT*>(&before), 2);
  MoveWindow(window, x, y, width, height, TRUE);
  // The fields start on top of each other; the bits a move carries along may show
  // the other field's text, so a field that really moved draws itself afresh.
  if (before.left != x || before.top != y || before.right - before.left != width ||
      before.bottom - before.top != height) {
    InvalidateRect(window, nullptr, TRUE);
  }
}

bool Win32Platform::ShowMessage(MessageOwner owner, std::u16string_view caption, std::u16string_view text,
                                MessageIcon icon, MessageButtons buttons) {
  HWND window = owner == MessageOwner::MainWindow ? mainWindow_ : GetActiveWindow();
  UINT style = IconStyle(icon) | (buttons == MessageButtons::YesNo ? MB_YESNO : MB_OK);
  int answer = MessageBoxW(window, Terminated(text).c_str(), Terminated(caption).c_str(), style);
  // The single button of an OK box counts as yes. No gives false, and so does a box that could not
  // be shown, which answers 0.
  return answer == IDYES || answer == IDOK;
}

// The path buffer goes both ways: it holds the name the dialog starts with, zero-terminated, and
// receives the chosen one. Its capacity counts characters, the zero included. False covers a
// cancelled dialog as well as a failed one.
bool Win32Platform::RunFileDialog(FileDialogRequest& request, bool save) {
  // The filter's pairs are separated by zeros; two more zeros end it however the view was cut.
  std::wstring filter = Terminated(request.filter);
  filter.append(2, L'\0');
  // Kept in a local, like the filter, because the parameters hold bare pointers that must stay
  // valid until the dialog returns.
  std::wstring extension = Terminated(request.defaultExtension);

  OPENFILENAMEW parameters = {};
  parameters.lStructSize =
      request.layout == FileDialogLayout::Current ? sizeof(OPENFILENAMEW) : OPENFILENAME_SIZE_VERSION_400W;
  parameters.hwndOwner = mainWindow_;
  parameters.lpstrFilter = filter.c_str();
  parameters.nFilterIndex = 1;
  parameters.lpstrFile = reinterpret_cast<wchar_t*>(request.path);
  parameters.nMaxFile = static_cast<DWORD>(request.capacity);
  parameters.Flags = request.flags;
  parameters.lpstrDefExt = extension.c_str();
  BOOL chosen = save ? GetSaveFileNameW(&parameters) : GetOpenFileNameW(&parameters);
  return chosen != FALSE;
}

bool Win32Platform::RunOpenDialog(FileDialogRequest& request) { return RunFileDialog(request, false); }

bool Win32Platform::RunSaveDialog(FileDialogRequest& request) { return RunFileDialog(request, true); }

void Win32Platform::ShowAboutBox() {
  DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_ABOUTBOX), mainWindow_, AboutProc, 0);
}

void Win32Platform::SetBusyCursor(bool busy) {
  if (busy) {
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // Only the first of several busy calls saves the cursor; at the next one the previous cursor
    // is already the wait cursor. Null in cursorBeforeBusy_ means not busy, so a missing cursor is
    // saved as the arrow.
    if (!cursorBeforeBusy_) cursorBeforeBusy_ = previous ? previous : LoadCursorW(nullptr, IDC_ARROW);
  } else if (cursorBeforeBusy_) {
    SetCursor(cursorBeforeBusy_);
    cursorBeforeBusy_ = nullptr;
  }
}

std::u16string Win32Platform::ReadClipboardText() {
  OpenedClipboard clipboard(mainWindow_);
  if (!clipboard.IsOpen()) return {};
  // A program that renders its text only when asked may fail to; the other form may still come.
  for (UINT format : {CF_UNICODETEXT, CF_TEXT}) {
    if (!IsClipboardFormatAvailable(format)) continue;
    // The handle stays the clipboard's own: its text is copied out while the clipboard is still
    // open, and the memory is not freed.
    if (HANDLE memory = GetClipboardData(format)) return TextOfMemory(memory, format);
  }
  return {};
}

bool Win32Platform::WriteClipboardText(std::u16string_view text) {
  // Keeps the byte count from wrapping. With a 32-bit size_t the largest size let through is
  // 0x7FFFFFFE, which gives 0xFFFFFFFE bytes with the zero.
  if (text.size() >= std::size_t(-1) / sizeof(char16_t)) return false;
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  // Made before the clipboard is opened, so that it is held open only for the handing over.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return false;
  if (auto* data = static_cast<char16_t*>(GlobalLock(memory))) {
    std::copy(text.begin(), text.end(), data);
    data[text.size()] = u'\0';
    GlobalUnlock(memory);
  } else {
    GlobalFree(memory);
    return false;
  }
  OpenedClipboard clipboard(mainWindow_);
  // Only a clipboard opened by a window can be written to: EmptyClipboard makes it the owner.
  if (!clipboard.IsOpen() || !EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, memory)) {
    // The system takes the memory over only when SetClipboardData succeeds. On each of these
    // failures it is still ours to free; after success it must not be freed here.
    GlobalFree(memory);
    return false;
  }
  return true;
}

// One request brings one WM_MOUSELEAVE, so it has to be made again after the mouse has left.
void Win32Platform::TrackMouseLeave() {
  TRACKMOUSEEVENT request = {};
  request.cbSize = sizeof(request);
  request.dwFlags = TME_LEAVE;
  request.hwndTrack = mainWindow_;
  TrackMouseEvent(&request);
}

void Win32Platform::ScreenToClient(int32_t& x, int32_t& y) {
  POINT point = {x, y};
  ::ScreenToClient(mainWindow_, &point);
  x = point.x;
  y = point.y;
}

// EndPaint is due even after a false return, since the window's paint may have begun without a
// memory context; it copes with either context being null.
bool Win32Platform::BeginPaint() {
  paintContext_ = ::BeginPaint(mainWindow_, &paint_);
  memoryContext_ = paintContext_ ? CreateCompatibleDC(paintContext_) : nullptr;
  keptObject_ = nullptr;
  bufferSelected_ = false;
  return memoryContext_ != nullptr;
}

void Win32Platform::SelectIntoMemoryContext(HBITMAP bitmap) {
  HGDIOBJ previous = SelectObject(memoryContext_, bitmap);
  if (previous && previous != HGDI_ERROR) {
    // Only the first object is kept, the one the new context came with. A failed selection leaves
    // bufferSelected_ as it was, which is how the callers notice it.
    if (!keptObject_) keptObject_ = previous;
    bufferSelected_ = true;
  }
}

// The returned pixels belong to the bitmap and are gone after DeleteBackBuffer or the next
// successful call here.
uint8_t* Win32Platform::CreateBackBuffer(int32_t width, int32_t height) {
  if (!memoryContext_) return nullptr;
  if (bufferSelected_) {
    // A selected bitmap cannot be deleted.
    SelectObject(memoryContext_, keptObject_);
    bufferSelected_ = false;
  }
  DeleteBackBuffer();

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height puts the top row first. At 32 bits a pixel the rows have no padding: in a
  // bitmap 100 wide, pixel (3, 2) starts at byte 2 * 400 + 3 * 4 = 812.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  backBuffer_ = CreateDIBSection(memoryContext_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!backBuffer_ || !bits) {
    DeleteBackBuffer();
    return nullptr;
  }
  SelectIntoMemoryContext(backBuffer_);
  if (!bufferSelected_) {
    DeleteBackBuffer();
    return nullptr;
  }
  return static_cast<uint8_t*>(bits);
}

// Brings back the bitmap of an earlier paint. Its size is not compared with the window's here;
// false means there is no bitmap or it could not be selected.
bool Win32Platform::SelectBackBuffer() {
  if (!memoryContext_ || !backBuffer_) return false;
  if (!bufferSelected_) SelectIntoMemoryContext(backBuffer_);
  return bufferSelected_;
}

void Win32Platform::FillWhite(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (bufferSelected_) PatBlt(memoryContext_, x, y, width, height, WHITENESS);
}

void Win32Platform::DrawPanelText(int32_t x, int32_t y, std::u16string_view text) {
  if (!bufferSelected_) return;
  if (panelFont_) SelectObject(memoryContext_, panelFont_);
  SetTextColor(memoryContext_, RGB(0, 0, 0));
  // The view need not end in a zero, so its length goes along.
  TextOutW(memoryContext_, x, y, Wide(text.data()), static_cast<int>(text.size()));
}

void Win32Platform::CopyFrameToWindow(int32_t width, int32_t height) {
  // The context from BeginPaint is clipped to the region being repainted, so copying the whole
  // frame touches nothing outside it.
  if (bufferSelected_ && paintContext_) BitBlt(paintContext_, 0, 0, width, height, memoryContext_, 0, 0, SRCCOPY);
}

void Win32Platform::EndPaint() {
  if (memoryContext_) {
    // The bitmap leaves the context before the context is deleted, which frees it to be selected
    // in the next paint.
    if (keptObject_) SelectObject(memoryContext_, keptObject_);
    DeleteDC(memoryContext_);
  }
  memoryContext_ = nullptr;
  keptObject_ = nullptr;
  bufferSelected_ = false;
  if (paintContext_) ::EndPaint(mainWindow_, &paint_);
  paintContext_ = nullptr;
}

void Win32Platform::DeleteBackBuffer() {
  if (!backBuffer_) return;
  // GDI does not delete a bitmap that is selected, so the context's first object goes back in.
  // Between paints nothing is selected and the bitmap goes at once.
  if (bufferSelected_ && memoryContext_) {
    SelectObject(memoryContext_, keptObject_);
    bufferSelected_ = false;
  }
  DeleteObject(backBuffer_);
  backBuffer_ = nullptr;
}

}  // namespace zelk
