/*
 * Builds a modal tree sheet of ten filter pages and runs it; each page holds its own copy of the
 * shared capture settings. Only an accepted result makes each page copy its own fields back into
 * those settings, after which the warnings about the confirmed filters go out through AlertAndLog.
 * The order of the AddPage calls is both the tree order and the index that page() takes.
 */
#include "ui/filter_editor.h"

#include <QDialog>

#include "filtering/filter_warnings.h"
#include "diag/logs.h"

namespace talvik {

FilterEditor::FilterEditor(CaptureSettings& settings, QWidget* parent)
    : settings_(settings), sheet_(std::make_unique<TreePropertySheet>(QStringLiteral("Filter"), parent)) {
  sheet_->setObjectName(QStringLiteral("filterEditor"));
  sheet_->AddPage(new CFilter_BACnetIP(settings));
  sheet_->AddPage(new CFilter_NPDU(settings));
  sheet_->AddPage(new CFilter_APDU(settings));
  sheet_->AddPage(new SwitchGroupPage(kMessageTypePage, settings));
  sheet_->AddPage(new CFilter_APDU_Service1(settings));
  sheet_->AddPage(new SwitchGroupPage(kUnconfirmedServicePage, settings));
  sheet_->AddPage(new SwitchGroupPage(kConfirmedServicePage, settings));
  sheet_->AddPage(new SwitchGroupPage(kObjectTypePage, settings));
  sheet_->AddPage(new CFilter_APDU_ObjectInstance(settings));
  sheet_->AddPage(new CFilter_Devices(settings));
  sheet_->SetActivePage(0);
}

FilterEditor::~FilterEditor() = default;

FilterPage* FilterEditor::page(int index) const { return static_cast<FilterPage*>(sheet_->Page(index)); }

int FilterEditor::Run() {
  const int result = sheet_->exec();
  Finish(result);
  return result;
}

void FilterEditor::Finish(int result) {
  if (result != QDialog::Accepted) return;
  // The static_cast in page() holds because every page added above is a FilterPage.
  for (int i = 0; i < sheet_->PageCount(); ++i) page(i)->CopyOut(settings_);
  WarnAboutRestrictiveFilters(settings_);
}

void WarnAboutRestrictiveFilters(const CaptureSettings& settings) {
  for (const std::string& warning : RestrictiveFilterWarnings(settings)) AlertAndLog("%s", warning.c_str());
}

}  // namespace talvik
