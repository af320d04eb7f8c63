#pragma once

#include <windows.h>

#include <ole2.h>

#include <functional>
#include <optional>
#include <string>

namespace zelk {

// What a drop carried: its first local file, else its text.
struct DroppedItem {
  bool isFile = false;
  std::u16string content;  // the file's full path, or the text
};

// CF_HDROP first (the first of its files), then CF_UNICODETEXT, then CF_TEXT; nothing when
// the data holds none of them.
std::optional<DroppedItem> ReadDroppedItem(IDataObject* data);

// The main window's OLE drop target. It takes a drop as a copy, only while the window
// takes input (no modal box in front of it), and hands what it read to the receiver.
class DropTarget final : public IDropTarget {
 public:
  using Receiver = std::function<void(DroppedItem)>;
  DropTarget(HWND window, Receiver receiver);
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

 private:
  ~DropTarget() = default;
  DWORD Effect(DWORD allowed) const;

  LONG references_ = 1;
  HWND window_;
  Receiver receiver_;
  bool readable_ = false;  // the data of the drag under way holds something ReadDroppedItem reads
};

}  // namespace zelk
