#pragma once

#include <QMainWindow>

#include <cstdint>

#include "shell/app.h"
#include "shell/qt/qt_platform.h"
#include "universe/universe.h"

namespace zelk {

class CellArea;
class DigitField;

// The one top-level window: menu 109, the cell area as its client area, the two
// fields, accelerators 109 and the exit question on every close.
class MainWindow final : public QMainWindow, private QtWindowHost {
 public:
  explicit MainWindow(int32_t maxRecords = MaxRecords);
  ~MainWindow() override;

  // After the window was shown: its title becomes the base title, then the fields are made.
  void Start();
  // A pattern named on the command line or dropped on the window, as the system names it.
  void OpenNamedFile(const QString& path);

  App& app() { return app_; }
  QtPlatform& platform() { return platform_; }
  CellArea* cellArea() const { return cellArea_; }
  DigitField* slowdownField() const { return slowdownField_; }
  DigitField* stepField() const { return stepField_; }
  bool destroyed() const { return destroyed_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildMenu();
  void BuildAccelerators();
  void SendCommand(int command, bool fromAccelerator);
  void FocusCellsAfterMenu();
  void DestroyWindows() override;
  void ShowAboutBox() override;

  QtPlatform platform_;
  App app_;
  CellArea* cellArea_ = nullptr;
  DigitField* slowdownField_ = nullptr;
  DigitField* stepField_ = nullptr;
  bool destroyed_ = false;
};

}  // namespace zelk
