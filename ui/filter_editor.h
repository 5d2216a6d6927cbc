// The filter editor: a tree sheet titled "Filter" over the ten filter pages.
// It edits working copies; OK copies them into the capture settings and warns
// about choices that capture little or nothing, Cancel drops them.
#pragma once

#include <memory>

#include "filtering/capture_settings.h"
#include "ui/filter_pages.h"
#include "ui/tree_property_sheet.h"

class QWidget;

namespace talvik {

class FilterEditor {
 public:
  static constexpr int kPageCount = 10;

  // Creates the sheet and the pages with working copies of `settings`; page
  // 1 is active.
  FilterEditor(CaptureSettings& settings, QWidget* parent);
  ~FilterEditor();
  FilterEditor(const FilterEditor&) = delete;
  FilterEditor& operator=(const FilterEditor&) = delete;

  // Runs the sheet modally, then Finish; returns the sheet's result.
  int Run();
  // After the sheet ended: on OK copies every page's working copy out (pages
  // never shown included) and issues the warnings; on Cancel does nothing.
  void Finish(int result);

  TreePropertySheet& sheet() const { return *sheet_; }
  FilterPage* page(int index) const;  // 0-based, in tree order

 private:
  CaptureSettings& settings_;
  std::unique_ptr<TreePropertySheet> sheet_;
};

// The warnings about a confirmed filter, each through AlertAndLog: the three
// about the BACnet/IP page, then those about filters that drop whole kinds
// of traffic. With the include box off only the first is shown.
void WarnAboutRestrictiveFilters(const CaptureSettings& settings);

}  // namespace talvik
