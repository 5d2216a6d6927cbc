/*
 * Routes every Save-As request through one chooser held in a function-local static. The chooser
 * starts empty, so the real dialog is used until SetSaveFileChooser installs a replacement.
 */
#include "ui/save_file_dialog.h"

#include <QFileDialog>

namespace talvik {
namespace {

SaveFileChooser& Chooser() {
  static SaveFileChooser chooser;
  return chooser;
}

}  // namespace

void SetSaveFileChooser(SaveFileChooser chooser) { Chooser() = std::move(chooser); }

QString ChooseCaptureFile(QWidget* parent) {
  if (Chooser()) return Chooser()(parent);
  return ShowCaptureFileDialog(parent);
}

QString ShowCaptureFileDialog(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("pcap"));
  dialog.setNameFilters({QStringLiteral("Wireshark/Ethereal libpcap (*.pcap)"), QStringLiteral("All Files (*)")});
  // Cancelling or closing the dialog gives an empty text, the same answer a test chooser gives for
  // a cancelled dialog.
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

}  // namespace talvik
