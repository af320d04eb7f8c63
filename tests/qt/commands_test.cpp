/*
 * Runs New, Save and Open by their keys against the real window and Qt's file dialog.
 * TypeIntoFileDialog builds a script step that records how the dialog was set up and then types a
 * name or cancels. The script must exist before the key is pressed, since the key press returns
 * only after the dialog has closed. Files go into a temporary folder of each test, and the results
 * are read from the file's bytes, the title, the fields and the universe.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "shell/qt/cell_area.h"
#include "shell/qt/digit_field.h"
#include "tests/qt/qt_test_support.h"

namespace zelk::testing {
namespace {

// Holds for the starting scale of 16 pixels a cell; after a wheel turn the same point may fall on
// another cell.
QPoint CellCentre(int cx, int cy) { return QPoint(cx * 16 + 7, cy * 16 + 7); }

// What the dialog showed before any typing, copied out because the dialog is gone by the time the
// test checks it.
struct SeenDialog {
  QStringList filters;
  QString defaultSuffix;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QString startName;
  QString startDirectory;
};

// A step that types a name into the real file dialog and presses Enter, or cancels it.
ModalScript::Step TypeIntoFileDialog(QString name, SeenDialog* seen = nullptr) {
  // Gives false when the modal is not a file dialog or has no name field, and true once the typing
  // has been arranged. The name is captured by value because the typing happens later.
  return [name, seen](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return false;
    // This is an object name inside Qt's own dialog widget; a native system dialog would have no
    // such child.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit) return false;
    if (seen) {
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      // The list is added to and not cleared, so a SeenDialog used for a second dialog holds the
      // filters of both.
      for (int i = 0; types && i < types->count(); ++i) seen->filters << types->itemText(i);
      seen->defaultSuffix = dialog->defaultSuffix();
      seen->mode = dialog->acceptMode();
      seen->startName = edit->text();
      seen->startDirectory = dialog->directory().absolutePath();
    }
    // The dialog may be destroyed before the timer fires; these pointers then turn null and the
    // typing is skipped.
    QPointer<QFileDialog> target(dialog);
    QPointer<QLineEdit> field(edit);
    // A zero timer lets the step return first, and the keys are sent from the dialog's event loop.
    QTimer::singleShot(0, [target, field, name] {
      if (!target || !field) return;
      // An empty name stands for Cancel.
      if (name.isEmpty()) {
        target->reject();
        return;
      }
      field->setFocus();
      // Selecting everything makes the typed name replace the suggested one, such as Zelk.rle,
      // instead of being added to it.
      field->selectAll();
      QTest::keyClicks(field, name);
      QTest::keyClick(field, Qt::Key_Return);
    });
    return true;
  };
}

using CommandTest = WindowTest;

TEST_F(CommandTest, NewStopsAndEmptiesAndResetsTitleFieldsAndView) {
  Click(CellCentre(1, 1));
  window().slowdownField()->setText("50");
  window().stepField()->setText("3");
  Key(Qt::Key_F5);
  // Wheel angles come in units of 120 a notch, so this is two notches. The assertion after it
  // makes sure the scale really moved, or the later check for 16 would mean nothing.
  Wheel(CellCentre(1, 1), 240);
  ASSERT_NE(app().viewport().scale, 16);
  Key(Qt::Key_N, Qt::ControlModifier);
  EXPECT_FALSE(app().runState().running);
  EXPECT_EQ(app().universe().population, 0);
  EXPECT_EQ(app().viewport().scale, 16);
  EXPECT_EQ(app().viewport().originX, 0);
  EXPECT_EQ(Title(), QStringLiteral("* - Zelk v1.9.0.0"));
  EXPECT_EQ(window().slowdownField()->text(), "0000");
  EXPECT_EQ(window().stepField()->text(), "1");
  const QImage frame = Frame();
  // The clicked cell must be white again, and x = 15, the last pixel column of cell 0, must show
  // the grey grid line of the starting view.
  EXPECT_EQ(Grey(frame, CellCentre(1, 1).x(), CellCentre(1, 1).y()), 255);
  EXPECT_EQ(Grey(frame, 15, 3), 222);
}

TEST_F(CommandTest, SaveAndOpenGoThroughTheRealDialogs) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString base = folder.filePath("glider");
  // This glider's box already starts at (0, 0), so the cells have the same coordinates after
  // loading and can be checked directly.
  for (QPoint cell : {QPoint(1, 0), QPoint(2, 1), QPoint(0, 2), QPoint(1, 2), QPoint(2, 2)}) {
    Click(CellCentre(cell.x(), cell.y()));
  }

  SeenDialog save;
  {
    ModalScript script({TypeIntoFileDialog(base, &save)});
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(script.finished());
  }
  EXPECT_EQ(save.mode, QFileDialog::AcceptSave);
  EXPECT_EQ(save.filters, (QStringList{"Text Files (*.rle)", "All Files (*.*)"}));
  EXPECT_EQ(save.defaultSuffix, "rle");
  EXPECT_EQ(save.startName, "Zelk.rle");
  // The default suffix was added to the name typed without one.
  QFile file(base + ".rle");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.contains("x = 3, y = 3")) << bytes.constData();
  EXPECT_TRUE(bytes.contains("bo$2bo$3o!")) << bytes.constData();
  EXPECT_EQ(Title(), QStringLiteral("glider.rle - Zelk v1.9.0.0"));
  EXPECT_EQ(QString::fromStdU16String(std::u16string(app().savePath())), base + ".rle");

  // Empties the universe, so the five cells found later can only have come from the file.
  Key(Qt::Key_N, Qt::ControlModifier);
  SeenDialog open;
  {
    // Typed without its extension the name finds the file through the default suffix.
    ModalScript script({TypeIntoFileDialog(base, &open)});
    Key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(script.finished());
  }
  EXPECT_EQ(open.mode, QFileDialog::AcceptOpen);
  EXPECT_EQ(open.filters, (QStringList{"Life Patterns (*.rle;*.lif;*.life;*.cells;*.mc;*.gz)", "Text Files (*.rle)",
                                       "All Files (*.*)"}));
  EXPECT_EQ(open.startName, "");
  EXPECT_EQ(app().universe().population, 5);
  EXPECT_TRUE(app().universe().IsAlive(1, 0));
  EXPECT_TRUE(app().universe().IsAlive(2, 2));
  EXPECT_EQ(Title(), QStringLiteral("glider.rle - Zelk v1.9.0.0"));

  // The next Open starts at the file chosen last; cancelled, it changes nothing.
  window().stepField()->setText("7");
  {
    ModalScript script({TypeIntoFileDialog(QString(), &open)});
    Key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(script.finished());
  }
  EXPECT_EQ(open.startName, "glider.rle");
  // Compared as QDir values, so a different spelling of the same folder does not matter.
  EXPECT_EQ(QDir(open.startDirectory), QDir(folder.path()));
  EXPECT_EQ(app().universe().population, 5);
  // A completed load sets the step back to 1, so a 7 shows that cancelling left the field alone.
  EXPECT_EQ(window().stepField()->text(), "7");
}

TEST_F(CommandTest, SaveOverAnExistingFileAsksFirst) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("kept.rle");
  {
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("#C kept\n");
  }
  Click(CellCentre(0, 0));
  SeenBox question;
  {
    // No returns to the dialog, which is then cancelled: the file stays as it was.
    ModalScript script({TypeIntoFileDialog(path), Answer(QMessageBox::No, &question), TypeIntoFileDialog(QString())});
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(script.finished());
  }
  EXPECT_EQ(question.icon, QMessageBox::Warning);
  EXPECT_TRUE(question.text.contains("kept.rle"));
  {
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("#C kept\n"));
  }
  EXPECT_EQ(Title(), QStringLiteral("Zelk v1.9.0.0"));

  {
    // Yes goes straight on to the save, so no third step is needed.
    ModalScript script({TypeIntoFileDialog(path), Answer(QMessageBox::Yes)});
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(script.finished());
  }
  QFile replaced(path);
  ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
  EXPECT_TRUE(replaced.readAll().contains("o!"));
  EXPECT_EQ(Title(), QStringLiteral("kept.rle - Zelk v1.9.0.0"));
}

}  // namespace
}  // namespace zelk::testing
