/*
 * Takes a file or text dragged onto a window through OLE and hands it to a callback. DragEnter
 * asks whether the data offers a readable format and keeps the answer; Effect combines it with the
 * window's enabled state and the effects the source allows, afresh for DragOver and Drop. Drop
 * then has ReadDroppedItem copy the data out and passes the result to the receiver.
 */
#include "shell/win32/drop_target.h"

#include <shellapi.h>

#include <new>
#include <string>

#include "shell/win32/win32_platform.h"

namespace zelk {
namespace {

// In order of preference: a file list is tried before text, and Unicode text before CF_TEXT.
constexpr CLIPFORMAT DroppedFormats[] = {CF_HDROP, CF_UNICODETEXT, CF_TEXT};

FORMATETC MemoryFormat(CLIPFORMAT format) { return {format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

bool Holds(IDataObject* data, CLIPFORMAT format) {
  FORMATETC wanted = MemoryFormat(format);
  return data && data->QueryGetData(&wanted) == S_OK;
}

std::optional<std::u16string> FirstFile(HDROP drop) {
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 0) return std::nullopt;
  // The length query leaves out the closing zero, which the copy still writes: a 10-character path
  // needs 11 places, and the resize then trims it back to 10. Files after the first are ignored.
  std::wstring path(DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
  path.resize(DragQueryFileW(drop, 0, path.data(), UINT(path.size())));
  if (path.empty()) return std::nullopt;
  return std::u16string(path.begin(), path.end());
}

}  // namespace

std::optional<DroppedItem> ReadDroppedItem(IDataObject* data) {
  if (!data) return std::nullopt;
  for (CLIPFORMAT format : DroppedFormats) {
    FORMATETC wanted = MemoryFormat(format);
    STGMEDIUM medium = {};
    if (data->GetData(&wanted, &medium) != S_OK) continue;
    std::optional<DroppedItem> item;
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
      if (format == CF_HDROP) {
        if (std::optional<std::u16string> path = FirstFile(static_cast<HDROP>(medium.hGlobal)))
          item = DroppedItem{true, std::move(*path)};
      } else {
        item = DroppedItem{false, TextOfMemory(medium.hGlobal, format)};
      }
    }
    // This may free the memory behind the handle, so the path or text must be extracted before it.
    ReleaseStgMedium(&medium);
    if (item) return item;
  }
  return std::nullopt;
}

DropTarget::DropTarget(HWND window, Receiver receiver) : window_(window), receiver_(std::move(receiver)) {}

HRESULT STDMETHODCALLTYPE DropTarget::QueryInterface(REFIID id, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(IDropTarget))) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DropTarget::AddRef() { return ULONG(InterlockedIncrement(&references_)); }

ULONG STDMETHODCALLTYPE DropTarget::Release() {
  const LONG left = InterlockedDecrement(&references_);
  // The object may be gone after this, so the return value comes from the local count, not the
  // member.
  if (left == 0) delete this;
  return ULONG(left);
}

DWORD DropTarget::Effect(DWORD allowed) const {
  // A move would have the source delete what it gave; the program only takes a copy.
  return readable_ && IsWindowEnabled(window_) && (allowed & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

HRESULT STDMETHODCALLTYPE DropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  readable_ = false;
  for (CLIPFORMAT format : DroppedFormats) readable_ = readable_ || Holds(data, format);
  if (effect) *effect = Effect(*effect);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE DropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  if (effect) *effect = Effect(*effect);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE DropTarget::DragLeave() {
  readable_ = false;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE DropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  const DWORD allowed = effect ? *effect : DROPEFFECT_COPY;
  // Must come before readable_ is cleared, or Effect would refuse every drop.
  const DWORD chosen = Effect(allowed);
  readable_ = false;
  // The source is told that nothing was taken until the receiver has returned normally; only then
  // is the chosen effect written.
  if (effect) *effect = DROPEFFECT_NONE;
  // No exception may pass back into the system's drag loop.
  try {
    std::optional<DroppedItem> item = chosen == DROPEFFECT_NONE ? std::nullopt : ReadDroppedItem(data);
    if (!item) return S_OK;
    receiver_(std::move(*item));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (effect) *effect = chosen;
  return S_OK;
}

}  // namespace zelk
