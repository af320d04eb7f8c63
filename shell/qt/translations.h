#pragma once

class QCoreApplication;

namespace zelk {

// The program speaks Russian: Qt's own buttons and dialogs too, where the system's
// Qt translations have them. Missing translations leave Qt's English texts.
void InstallRussianTranslations(QCoreApplication& application);

}  // namespace zelk
