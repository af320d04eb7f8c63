#include <new>

#include "shell/app.h"

namespace zelk {

void App::Paint() {
  const ClientRect client = platform_.GetClientRect();
  const int32_t frameWidth = client.right - client.left + 1;
  const int32_t frameHeight = client.bottom - client.top + 1;
  bool outOfMemory = false;
  if ((viewport_.autoscale || viewport_.fitPending) && universe_.population > 0) {
    viewport_.FitToArea(universe_, client.right, client.bottom);
  }
  if (platform_.BeginPaint()) {
    bool haveFrame = false;
    if (viewport_.needsFullRedraw || (viewport_.areaByLiving && run_.running)) {
      viewport_.pixels = platform_.CreateBackBuffer(frameWidth, frameHeight);
      haveFrame = viewport_.pixels != nullptr;
      if (haveFrame) {
        platform_.FillWhite(0, 0, frameWidth, frameHeight);
        try {
          viewport_.RedrawAll(client, universe_);
          if (!viewport_.areaByLiving) viewport_.needsFullRedraw = false;
          redrawFailed_ = false;
        } catch (const std::bad_alloc&) {
          // A half-drawn frame is not shown; the next paint starts it again.
          viewport_.needsFullRedraw = true;
          haveFrame = false;
          outOfMemory = !redrawFailed_;
          redrawFailed_ = true;
        }
      } else {
        // No pixels to draw into: keep the engine off them and try again at the next paint.
        viewport_.needsFullRedraw = true;
      }
    } else {
      haveFrame = platform_.SelectBackBuffer();
    }
    if (haveFrame) {
      DrawOverlay();
      if (viewport_.panelShown) {
        DrawInfoPanel(client.right);
      } else {
        HideInputFields();
      }
      platform_.CopyFrameToWindow(frameWidth, frameHeight);
      overlay_.Remove(viewport_);
    }
  }
  platform_.EndPaint();
  // The run goes on: only this picture was given up.
  if (outOfMemory) ShowOutOfMemory();
}

void App::Size() {
  viewport_.needsFullRedraw = true;
  RestartRateWindow();
}

}  // namespace zelk
