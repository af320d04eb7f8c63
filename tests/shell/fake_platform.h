/*
 * Stands in for the window system in tests: each recorded call becomes a line of text, and the
 * answers come from public fields that the test fills beforehand. Details that do not fit a line,
 * such as a dialog's filter or a message's caption, go into separate lists. The App's calls thus
 * write the record and read the script, and the test does the reverse. Only the back buffer is
 * real memory, so that drawn pixels can be examined. No event starts here by itself; a test has to
 * dispatch timer and paint messages.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/text_encoding.h"
#include "shell/port.h"

namespace zelk::fake {

// Turns text into the narrow form of the call lines, so that tests can compare them with ordinary
// string literals.
inline std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// These words become part of the recorded lines, so changing one breaks the tests that compare
// them.
inline const char* Name(FieldId field) { return field == FieldId::Slowdown ? "Slowdown" : "Step"; }
inline const char* Name(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return "Error";
    case MessageIcon::Warning: return "Warning";
    case MessageIcon::Information: return "Information";
    case MessageIcon::Question: return "Question";
  }
  // Reached only by a value outside the cases above; without it the function could end with no
  // result.
  return "?";
}

// A platform that records every call, in order, as one line of text ("ArmRunTimer 10",
// "DrawPanelText 700 0 ===ВЫВОД==="), and answers from a script: the clock, the field
// texts, the dialogs' chosen paths and the message boxes' answers.
class FakePlatform : public Platform {
 public:
  // Holds copies, because the App passes views that need not outlive the call.
  struct Message {
    MessageOwner owner;
    std::u16string caption;
    std::u16string text;
    MessageIcon icon;
    MessageButtons buttons;
  };
  struct Dialog {
    FileDialogLayout layout;
    // What the path buffer held when the dialog opened, before an answer overwrote it.
    std::u16string startPath;
    std::size_t capacity;
    std::u16string filter;
    std::u16string defaultExtension;
    uint32_t flags;
  };
  struct Text {
    int32_t x;
    int32_t y;
    std::u16string text;
  };

  // Script.
  ClientRect client{0, 0, 800, 600};
  // Stands still until a test moves it.
  int32_t clock = 0;
  std::function<int32_t()> clockSource;  // when set, the clock reads this instead of clock
  std::u16string slowdownText = u"0000";
  std::u16string stepText = u"1";
  std::deque<std::optional<std::u16string>> openAnswers;  // nullopt: cancelled; none left: cancelled
  std::deque<std::optional<std::u16string>> saveAnswers;
  std::deque<bool> messageAnswers;  // none left: Yes / OK
  std::function<void()> whileMessageOpen;  // runs inside the box, like its nested message loop
  bool beginPaintSucceeds = true;
  bool clientRectRunsOutOfMemory = false;
  bool backBufferSucceeds = true;
  char16_t separator = u'/';
  int32_t screenOffsetX = 0;  // client = screen - offset
  int32_t screenOffsetY = 0;

  // Record.
  std::vector<std::string> calls;
  std::vector<Message> messages;
  std::vector<Dialog> dialogs;
  std::vector<Text> texts;  // panel texts since the last ClearRecords
  std::u16string title;
  std::u16string clipboard;
  bool clipboardWritable = true;  // false: as if another program held the clipboard
  // Records the last request only: arming starts no real timer.
  bool timerArmed = false;
  uint32_t timerInterval = 0;
  bool hasBackBuffer = false;
  int32_t backBufferWidth = 0;
  int32_t backBufferHeight = 0;
  std::vector<uint8_t> backBuffer;
  std::vector<uint8_t> shownFrame;  // the back buffer as the last copy to the window showed it

  // Empties the lists alone. The script, title, clipboard, timer state and back buffer carry on,
  // so a test can clear in the middle without losing its setup.
  void ClearRecords() {
    calls.clear();
    messages.clear();
    dialogs.clear();
    texts.clear();
  }

  // The recorded calls whose name (first word) is one of names, in order.
  std::vector<std::string> Calls(std::initializer_list<std::string_view> names) const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
      // The first word has to match in full. For a call without arguments find returns npos, and
      // substr then takes the whole line.
      const std::string_view name = std::string_view(call).substr(0, call.find(' '));
      for (std::string_view wanted : names) {
        if (name == wanted) {
          out.push_back(call);
          break;
        }
      }
    }
    return out;
  }
  std::size_t Count(std::string_view name) const { return Calls({name}).size(); }

  // Platform.
  ClientRect GetClientRect() override {
    // Logged before the throw, so a failed call is in the record too.
    Log("GetClientRect");
    if (clientRectRunsOutOfMemory) throw std::bad_alloc();
    return client;
  }
  void InvalidateClient() override { Log("InvalidateClient"); }
  void FocusMainWindow() override { Log("FocusMainWindow"); }
  void SetWindowTitle(std::u16string_view text) override {
    title = text;
    Log("SetWindowTitle " + Utf8(text));
  }
  void DestroyWindows() override { Log("DestroyWindows"); }
  void PostQuit(int exitCode) override { Log("PostQuit " + std::to_string(exitCode)); }
  char16_t PathSeparator() const override { return separator; }

  void ArmRunTimer(uint32_t intervalMs) override {
    timerArmed = true;
    timerInterval = intervalMs;
    Log("ArmRunTimer " + std::to_string(intervalMs));
  }
  void KillRunTimer() override {
    timerArmed = false;
    Log("KillRunTimer");
  }
  int32_t RunClock() override {
    const int32_t now = clockSource ? clockSource() : clock;
    Log("RunClock " + std::to_string(now));
    return now;
  }

  std::u16string GetFieldText(FieldId field) override {
    Log(std::string("GetFieldText ") + Name(field));
    return field == FieldId::Slowdown ? slowdownText : stepText;
  }
  // Stores the text as well as logging it, so the next GetFieldText returns what the App wrote.
  void SetFieldText(FieldId field, std::u16string_view text) override {
    (field == FieldId::Slowdown ? slowdownText : stepText) = text;
    Log(std::string("SetFieldText ") + Name(field) + " " + Utf8(text));
  }
  void MoveField(FieldId field, int32_t x, int32_t y, int32_t width, int32_t height) override {
    Log(std::string("MoveField ") + Name(field) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
        std::to_string(width) + " " + std::to_string(height));
  }

  bool ShowMessage(MessageOwner owner, std::u16string_view caption, std::u16string_view text, MessageIcon icon,
                   MessageButtons buttons) override {
    messages.push_back({owner, std::u16string(caption), std::u16string(text), icon, buttons});
    Log(std::string("ShowMessage ") + Name(icon) + " " + Utf8(text));
    // Runs after the box is recorded but before its answer is taken. A box opened from here is
    // therefore logged second yet takes the first answer in the queue. It also runs this function
    // again, so the function has to end the nesting itself.
    if (whileMessageOpen) whileMessageOpen();
    if (messageAnswers.empty()) return true;
    const bool answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
  }
  bool RunOpenDialog(FileDialogRequest& request) override { return RunDialog("RunOpenDialog", request, openAnswers); }
  bool RunSaveDialog(FileDialogRequest& request) override { return RunDialog("RunSaveDialog", request, saveAnswers); }
  void ShowAboutBox() override { Log("ShowAboutBox"); }
  void SetBusyCursor(bool busy) override { Log(std::string("SetBusyCursor ") + (busy ? "1" : "0")); }

  std::u16string ReadClipboardText() override {
    Log("ReadClipboardText");
    return clipboard;
  }
  bool WriteClipboardText(std::u16string_view text) override {
    Log("WriteClipboardText");
    // A refused write is still recorded and leaves the old clipboard text in place.
    if (!clipboardWritable) return false;
    clipboard = text;
    return true;
  }

  void TrackMouseLeave() override { Log("TrackMouseLeave"); }
  void ScreenToClient(int32_t& x, int32_t& y) override {
    Log("ScreenToClient " + std::to_string(x) + " " + std::to_string(y));
    // With an offset of 10, a screen x of 50 becomes a client x of 40.
    x -= screenOffsetX;
    y -= screenOffsetY;
  }

  bool BeginPaint() override {
    Log("BeginPaint");
    return beginPaintSucceeds;
  }
  uint8_t* CreateBackBuffer(int32_t width, int32_t height) override {
    Log("CreateBackBuffer " + std::to_string(width) + " " + std::to_string(height));
    // The old buffer goes first, so a failed creation leaves none. The vector owns the memory, and
    // the returned pointer is good until the next creation or deletion.
    backBuffer.clear();
    hasBackBuffer = false;
    if (!backBufferSucceeds) return nullptr;
    // Four bytes a pixel; 800 by 600 takes 1,920,000. The filler is neither zero nor white, so
    // pixels that were never painted stand out.
    backBuffer.assign(std::size_t(width) * std::size_t(height) * 4, 0x5A);
    backBufferWidth = width;
    backBufferHeight = height;
    hasBackBuffer = true;
    return backBuffer.data();
  }
  bool SelectBackBuffer() override {
    Log("SelectBackBuffer");
    return hasBackBuffer;
  }
  void FillWhite(int32_t x, int32_t y, int32_t width, int32_t height) override {
    Log("FillWhite " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
        std::to_string(height));
    if (!hasBackBuffer) return;
    // Clips to the buffer, as a rectangle may reach past its edges: x = -5 with width 10 fills
    // columns 0 to 4.
    for (int32_t row = std::max(y, 0); row < std::min(y + height, backBufferHeight); ++row) {
      for (int32_t col = std::max(x, 0); col < std::min(x + width, backBufferWidth); ++col) {
        // Rows follow each other without padding. In a buffer 800 wide, column 3 of row 2 starts
        // at byte (2 * 800 + 3) * 4 = 6412.
        uint8_t* p = &backBuffer[(std::size_t(row) * std::size_t(backBufferWidth) + std::size_t(col)) * 4];
        p[0] = p[1] = p[2] = 255;
        p[3] = 0;
      }
    }
  }
  void DrawPanelText(int32_t x, int32_t y, std::u16string_view text) override {
    texts.push_back({x, y, std::u16string(text)});
    Log("DrawPanelText " + std::to_string(x) + " " + std::to_string(y) + " " + Utf8(text));
  }
  void CopyFrameToWindow(int32_t width, int32_t height) override {
    Log("CopyFrameToWindow " + std::to_string(width) + " " + std::to_string(height));
    // A copy, so the frame can still be examined after the back buffer is repainted or deleted.
    shownFrame = backBuffer;
  }
  void EndPaint() override { Log("EndPaint"); }
  void DeleteBackBuffer() override {
    backBuffer.clear();
    hasBackBuffer = false;
    Log("DeleteBackBuffer");
  }

  // The text drawn at (x, y) by the latest paint, or "<none>".
  std::u16string TextAt(int32_t x, int32_t y) const {
    // Searches from the end, so the text drawn last wins where two share a position. The position
    // has to match exactly.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
      if (it->x == x && it->y == y) return it->text;
    }
    // Differs from an empty text, which would mean that something was drawn there.
    return u"<none>";
  }

 private:
  void Log(std::string call) { calls.push_back(std::move(call)); }

  bool RunDialog(const char* name, FileDialogRequest& request, std::deque<std::optional<std::u16string>>& answers) {
    std::u16string start;
    // Stops at the NUL or at the capacity, whichever comes first, so a full buffer is not overrun.
    for (std::size_t i = 0; i < request.capacity && request.path[i] != 0; ++i) start += request.path[i];
    dialogs.push_back({request.layout, start, request.capacity, std::u16string(request.filter),
                       std::u16string(request.defaultExtension), request.flags});
    Log(name);
    if (answers.empty()) return false;
    // Copied, because pop_front destroys the element.
    const std::optional<std::u16string> answer = answers.front();
    answers.pop_front();
    if (!answer) return false;
    // Leaves room for the NUL: a capacity of 260 takes at most 259 characters, and a longer answer
    // is cut. The capacity must be at least 1, since 0 - 1 would wrap to a huge number.
    const std::size_t length = std::min(answer->size(), request.capacity - 1);
    std::copy_n(answer->data(), length, request.path);
    request.path[length] = 0;
    return true;
  }
};

}  // namespace zelk::fake
