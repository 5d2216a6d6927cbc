// The real message box: a QMessageBox behind the core's presenter, with the
// button set and icon of the type word and the same button codes.
#pragma once

namespace talvik {

void InstallQtMessageBoxPresenter();

}  // namespace talvik
