#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "shell/build_settings.h"
#include "shell/resource_ids.h"
#include "universe/universe.h"

// Every text and table of the user interface that both front ends show.
namespace zelk {

inline constexpr std::u16string_view AppTitle = u"Zelk v1.9.0.0";
inline constexpr std::u16string_view WindowClassName = u"ZELK";

inline constexpr std::u16string_view MessageCaption = u"Zelk";
inline constexpr std::u16string_view ExitQuestionText = u"Exit the program?\nЗакрыть программу?";
inline constexpr std::u16string_view OverflowMessageText = OverflowText;
inline constexpr std::u16string_view OutOfRangeText = u"Out of range\nТочка за пределами игрового поля";
inline constexpr std::u16string_view EmptyPatternText = u"Нет живых клеток";
inline constexpr std::u16string_view CannotOpenText = u"Cannot open the file\nНе удалось открыть файл";
inline constexpr std::u16string_view DamagedFileText = u"The file is damaged\nФайл повреждён";
inline constexpr std::u16string_view CannotSaveText = u"Cannot save the file\nНе удалось сохранить файл";
inline constexpr std::u16string_view NoLiveCellPastedText =
    u"No live cell in the pasted text\nВо вставленном тексте нет живых клеток";
inline constexpr std::u16string_view CannotCopyText =
    u"Cannot copy to the clipboard\nНе удалось скопировать в буфер обмена";
inline constexpr std::u16string_view OutOfMemoryText = u"Not enough memory\nНедостаточно памяти";

// The warning about a pattern of another rule, naming it; the file's bytes outside printable
// ASCII are shown as "?".
inline std::u16string OtherRuleText(std::string_view rule) {
  std::u16string name;
  for (const char c : rule) name += c >= 0x20 && c < 0x7F ? char16_t(c) : u'?';
  return u"The pattern's rule " + name + u" is not B3/S23; it runs as B3/S23\nПравило узора " + name +
         u" не B3/S23; узор живёт по правилу B3/S23";
}

inline constexpr std::u16string_view AboutCaption = u"О программе Zelk";
inline constexpr std::u16string_view AboutVersionLine = u"Zelk v1.9.0.0";
// The build the box belongs to: the 32-bit or the 64-bit program.
inline constexpr std::u16string_view AboutBuildLine = sizeof(void*) == 8 ? u"(x64_Release)" : u"(x32_Release)";
inline constexpr std::u16string_view AboutNoticeLine = MakerNotice;
inline constexpr std::u16string_view WebPageAddress = WebPage;
inline constexpr std::u16string_view WebPageButtonPrefix = u"О Программе";
// The button's text is the prefix, " (", the address and ")".
inline constexpr std::u16string_view AboutOkText = u"ОК";

// Dialog filters: pairs of display text and pattern, each ending in a zero, and one more zero.
// Open offers first every file the reader reads; Save writes only RLE.
inline constexpr char16_t FileFilterText[] = u"Text Files (*.rle)\0*.rle\0All Files (*.*)\0*.*\0";
inline constexpr std::u16string_view FileFilter{FileFilterText, std::size(FileFilterText)};
inline constexpr char16_t OpenFileFilterText[] =
    u"Life Patterns (*.rle;*.lif;*.life;*.cells;*.mc;*.gz)\0*.rle;*.lif;*.life;*.cells;*.mc;*.gz\0"
    u"Text Files (*.rle)\0*.rle\0All Files (*.*)\0*.*\0";
inline constexpr std::u16string_view OpenFileFilter{OpenFileFilterText, std::size(OpenFileFilterText)};
inline constexpr std::u16string_view DefaultExtension = u"rle";
inline constexpr std::u16string_view DefaultSavePath = u"Zelk.rle";

struct MenuItem {
  std::u16string_view text;
  int command;
};

// A menu bar entry: a command of its own, or a popup when items is not empty (command 0).
struct MenuBarEntry {
  std::u16string_view text;
  int command;
  std::span<const MenuItem> items;
};

inline constexpr MenuItem FileMenuItems[] = {
    {u"Новый (Ctrl+N)", IDM_NEW},
    {u"Открыть (Ctrl+O)", IDM_OPEN},
    {u"Сохранить (Ctrl+S)", IDM_SAVE},
    {u"Вы&ход", IDM_EXIT},
};

inline constexpr MenuItem HelpMenuItems[] = {
    {u"О программе... (F1)", IDM_ABOUT},
};

// Menu 109, left to right.
inline constexpr MenuBarEntry MainMenu[] = {
    {u"&Файл", 0, FileMenuItems},
    {u"☰ Инфо.панель (F2)", IDM_PANEL, {}},
    {u"╋ Начало координат (F3)", IDM_ORIGIN, {}},
    {u"<> Показать ареал (F4)", IDM_SHOW_AREA, {}},
    {u"▶ &Пуск (F5)", IDM_START, {}},
    {u"■ &Стоп (F6)", IDM_STOP, {}},
    {u"[] Автомасштаб (F7)", IDM_AUTOSCALE, {}},
    {u"{} Ареал по живым (F8)", IDM_AREA_BY_LIVING, {}},
    {u"Справка", 0, HelpMenuItems},
};

// Accelerator table 109. key is a Windows virtual-key code when virtualKey is set,
// otherwise the character itself; keys is the same combination in portable text form.
struct Accelerator {
  uint16_t key;
  bool virtualKey;
  bool control;
  bool alt;
  int command;
  std::u16string_view keys;
};

inline constexpr uint16_t VirtualKeyF1 = 0x70;

inline constexpr Accelerator Accelerators[] = {
    {'N', true, true, false, IDM_NEW, u"Ctrl+N"},
    {'O', true, true, false, IDM_OPEN, u"Ctrl+O"},
    {'S', true, true, false, IDM_SAVE, u"Ctrl+S"},
    {'?', false, false, true, IDM_ABOUT, u"Alt+?"},
    {VirtualKeyF1 + 0, true, false, false, IDM_ABOUT, u"F1"},
    {VirtualKeyF1 + 1, true, false, false, IDM_PANEL, u"F2"},
    {VirtualKeyF1 + 2, true, false, false, IDM_ORIGIN, u"F3"},
    {VirtualKeyF1 + 3, true, false, false, IDM_SHOW_AREA, u"F4"},
    {VirtualKeyF1 + 4, true, false, false, IDM_START, u"F5"},
    {VirtualKeyF1 + 5, true, false, false, IDM_STOP, u"F6"},
    {VirtualKeyF1 + 6, true, false, false, IDM_AUTOSCALE, u"F7"},
    {VirtualKeyF1 + 7, true, false, false, IDM_AREA_BY_LIVING, u"F8"},
};

// The two fields' texts at start-up and after New and Open.
inline constexpr std::u16string_view SlowdownFieldInitialText = u"0000";
inline constexpr std::u16string_view StepFieldInitialText = u"1";

}  // namespace zelk
