/*
 * Feeds files to the window by drag and drop or by name, and checks what is loaded, which box
 * appears and where the keyboard focus ends. The fixture writes sample files into a temporary
 * folder and plays a drag as the same enter, move and drop events Qt would send. Opening may
 * finish after the drop has returned, so those tests wait for the title or for the script before
 * looking at the universe. The last test is about menus: Escape must hand the keys back to the
 * cell area.
 */
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include "shell/qt/cell_area.h"
#include "shell/qt/digit_field.h"
#include "tests/qt/qt_test_support.h"

namespace zelk::testing {
namespace {

class DropTest : public WindowTest {
 protected:
  // The file is closed when the function returns, so its bytes are on disk before the path is
  // used.
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = folder_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // A drag over the window and, when it is taken, the drop; true when the window took it.
  bool Drop(const QList<QUrl>& urls, QPoint at) {
    // The events keep only a pointer to this data. It may live on the stack because sendEvent
    // handles each event before it returns.
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window(), &enter);
    // A refused enter ends the drag, as no move or drop would follow in a real one.
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window(), &drop);
    return drop.isAccepted();
  }

  // Deletes the folder and its files when the fixture is destroyed.
  QTemporaryDir folder_;
};

TEST_F(DropTest, ADroppedFileOpensAsOpenWouldOpenItOfSeveralTheFirst) {
  Click(QPoint(7, 7));
  window().stepField()->setText(QStringLiteral("9"));
  Key(Qt::Key_F5);
  ASSERT_TRUE(app().runState().running);
  // The cells (-7, -7) and (-5, -6) are moved by 7 each way on loading, which gives the (0, 0) and
  // (2, 1) checked below.
  const QString life = Write(QStringLiteral("dropped.lif"), "#Life 1.06\n-7 -7\n-5 -6\n");
  const QString other = Write(QStringLiteral("other.rle"), "3o!");
  // A web address alone is not taken. In the next drop it is passed over, and the first local file
  // wins: a population of 2 and not 3 tells the two files apart.
  EXPECT_FALSE(Drop({QUrl(QStringLiteral("https://example.org/a.rle"))}, QPoint(100, 100)));
  EXPECT_TRUE(Drop({QUrl(QStringLiteral("https://example.org/a.rle")), QUrl::fromLocalFile(life),
                    QUrl::fromLocalFile(other)},
                   QPoint(100, 100)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Title() == QStringLiteral("dropped.lif - Zelk v1.9.0.0"); }, WaitBoundMs));
  EXPECT_FALSE(app().runState().running);
  EXPECT_EQ(app().universe().population, 2);
  EXPECT_TRUE(app().universe().IsAlive(0, 0));
  EXPECT_TRUE(app().universe().IsAlive(2, 1));
  EXPECT_EQ(window().stepField()->text(), QStringLiteral("1"));
  EXPECT_EQ(QString::fromStdU16String(std::u16string(app().openPath())), life);
  EXPECT_TRUE(cells().hasFocus());

  // Dropped on a field, the file is still the window's.
  const QPoint onField = window().stepField()->mapTo(&window(), QPoint(5, 5));
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(other)}, onField));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == QStringLiteral("other.rle - Zelk v1.9.0.0"); }, WaitBoundMs));
  EXPECT_EQ(app().universe().population, 3);
}

TEST_F(DropTest, ADroppedFileThatCannotBeOpenedSaysSoAndChangesNothing) {
  // One live cell makes "changes nothing" visible: the population must still be 1 after the failed
  // open.
  Click(QPoint(7, 7));
  SeenBox seen;
  // The script lives to the end of the test, because the box may open only after Drop has
  // returned.
  ModalScript script({Answer(QMessageBox::Ok, &seen)});
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(folder_.filePath(QStringLiteral("missing.rle")))}, QPoint(50, 50)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.finished(); }, WaitBoundMs));
  EXPECT_EQ(seen.caption, QStringLiteral("Zelk"));
  EXPECT_EQ(seen.text, QStringLiteral("Cannot open the file\nНе удалось открыть файл"));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(app().universe().population, 1);
  EXPECT_EQ(Title(), QStringLiteral("Zelk v1.9.0.0"));
}

TEST_F(DropTest, ADamagedCompressedFileWarnsAfterTheLoad) {
  // A gzip member holding the glider uncompressed, cut before its trailer.
  QByteArray body("x = 3, y = 3\nbo$2bo$3o!\n");
  QByteArray gzip = QByteArray::fromHex("1f8b08000000000000ff01");
  // A stored deflate block gives its length as two bytes, low byte first, then the same two
  // inverted. The body has 13 + 11 = 24 bytes, so they are 18 00 e7 ff. The high byte is fixed at
  // zero, so the body must stay below 256 bytes.
  gzip += char(body.size());
  gzip += '\0';
  gzip += char(~body.size());
  gzip += '\xff';
  gzip += body;
  SeenBox seen;
  ModalScript script({Answer(QMessageBox::Ok, &seen)});
  window().OpenNamedFile(Write(QStringLiteral("cut.rle.gz"), gzip));
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.finished(); }, WaitBoundMs));
  EXPECT_EQ(seen.text, QStringLiteral("The file is damaged\nФайл повреждён"));
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
  // The cells are complete although the trailer is missing, so the load stands and the box is only
  // a warning.
  EXPECT_EQ(app().universe().population, 5);
  EXPECT_EQ(Title(), QStringLiteral("cut.rle.gz - Zelk v1.9.0.0"));
}

TEST_F(DropTest, APatternOfAnotherRuleLoadsAndOneBoxNamesTheRule) {
  // The last line is a node of 2^4 = 16 cells a side whose third child, the lower left quarter, is
  // the glider leaf. Finding (1, 0) alive shows that the box was moved to the corner.
  const QString path = Write(QStringLiteral("highlife.mc"), "[M2] (golly 2.0)\n#R B36/S23\n.*$..*$***$\n4 0 0 1 0\n");
  SeenBox seen;
  ModalScript script({Answer(QMessageBox::Ok, &seen)});
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(path)}, QPoint(50, 50)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.finished(); }, WaitBoundMs));
  EXPECT_EQ(seen.caption, QStringLiteral("Zelk"));
  EXPECT_EQ(seen.text, QStringLiteral("The pattern's rule B36/S23 is not B3/S23; it runs as B3/S23\n"
                                      "Правило узора B36/S23 не B3/S23; узор живёт по правилу B3/S23"));
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
  EXPECT_EQ(app().universe().population, 5);
  EXPECT_TRUE(app().universe().IsAlive(1, 0));
  EXPECT_EQ(Title(), QStringLiteral("highlife.mc - Zelk v1.9.0.0"));
  // Waits a little so that a second box would have time to open before the check.
  QTest::qWait(200);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a second box";
}

TEST_F(DropTest, ARelativeNameIsOpenedAsTheFullPath) {
  const QString path = Write(QStringLiteral("rel.cells"), "!x\nOO\n");
  // The current folder belongs to the whole process, so it is put back right after the open. Later
  // tests must not start in a folder that is about to be deleted.
  const QString before = QDir::currentPath();
  QDir::setCurrent(folder_.path());
  window().OpenNamedFile(QStringLiteral("rel.cells"));
  QDir::setCurrent(before);
  EXPECT_EQ(QString::fromStdU16String(std::u16string(app().openPath())), path);
  // Read without waiting: OpenNamedFile must have finished this load when it returns.
  EXPECT_EQ(Title(), QStringLiteral("rel.cells - Zelk v1.9.0.0"));
  EXPECT_EQ(app().universe().population, 2);
}

using MenuFocusTest = WindowTest;

// Where the window's keyboard focus is once the menu has gone: on the cell area, and not on
// the bar, which would keep the F-keys from the accelerators.
TEST_F(MenuFocusTest, EscapeFromAMenuGivesTheKeysBackToTheCellArea) {
  QMenuBar* bar = window().menuBar();
  auto focusBack = [&] {
    // Both must hold together, since the bar can keep an active item after the focus has moved.
    // Waiting allows for events still queued when the menu closes.
    return QTest::qWaitFor([&] { return window().focusWidget() == &cells() && !bar->activeAction(); }, WaitBoundMs);
  };
  auto f2Works = [&] {
    // Compares with the state before the key, so it works in both rounds although each F2 flips
    // the panel.
    const bool shown = app().viewport().panelShown;
    Key(Qt::Key_F2);
    return app().viewport().panelShown != shown;
  };
  // Twice: afterwards the bar must still open its menu at a click.
  QAction* file = bar->actions().front();
  ASSERT_NE(file->menu(), nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(file).center());
    // Stops the test if no menu opened, because the next line sends its key to the popup and would
    // otherwise pass a null widget.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, WaitBoundMs));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    EXPECT_TRUE(focusBack());
    EXPECT_TRUE(f2Works()) << "F2 right after Escape did nothing";
  }
}

}  // namespace
}  // namespace zelk::testing
