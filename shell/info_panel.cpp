/*
 * Draws the information panel into the frame and places the two input fields that belong to it.
 * Paint calls one of the two methods for each frame it shows, depending on panelShown, after the
 * cells are drawn and before the frame is copied to the window. The figures are read afresh from
 * the universe, view, run and mouse state, so nothing here has to be kept up to date between
 * paints.
 */
#include "shell/app.h"
#include "view/number_format.h"

namespace zelk {
namespace {

constexpr int32_t FieldHeight = 14;

}  // namespace

// Row positions are fixed for the 16-unit panel font, not taken from font metrics.
void App::DrawInfoPanel(int32_t clientRight) {
  // A client right edge of 800 puts the panel at x 700 to 799, the same columns OnShownPanel
  // tests.
  const int32_t x = clientRight - PanelWidth;
  platform_.FillWhite(x, 0, PanelWidth, PanelHeight);
  auto row = [&](int32_t dx, int32_t y, std::u16string_view text) { platform_.DrawPanelText(x + dx, y, text); };
  const CellKey hovered = viewport_.CellAtPixel(mouse_.x, mouse_.y);

  row(0, 0, u"===ВЫВОД===");
  row(0, 15, u"Масштаб");
  row(0, 30, ZoomText(viewport_.scale));
  row(0, 55, u"Координаты");
  row(0, 70, u"X:");
  row(10, 70, IntegerText(hovered.x));
  row(0, 85, u"Y:");
  row(10, 85, IntegerText(hovered.y));
  row(0, 110, u"Ареал");
  row(0, 125, u"Xmin:");
  row(33, 125, IntegerText(universe_.minX));
  row(0, 140, u"Ymin:");
  row(33, 140, IntegerText(universe_.minY));
  row(0, 155, u"Xmax:");
  row(33, 155, IntegerText(universe_.maxX));
  row(0, 170, u"Ymax:");
  row(33, 170, IntegerText(universe_.maxY));
  row(0, 195, u"Население");
  row(0, 210, IntegerText(universe_.population));
  row(0, 235, u"Поколение");
  row(0, 250, UnsignedText(universe_.generation));
  row(0, 275, u"Таймер, сек.");
  row(0, 290, GeneralNumberText(RunSeconds(run_)));
  row(0, 315, u"Поколений/сек.");
  row(0, 330, GeneralNumberText(GenerationsPerSecond(run_, universe_.generation)));
  row(0, 355, u"Автомасштаб");
  row(0, 370, OnOffText(viewport_.autoscale));
  row(0, 395, u"Ареал по живым");
  row(0, 410, OnOffText(viewport_.areaByLiving));
  row(0, 435, u"===ВВОД===");
  row(0, 450, u"Замедление, мс.");
  platform_.MoveField(FieldId::Slowdown, x, 465, PanelWidth, FieldHeight);
  row(0, 490, u"Шаг поколений");
  // The white box covers y 0 to 504, so this field begins directly below it.
  platform_.MoveField(FieldId::Step, x, 505, PanelWidth, FieldHeight);
}

void App::HideInputFields() {
  // At -100 with a width of 100 the field ends at x 0, wholly outside the client area;
  // DrawInfoPanel moves it back.
  platform_.MoveField(FieldId::Slowdown, -100, -100, PanelWidth, FieldHeight);
  platform_.MoveField(FieldId::Step, -100, -100, PanelWidth, FieldHeight);
}

}  // namespace zelk
