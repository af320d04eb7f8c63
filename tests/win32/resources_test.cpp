// Reads the resources of the built zelk.exe back through the Windows loader and
// compares them with the texts and tables the core shares with both front ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/resource_ids.h"
#include "shell/ui_texts.h"

namespace zelk {
namespace {

// Copies unit by unit, which keeps the text intact because wchar_t is a 16-bit UTF-16 unit on
// Windows.
std::u16string ToU16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// Maps the executable once for the whole suite, and the tests read from that shared handle.
// ZELK_EXE_PATH has to be a wide string, as LoadLibraryExW takes it.
class ZelkResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loading as data runs no code of the executable and resolves no imports.
    module_ = LoadLibraryExW(ZELK_EXE_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  static void TearDownTestSuite() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }
  // A fatal failure in SetUp skips the test body, so the tests can use module_ without checking
  // it.
  void SetUp() override { ASSERT_NE(module_, nullptr) << "cannot load " << ZELK_EXE_PATH; }

  // The raw bytes of a resource in the Russian language block; empty when there is none.
  static std::vector<uint8_t> Russian(const wchar_t* type, const wchar_t* name) {
    // Naming the language keeps the result from following the language settings of the test
    // machine.
    HRSRC found = FindResourceExW(module_, type, name, MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT));
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
    // The copy lets callers keep the bytes apart from the mapped module, and LockResource needs no
    // matching release.
    return std::vector<uint8_t>(bytes, bytes + SizeofResource(module_, found));
  }

  static std::u16string MenuText(HMENU menu, int position) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
    return ToU16(text);
  }

  static inline HMODULE module_ = nullptr;
};

TEST_F(ZelkResources, StringsGiveTitleAndClassName) {
  wchar_t text[100] = {};
  ASSERT_GT(LoadStringW(module_, IDS_APP_TITLE, text, 100), 0);
  EXPECT_EQ(ToU16(text), AppTitle);
  ASSERT_GT(LoadStringW(module_, IDC_ZELK, text, 100), 0);
  EXPECT_EQ(ToU16(text), WindowClassName);
}

TEST_F(ZelkResources, EveryResourceLiesInTheRussianBlock) {
  struct Entry {
    const wchar_t* type;
    int name;
  };
  // Strings are stored in blocks of 16, and the resource name is the block number: a string id of
  // 103 would give 103 / 16 + 1 = 7.
  const Entry entries[] = {
      {RT_STRING, IDS_APP_TITLE / 16 + 1}, {RT_GROUP_ICON, IDI_ZELK}, {RT_GROUP_ICON, IDI_SMALL},
      {RT_MENU, IDC_ZELK},                 {RT_ACCELERATOR, IDC_ZELK}, {RT_DIALOG, IDD_ABOUTBOX},
      {RT_MANIFEST, 1},
  };
  for (const Entry& entry : entries) {
    EXPECT_FALSE(Russian(entry.type, MAKEINTRESOURCEW(entry.name)).empty())
        << "type " << reinterpret_cast<uintptr_t>(entry.type) << " name " << entry.name;
  }
}

TEST_F(ZelkResources, MenuMatchesTheSharedTableWithNoChecksGreysOrSeparators) {
  HMENU menu = LoadMenuW(module_, MAKEINTRESOURCEW(IDC_ZELK));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(std::size(MainMenu)));
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    const MenuBarEntry& expected = MainMenu[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(MenuText(menu, i), expected.text);
    EXPECT_EQ(GetMenuState(menu, i, MF_BYPOSITION) & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR), 0u);
    HMENU popup = GetSubMenu(menu, i);
    // An entry without items is a command on the bar itself; GetMenuItemID gives its id, which an
    // entry with a popup does not have.
    if (expected.items.empty()) {
      EXPECT_EQ(popup, nullptr);
      EXPECT_EQ(static_cast<int>(GetMenuItemID(menu, i)), expected.command);
      continue;
    }
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(GetMenuItemCount(popup), static_cast<int>(expected.items.size()));
    for (int j = 0; j < GetMenuItemCount(popup); ++j) {
      EXPECT_EQ(MenuText(popup, j), expected.items[j].text);
      EXPECT_EQ(static_cast<int>(GetMenuItemID(popup, j)), expected.items[j].command);
      EXPECT_EQ(GetMenuState(popup, j, MF_BYPOSITION) & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR), 0u);
    }
  }
  // The loaded menu is attached to no window, so the test has to destroy it.
  DestroyMenu(menu);
}

TEST_F(ZelkResources, AcceleratorsMatchTheSharedTable) {
  HACCEL table = LoadAcceleratorsW(module_, MAKEINTRESOURCEW(IDC_ZELK));
  ASSERT_NE(table, nullptr);
  // The copy stops at 32 entries, so this array has to grow if the shared table goes beyond that.
  ACCEL entries[32] = {};
  int count = CopyAcceleratorTableW(table, entries, 32);
  ASSERT_EQ(count, static_cast<int>(std::size(Accelerators)));
  for (int i = 0; i < count; ++i) {
    const Accelerator& expected = Accelerators[i];
    SCOPED_TRACE(std::string(expected.keys.begin(), expected.keys.end()));
    // No other flag is expected, so an accelerator with Shift would fail the comparison.
    BYTE flags = (expected.virtualKey ? FVIRTKEY : 0) | (expected.control ? FCONTROL : 0) |
                 (expected.alt ? FALT : 0);
    // In a stored table the bit 0x80 marks the last entry and says nothing about the key, so it is
    // masked out.
    EXPECT_EQ(entries[i].fVirt & ~0x80, flags);
    EXPECT_EQ(entries[i].key, expected.key);
    EXPECT_EQ(entries[i].cmd, expected.command);
  }
  DestroyAcceleratorTable(table);
}

// Walks an extended dialog template.
class TemplateReader {
 public:
  // Keeps a reference, so the bytes must outlive the reader.
  explicit TemplateReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  template <class T>
  T Read() {
    T value{};
    // A read past the end gives zeros and still moves the position, so a short template shows up
    // as wrong values. The memcpy also copes with unaligned fields.
    if (at_ + sizeof(T) <= bytes_.size()) std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  // A text, or an ordinal written as 0xFFFF and a number (returned as "#number").
  std::u16string ReadText() {
    char16_t first = Read<char16_t>();
    std::u16string text;
    if (first == 0xFFFF) {
      text = u"#";
      text += ToU16(std::to_wstring(Read<uint16_t>()));
      return text;
    }
    // A leading zero is the empty text and ends the loop at once.
    for (char16_t c = first; c != 0 && at_ <= bytes_.size(); c = Read<char16_t>()) text += c;
    return text;
  }
  // Rounds up to a multiple of 4 from the start of the template: 5 becomes 8, and 8 stays.
  void AlignTo4() { at_ = (at_ + 3) & ~std::size_t{3}; }

 private:
  const std::vector<uint8_t>& bytes_;
  std::size_t at_ = 0;
};

TEST_F(ZelkResources, AboutDialogTemplate) {
  std::vector<uint8_t> bytes = Russian(RT_DIALOG, MAKEINTRESOURCEW(IDD_ABOUTBOX));
  ASSERT_FALSE(bytes.empty());
  // The reader moves on with each call, so unchecked fields must still be read, in template order.
  TemplateReader reader(bytes);
  EXPECT_EQ(reader.Read<uint16_t>(), 1);       // version
  EXPECT_EQ(reader.Read<uint16_t>(), 0xFFFF);  // extended template
  reader.Read<uint32_t>();                     // help id
  EXPECT_EQ(reader.Read<uint32_t>(), 0u);      // extended style
  // DS_SHELLFONT includes DS_SETFONT, and that is why the font fields follow the caption.
  EXPECT_EQ(reader.Read<uint32_t>(), static_cast<uint32_t>(DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION |
                                                            WS_SYSMENU));
  uint16_t controls = reader.Read<uint16_t>();
  EXPECT_EQ(reader.Read<int16_t>(), 0);
  EXPECT_EQ(reader.Read<int16_t>(), 0);
  EXPECT_EQ(reader.Read<int16_t>(), 300);
  EXPECT_EQ(reader.Read<int16_t>(), 100);
  EXPECT_EQ(reader.ReadText(), u"");  // no menu
  EXPECT_EQ(reader.ReadText(), u"");  // standard dialog class
  EXPECT_EQ(reader.ReadText(), AboutCaption);
  EXPECT_EQ(reader.Read<uint16_t>(), 8);  // points
  reader.Read<uint16_t>();                // weight
  reader.Read<uint8_t>();                 // italic
  reader.Read<uint8_t>();                 // character set
  EXPECT_EQ(reader.ReadText(), u"MS Shell Dlg");

  struct Control {
    uint32_t style;
    int16_t x, y, cx, cy;
    int32_t id;
    std::u16string windowClass, text;
  };
  const std::u16string button = std::u16string(WebPageButtonPrefix) + u" (" + std::u16string(WebPageAddress) + u")";
  const DWORD text = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER;
  // Ordinals name the system window classes: 130 (0x82) is a static text and 128 (0x80) a button.
  const Control expected[] = {
      {text | SS_NOPREFIX, 0, 14, 300, 8, -1, u"#130", std::u16string(AboutVersionLine)},
      {text | SS_NOPREFIX, 0, 26, 300, 8, -1, u"#130", std::u16string(AboutBuildLine)},
      {text, 0, 38, 300, 8, -1, u"#130", std::u16string(AboutNoticeLine)},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 50, 300, 14, IDC_WEBPAGE_BUTTON, u"#128", button},
      {WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 120, 80, 60, 14, IDOK, u"#128",
       std::u16string(AboutOkText)},
  };
  // Fatal, because the loop reads one item per expected entry and would otherwise run past the
  // items or stop short.
  ASSERT_EQ(controls, std::size(expected));
  for (const Control& control : expected) {
    SCOPED_TRACE(control.id);
    reader.AlignTo4();
    reader.Read<uint32_t>();  // help id
    EXPECT_EQ(reader.Read<uint32_t>(), 0u);
    EXPECT_EQ(reader.Read<uint32_t>(), control.style);
    EXPECT_EQ(reader.Read<int16_t>(), control.x);
    EXPECT_EQ(reader.Read<int16_t>(), control.y);
    EXPECT_EQ(reader.Read<int16_t>(), control.cx);
    EXPECT_EQ(reader.Read<int16_t>(), control.cy);
    EXPECT_EQ(reader.Read<int32_t>(), control.id);
    EXPECT_EQ(reader.ReadText(), control.windowClass);
    EXPECT_EQ(reader.ReadText(), control.text);
    uint16_t extra = reader.Read<uint16_t>();
    // Skips the creation data; otherwise the next item would be read from the wrong place.
    for (uint16_t i = 0; i < extra; ++i) reader.Read<uint8_t>();
  }
}

TEST_F(ZelkResources, ManifestAsksOnlyForTheInvokersLevel) {
  std::vector<uint8_t> bytes = Russian(RT_MANIFEST, MAKEINTRESOURCEW(1));
  std::string manifest(bytes.begin(), bytes.end());
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
  // No themed common controls: the fields and boxes keep the classic look.
  EXPECT_EQ(manifest.find("dependency"), std::string::npos);
  EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos);
}

TEST_F(ZelkResources, IconsAreOne48By48ImageOf32Bits) {
  for (int name : {IDI_ZELK, IDI_SMALL}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> group = Russian(RT_GROUP_ICON, MAKEINTRESOURCEW(name));
    ASSERT_EQ(group.size(), 6u + 14u);  // header and one entry
    uint16_t count, bitCount, id;
    std::memcpy(&count, &group[4], 2);
    // The entry starts at byte 6. It holds width and height in its first two bytes, the bit count
    // at its offset 6 and the id of the image at its offset 12.
    std::memcpy(&bitCount, &group[6 + 6], 2);
    std::memcpy(&id, &group[6 + 12], 2);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(group[6], 48);
    EXPECT_EQ(group[7], 48);
    EXPECT_EQ(bitCount, 32);

    std::vector<uint8_t> image = Russian(RT_ICON, MAKEINTRESOURCEW(id));
    // 40 header bytes and 48 * 48 * 4 = 9216 bytes of colour make at least 9256; the mask follows
    // them.
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER) + 48u * 48u * 4u);
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(header.biWidth, 48);
    // The height counts the colour image and its mask together: 2 * 48 = 96.
    EXPECT_EQ(header.biHeight, 96);
    EXPECT_EQ(header.biBitCount, 32);
  }
}

}  // namespace
}  // namespace zelk
