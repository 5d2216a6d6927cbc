// The Save-As dialog of Browse, behind one replaceable function so tests can
// give the next file name (or an empty one for a cancelled dialog).
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace talvik {

// Returns the chosen path, or an empty text when the user cancelled.
using SaveFileChooser = std::function<QString(QWidget* parent)>;

// An empty chooser restores the real dialog.
void SetSaveFileChooser(SaveFileChooser chooser);
QString ChooseCaptureFile(QWidget* parent);

// The real dialog: capture files by default, "pcap" added when no extension
// is typed, no initial file name.
QString ShowCaptureFileDialog(QWidget* parent);

}  // namespace talvik
