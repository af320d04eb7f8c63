// The port over Win32 and GDI against a real window (on the X server of the test run).
#include "shell/win32/win32_platform.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "shell/resource_ids.h"
#include "shell/win32/drop_target.h"

namespace zelk {
namespace {

// The window procedure has no fixture to write to, so the count is global and a test resets it
// before use.
int eraseMessages = 0;

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) ++eraseMessages;
  return DefWindowProcW(window, message, wParam, lParam);
}

// A pixel is 4 bytes and the fourth is ignored. Dark is a threshold rather than pure black, since
// smoothed glyph edges can be grey.
bool IsDark(const uint8_t* pixel) { return pixel[0] < 128 && pixel[1] < 128 && pixel[2] < 128; }
bool IsWhite(const uint8_t* pixel) { return pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255; }

int DarkPixels(const uint8_t* pixels, int width, int rowFrom, int rowTo) {
  int count = 0;
  for (int y = rowFrom; y < rowTo; ++y)
    for (int x = 0; x < width; ++x) count += IsDark(pixels + (y * width + x) * 4);
  return count;
}

// Each test gets its own window with two number fields and a platform bound to them. The platform
// is a member built before the windows exist, so SetUp hands it the handles afterwards.
class Win32PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"ZelkPortTest";
    // When several tests run in one process, the class already exists after the first and this
    // call fails; window creation still finds it by name.
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, L"ZelkPortTest", L"port test", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 10, 10, 400,
                              300, nullptr, nullptr, instance, nullptr);
    // Not shown: nothing here needs the screen, and mapping a window costs time.
    ASSERT_NE(window_, nullptr) << "no window: is there an X server?";
    slowdown_ = CreateWindowExW(0, L"Edit", L"0000", WS_CHILD | WS_VISIBLE | ES_NUMBER, 300, 230, 100, 14, window_,
                                nullptr, instance, nullptr);
    step_ = CreateWindowExW(0, L"Edit", L"1", WS_CHILD | WS_VISIBLE | ES_NUMBER | ES_WANTRETURN, 300, 230, 100, 14,
                            window_, nullptr, instance, nullptr);
    platform_.SetMainWindow(window_);
    platform_.SetFields(slowdown_, step_);
  }
  void TearDown() override {
    // DestroyWindows may already have removed the window. Destroying it here also takes its child
    // fields.
    if (IsWindow(window_)) DestroyWindow(window_);
  }

  RECT FieldRect(HWND field) {
    RECT rect = {};
    GetWindowRect(field, &rect);
    // The two points are the rectangle's corners; the result is relative to the client area, the
    // same coordinates that MoveField takes.
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }

  Win32Platform platform_{GetModuleHandleW(nullptr)};
  HWND window_ = nullptr;
  HWND slowdown_ = nullptr;
  HWND step_ = nullptr;
};

TEST_F(Win32PlatformTest, BackBufferRunsTopDownTakesWhiteAndBlackPanelText) {
  constexpr int width = 120, height = 40;
  ASSERT_TRUE(platform_.BeginPaint());
  uint8_t* pixels = platform_.CreateBackBuffer(width, height);
  ASSERT_NE(pixels, nullptr);
  platform_.FillWhite(0, 0, width, height);
  for (int i = 0; i < width * height; ++i) ASSERT_TRUE(IsWhite(pixels + i * 4)) << "pixel " << i;

  // Text written at the top lands in the first rows of memory: the rows run top down.
  platform_.DrawPanelText(2, 0, u"===ВЫВОД===");
  EXPECT_GT(DarkPixels(pixels, width, 0, 17), 20);
  EXPECT_EQ(DarkPixels(pixels, width, 20, height), 0);
  platform_.FillWhite(0, 0, width, 20);
  EXPECT_EQ(DarkPixels(pixels, width, 0, height), 0);
  platform_.CopyFrameToWindow(width, height);
  platform_.EndPaint();

  // The buffer outlives the paint; the next one draws into the same pixels.
  ASSERT_TRUE(platform_.BeginPaint());
  // A new paint has to select the existing buffer before drawing; the pointer obtained in the
  // first paint is still valid here.
  ASSERT_TRUE(platform_.SelectBackBuffer());
  platform_.DrawPanelText(2, 20, u"1:16");
  EXPECT_GT(DarkPixels(pixels, width, 20, height), 5);
  platform_.EndPaint();
  platform_.DeleteBackBuffer();
}

TEST_F(Win32PlatformTest, BufferThatCannotBeMadeSkipsTheDrawingAndTheNextPaintTriesAgain) {
  struct Size {
    int32_t width, height;
  };
  // 65536 x 65536 is 2^32 pixels, a product that wraps to 0 in 32 bits; 100000 x 100000 at 4 bytes
  // needs 40,000,000,000 bytes. Zero and negative sizes must fail the same way.
  for (Size size : {Size{100000, 100000}, Size{0, 0}, Size{-4, 10}, Size{65536, 65536}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    ASSERT_TRUE(platform_.BeginPaint());
    EXPECT_EQ(platform_.CreateBackBuffer(size.width, size.height), nullptr);
    // From the second size on, a 16 x 16 buffer was made in the round before and not deleted, so a
    // failed creation must not leave it selectable.
    EXPECT_FALSE(platform_.SelectBackBuffer());
    // With no buffer these calls must do nothing, and the paint must still end normally.
    platform_.FillWhite(0, 0, size.width, size.height);
    platform_.DrawPanelText(0, 0, u"Масштаб");
    platform_.CopyFrameToWindow(size.width, size.height);
    platform_.EndPaint();

    ASSERT_TRUE(platform_.BeginPaint());
    EXPECT_FALSE(platform_.SelectBackBuffer());
    uint8_t* pixels = platform_.CreateBackBuffer(16, 16);
    ASSERT_NE(pixels, nullptr);
    platform_.FillWhite(0, 0, 16, 16);
    EXPECT_TRUE(IsWhite(pixels + 15 * 16 * 4));
    platform_.EndPaint();
  }
}

TEST_F(Win32PlatformTest, RepaintRequestCoversTheClientAreaWithoutErasing) {
  // Only a shown window has an update region.
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  // Painting and validating first empties the update region, so what is found later comes from
  // InvalidateClient alone. Showing the window may erase it, hence the reset of the counter.
  UpdateWindow(window_);
  ValidateRect(window_, nullptr);
  eraseMessages = 0;
  platform_.InvalidateClient();
  RECT update = {};
  // FALSE keeps this query from erasing the background, which would spoil the count.
  ASSERT_TRUE(GetUpdateRect(window_, &update, FALSE));
  ClientRect client = platform_.GetClientRect();
  EXPECT_EQ(update.left, 0);
  EXPECT_EQ(update.top, 0);
  EXPECT_EQ(update.right, client.right);
  EXPECT_EQ(update.bottom, client.bottom);
  // BeginPaint sends WM_ERASEBKGND when the region was invalidated with erasing, so a count of 0
  // shows that the request did not ask for it.
  ASSERT_TRUE(platform_.BeginPaint());
  platform_.EndPaint();
  EXPECT_EQ(eraseMessages, 0);
}

TEST_F(Win32PlatformTest, FieldsKeepTheirTextsAndMove) {
  EXPECT_EQ(platform_.GetFieldText(FieldId::Slowdown), u"0000");
  EXPECT_EQ(platform_.GetFieldText(FieldId::Step), u"1");
  platform_.SetFieldText(FieldId::Step, u"25");
  EXPECT_EQ(platform_.GetFieldText(FieldId::Step), u"25");
  EXPECT_EQ(platform_.GetFieldText(FieldId::Slowdown), u"0000");
  // Pasted text may be long; at most 255 characters are read.
  platform_.SetFieldText(FieldId::Slowdown, std::u16string(300, u'7'));
  EXPECT_EQ(platform_.GetFieldText(FieldId::Slowdown), std::u16string(255, u'7'));

  // Positions may lie outside the client area: child windows can be placed there, and a negative
  // place puts the field out of sight.
  platform_.MoveField(FieldId::Slowdown, 280, 465, 100, 14);
  platform_.MoveField(FieldId::Step, -100, -100, 100, 14);
  RECT slowdown = FieldRect(slowdown_), step = FieldRect(step_);
  EXPECT_EQ((std::pair{slowdown.left, slowdown.top}), (std::pair{280L, 465L}));
  EXPECT_EQ((std::pair{slowdown.right - slowdown.left, slowdown.bottom - slowdown.top}), (std::pair{100L, 14L}));
  EXPECT_EQ((std::pair{step.left, step.top}), (std::pair{-100L, -100L}));
}

TEST_F(Win32PlatformTest, MissingFieldsDoNothing) {
  // Without handles a read must give an empty text, and a write or a move must simply return.
  platform_.SetFields(nullptr, nullptr);
  EXPECT_EQ(platform_.GetFieldText(FieldId::Slowdown), u"");
  platform_.SetFieldText(FieldId::Step, u"5");
  platform_.MoveField(FieldId::Step, 0, 0, 100, 14);
  EXPECT_EQ(GetWindowTextLengthW(step_), 1);
}

TEST_F(Win32PlatformTest, TitleAndScreenToClient) {
  // The view ends after 21 characters with no zero there, so the title must be cut by length and
  // not run on to the literal's end.
  platform_.SetWindowTitle(std::u16string_view(u"b.rle - Zelk v1.9.0.0 and more", 21));
  wchar_t title[100] = {};
  GetWindowTextW(window_, title, 100);
  EXPECT_EQ(std::wstring(title), L"b.rle - Zelk v1.9.0.0");

  POINT point = {5, 7};
  ClientToScreen(window_, &point);
  int32_t x = point.x, y = point.y;
  platform_.ScreenToClient(x, y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
}

TEST_F(Win32PlatformTest, RunTimerTicksAtTheWindowUntilKilled) {
  platform_.ArmRunTimer(10);
  MSG message = {};
  bool ticked = false;
  // Unsigned subtraction keeps the 2-second limit right even when the tick count wraps.
  for (DWORD start = GetTickCount(); !ticked && GetTickCount() - start < 2000;) {
    if (PeekMessageW(&message, window_, WM_TIMER, WM_TIMER, PM_REMOVE)) {
      ticked = message.wParam == RUN_TIMER_ID;
    } else {
      Sleep(5);
    }
  }
  EXPECT_TRUE(ticked);
  platform_.KillRunTimer();
  // A tick already queued survives the killing of its timer and is drained first; after that, 100
  // ms is ten periods in which none may come.
  while (PeekMessageW(&message, window_, WM_TIMER, WM_TIMER, PM_REMOVE)) {
  }
  Sleep(100);
  EXPECT_FALSE(PeekMessageW(&message, window_, WM_TIMER, WM_TIMER, PM_REMOVE));
}

// Adds a block of the given format to the opened clipboard, as another program would.
void AddToClipboard(UINT format, const void* bytes, std::size_t size) {
  // The clipboard needs a movable block. After a successful SetClipboardData the system owns it,
  // so it is freed below just on failure.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  ASSERT_NE(memory, nullptr);
  std::memcpy(GlobalLock(memory), bytes, size);
  GlobalUnlock(memory);
  if (!SetClipboardData(format, memory)) GlobalFree(memory);
}

// The clipboard then holds that block alone.
void PutOnClipboard(UINT format, const void* bytes, std::size_t size) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  AddToClipboard(format, bytes, size);
  CloseClipboard();
}

TEST_F(Win32PlatformTest, ClipboardTextGoesOutAsUnicodeAndComesBack) {
  const std::u16string rle = u"#N Глайдер\r\nx = 3, y = 3, rule = B3/S23\r\nbo$2bo$3o!\r\n";
  EXPECT_TRUE(platform_.WriteClipboardText(rle));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Read with plain Win32 calls to check the format apart from ReadClipboardText. The clipboard
  // keeps ownership of the handle, so the text is copied out before closing.
  HANDLE memory = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(memory, nullptr);
  std::u16string written(static_cast<const char16_t*>(GlobalLock(memory)));
  GlobalUnlock(memory);
  CloseClipboard();
  EXPECT_EQ(written, rle);
  EXPECT_EQ(platform_.ReadClipboardText(), rle);

  // Writing again replaces the text; an empty text is still a text.
  platform_.WriteClipboardText(u"3o!");
  EXPECT_EQ(platform_.ReadClipboardText(), u"3o!");
  platform_.WriteClipboardText(u"");
  EXPECT_EQ(platform_.ReadClipboardText(), u"");
}

TEST_F(Win32PlatformTest, ClipboardReadsEightBitTextAndNothingFromOtherFormats) {
  const char ansi[] = "x = 3, y = 1\r\n3o!";
  // The size includes the closing zero, and plain ASCII reads the same in the ANSI code pages.
  PutOnClipboard(CF_TEXT, ansi, sizeof ansi);
  EXPECT_EQ(platform_.ReadClipboardText(), u"x = 3, y = 1\r\n3o!");

  // A block without a closing zero is read no further than it reaches (Windows hands the
  // block over as it is, Wine ends the text inside it).
  const char16_t unterminated[] = {u'2', u'o', u'!', u'x'};
  PutOnClipboard(CF_UNICODETEXT, unterminated, sizeof unterminated);
  const std::u16string read = platform_.ReadClipboardText();
  EXPECT_TRUE(read == u"2o!x" || read == u"2o!") << std::string(read.begin(), read.end());

  // Neither a format that is not text nor an empty clipboard is an error: both read as an empty
  // text.
  const UINT private_format = RegisterClipboardFormatW(L"Zelk test format");
  PutOnClipboard(private_format, ansi, sizeof ansi);
  EXPECT_EQ(platform_.ReadClipboardText(), u"");
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(platform_.ReadClipboardText(), u"");
}

TEST_F(Win32PlatformTest, ClipboardHeldByAnotherThreadForAMomentIsWaitedFor) {
  platform_.WriteClipboardText(u"bo$2bo$3o!");
  // Manual reset: the event stays set until ResetEvent, which is why that is called before each
  // reuse.
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([opened] {
    OpenClipboard(nullptr);
    SetEvent(opened);
    Sleep(80);
    CloseClipboard();
  });
  // Waits until the other thread has the clipboard; otherwise the read could come first and prove
  // nothing. The read then has to keep trying for about 80 ms.
  WaitForSingleObject(opened, 2000);
  EXPECT_EQ(platform_.ReadClipboardText(), u"bo$2bo$3o!");
  holder.join();

  ResetEvent(opened);
  std::thread writerHolder([opened] {
    OpenClipboard(nullptr);
    SetEvent(opened);
    Sleep(80);
    CloseClipboard();
  });
  WaitForSingleObject(opened, 2000);
  EXPECT_TRUE(platform_.WriteClipboardText(u"2o$2o!"));
  writerHolder.join();
  EXPECT_EQ(platform_.ReadClipboardText(), u"2o$2o!");

  // Held for longer than the writer waits: the write says it failed and the old text stays.
  ResetEvent(opened);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread longHolder([opened, release] {
    OpenClipboard(nullptr);
    SetEvent(opened);
    // Holds the clipboard until the write has given up; the 5-second limit keeps the thread from
    // hanging.
    WaitForSingleObject(release, 5000);
    CloseClipboard();
  });
  WaitForSingleObject(opened, 2000);
  EXPECT_FALSE(platform_.WriteClipboardText(u"3o!"));
  SetEvent(release);
  longHolder.join();
  EXPECT_EQ(platform_.ReadClipboardText(), u"2o$2o!");
  CloseHandle(release);
  CloseHandle(opened);
}

// What the clipboard holds, as the data object that a drag hands to its target.
class ClipboardData {
 public:
  // OLE must be initialised on this thread before OleGetClipboard. If that call fails, data_ stays
  // null, so users check get().
  ClipboardData() {
    OleInitialize(nullptr);
    OleGetClipboard(&data_);
  }
  ~ClipboardData() {
    // The object is released before OLE is shut down, the reverse of the order in the constructor.
    if (data_) data_->Release();
    OleUninitialize();
  }
  IDataObject* get() const { return data_; }

 private:
  IDataObject* data_ = nullptr;
};

// A drop of these files as the shell gives it: a DROPFILES header, then the wide paths,
// each ending in a zero, and one more zero.
std::vector<char> DropOf(const std::vector<std::wstring>& files) {
  std::vector<char> bytes(sizeof(DROPFILES));
  DROPFILES header = {};
  // pFiles is the offset of the list from the start of the block, here right behind the header.
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(bytes.data(), &header, sizeof header);
  std::wstring list;
  // Two files a and b give a, 0, b, 0, 0; no files give a single 0.
  for (const std::wstring& file : files) list += file + L'\0';
  list += L'\0';
  const char* raw = reinterpret_cast<const char*>(list.data());
  bytes.insert(bytes.end(), raw, raw + list.size() * sizeof(wchar_t));
  return bytes;
}

struct DropCase {
  const char* name;
  std::vector<std::wstring> files;  // none: no CF_HDROP at all
  bool withHdrop;
  const char16_t* text;  // null: no text
  std::optional<DroppedItem> expected;
};

TEST_F(Win32PlatformTest, DropsGiveTheirFirstFileElseTheirText) {
  const DropCase cases[] = {
      {"text only", {}, false, u"x = 3, y = 1\r\n3o!", DroppedItem{false, u"x = 3, y = 1\r\n3o!"}},
      {"files before text", {L"C:\\p\\глайдер.rle", L"C:\\p\\b.rle"}, true, u"3o!",
       DroppedItem{true, u"C:\\p\\глайдер.rle"}},
      {"a file list without files", {}, true, u"2o$2o!", DroppedItem{false, u"2o$2o!"}},
      {"neither", {}, false, nullptr, std::nullopt},
  };
  const UINT private_format = RegisterClipboardFormatW(L"Zelk test format");
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(OpenClipboard(window_));
    EmptyClipboard();
    AddToClipboard(private_format, "x", 2);
    if (c.withHdrop) {
      std::vector<char> drop = DropOf(c.files);
      AddToClipboard(CF_HDROP, drop.data(), drop.size());
    }
    // The length leaves out the closing zero, so one unit is added: 3o! takes 4 units, 8 bytes.
    if (c.text) AddToClipboard(CF_UNICODETEXT, c.text, (std::char_traits<char16_t>::length(c.text) + 1) * sizeof(char16_t));
    CloseClipboard();

    ClipboardData data;
    ASSERT_NE(data.get(), nullptr);
    std::optional<DroppedItem> item = ReadDroppedItem(data.get());
    ASSERT_EQ(item.has_value(), c.expected.has_value());
    if (!item) continue;
    EXPECT_EQ(item->isFile, c.expected->isFile);
    EXPECT_EQ(item->content, c.expected->content);
  }
}

TEST_F(Win32PlatformTest, DropTargetTakesCopiesWhileTheWindowTakesInput) {
  std::vector<DroppedItem> received;
  // The target is reference counted and starts with one reference, which the Release at the end
  // gives back.
  auto* target = new DropTarget(window_, [&received](DroppedItem item) { received.push_back(std::move(item)); });
  const POINTL point = {20, 20};
  // In these cases a copy needs three things: readable text, an enabled window and a source that
  // allows copying.
  struct EffectCase {
    bool text;  // else only a format the program does not read
    bool enabled;
    DWORD allowed;
    DWORD expected;
  } cases[] = {
      {true, true, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, DROPEFFECT_COPY},
      {true, true, DROPEFFECT_MOVE, DROPEFFECT_NONE},
      {true, false, DROPEFFECT_COPY, DROPEFFECT_NONE},
      {false, true, DROPEFFECT_COPY, DROPEFFECT_NONE},
  };
  for (const EffectCase& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    if (c.text) {
      platform_.WriteClipboardText(u"bo$2bo$3o!");
    } else {
      PutOnClipboard(RegisterClipboardFormatW(L"Zelk test format"), "x", 2);
    }
    // The clipboard's data object follows the clipboard, as a drag's follows its source.
    ClipboardData data;
    EnableWindow(window_, c.enabled);
    // The effect goes in as what the source allows and comes out as the choice, so it is set again
    // before each call.
    DWORD effect = c.allowed;
    EXPECT_EQ(target->DragEnter(data.get(), 0, point, &effect), S_OK);
    EXPECT_EQ(effect, c.expected);
    effect = c.allowed;
    target->DragOver(0, point, &effect);
    EXPECT_EQ(effect, c.expected);
    effect = c.allowed;
    target->Drop(data.get(), 0, point, &effect);
    EXPECT_EQ(effect, c.expected);
    // The callback runs inside Drop, so the item is there as soon as it returns; a refused drop
    // delivers nothing.
    EXPECT_EQ(received.size(), c.expected == DROPEFFECT_COPY ? 1u : 0u);
    if (!received.empty()) {
      EXPECT_FALSE(received[0].isFile);
      EXPECT_EQ(received[0].content, u"bo$2bo$3o!");
    }
    received.clear();
  }
  EnableWindow(window_, TRUE);
  // A count of 0 shows that the drag calls left no reference behind.
  EXPECT_EQ(target->Release(), 0u);
}

TEST(Win32PlatformClock, CountsMillisecondsFromTheStart) {
  Win32Platform platform(GetModuleHandleW(nullptr));
  int32_t start = platform.RunClock();
  EXPECT_GE(start, 0);
  EXPECT_LT(start, 1000);
  Sleep(60);
  int32_t later = platform.RunClock();
  // The lower bound is under the 60 ms slept because a coarse system timer can lose some of it;
  // the upper bound allows for a busy machine.
  EXPECT_GE(later - start, 40);
  EXPECT_LT(later - start, 5000);
}

TEST_F(Win32PlatformTest, BusyPointerIsRestoredAfterwards) {
  // System pointers are shared, so loading one again gives the same handle and handles can be
  // compared.
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  SetCursor(arrow);
  // The call with true must come before the one with false, as the pointer to restore is the one
  // in place when the wait began.
  platform_.SetBusyCursor(true);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
  platform_.SetBusyCursor(false);
  EXPECT_EQ(GetCursor(), arrow);
}

TEST_F(Win32PlatformTest, DestroyWindowsTakesTheFieldsAndTheMainWindow) {
  platform_.DestroyWindows();
  EXPECT_FALSE(IsWindow(slowdown_));
  EXPECT_FALSE(IsWindow(step_));
  EXPECT_FALSE(IsWindow(window_));
  // Later field operations find no field.
  EXPECT_EQ(platform_.GetFieldText(FieldId::Step), u"");
}

}  // namespace
}  // namespace zelk
