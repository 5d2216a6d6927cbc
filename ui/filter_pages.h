// The ten pages of the filter editor. Each page edits its own working copy
// of the capture settings it covers; the editor copies the working copies
// out only when the user confirms with OK.
#pragma once

#include <span>
#include <vector>

#include "filtering/capture_settings.h"
#include "filtering/filter_switches.h"
#include "ui/tree_property_sheet.h"

class QCheckBox;
class QLayout;
class QLineEdit;
class QPushButton;

namespace talvik {

class IpAddressEdit;

class FilterPage : public PropertyPage {
  Q_OBJECT

 public:
  FilterPage(QString title, const CaptureSettings& settings);

  // Copies this page's fields (and only those) from the working copy.
  virtual void CopyOut(CaptureSettings& target) const = 0;
  const CaptureSettings& working() const { return working_; }

 protected:
  // Check box: shown from the switch (a value outside 0..2 is first reset to
  // 0), stored as 0 or 1.
  static void ExchangeCheck(bool store, QCheckBox* box, Switch& value);
  // "%d" number; refused with "Enter an integer.".
  bool ExchangeInteger(bool store, QLineEdit* edit, std::int32_t& value);
  // "%u" number held in a 32-bit field; refused with "Enter a positive integer.".
  bool ExchangeUnsigned(bool store, QLineEdit* edit, std::int32_t& value);
  // Tells the user, puts the focus back into the edit and fails the store.
  bool Refuse(QLineEdit* edit, const char* text);

  CaptureSettings working_;
};

// Pages without controls of their own: parents in the tree.
class CFilter_APDU final : public FilterPage {
  Q_OBJECT
 public:
  explicit CFilter_APDU(const CaptureSettings& settings);
  void CopyOut(CaptureSettings&) const override {}
};

class CFilter_APDU_Service1 final : public FilterPage {
  Q_OBJECT
 public:
  explicit CFilter_APDU_Service1(const CaptureSettings& settings);
  void CopyOut(CaptureSettings&) const override {}
};

class CFilter_BACnetIP final : public FilterPage {
  Q_OBJECT

 public:
  explicit CFilter_BACnetIP(const CaptureSettings& settings);
  bool DataExchange(bool store) override;
  void OnInitDialog() override;
  void CopyOut(CaptureSettings& target) const override;

  QCheckBox* include_box() const { return include_; }
  QCheckBox* ip_enable_box() const { return ip_enable_; }
  IpAddressEdit* ip_address() const { return ip_address_; }
  QCheckBox* port_enable_box() const { return port_enable_; }
  QLineEdit* port_edit() const { return port_; }

 private:
  void UpdateEnableState();
  void OnFieldChanged();

  QCheckBox* include_;
  QCheckBox* ip_enable_;
  IpAddressEdit* ip_address_;
  QCheckBox* port_enable_;
  QLineEdit* port_;
};

class CFilter_NPDU final : public FilterPage {
  Q_OBJECT

 public:
  explicit CFilter_NPDU(const CaptureSettings& settings);
  bool DataExchange(bool store) override;
  void CopyOut(CaptureSettings& target) const override;

  QLineEdit* network_edit() const { return network_; }
  QLineEdit* mac_edit() const { return mac_; }

 private:
  void UpdateEnableState();

  QCheckBox* network_enable_;
  QLineEdit* network_;
  QCheckBox* mac_enable_;
  QLineEdit* mac_;
};

// A check box below the group that its enable box, "TOGGLE" and "Check
// All" leave alone.
struct SeparateBox {
  const char* caption;
  const char* field_name;
  Switch CaptureSettings::*field;
};

// All that sets one switch page apart from the others. The boxes are the
// group's switches with their captions: the seed's first, in the seed's page
// order, then those added after them; the page fills `rows_per_column` rows
// a column, left to right, and scrolls when it is wider than the window.
struct SwitchPageLayout {
  const char* title;  // "A::B" places the page under A in the tree
  const FilterSwitchGroup& group;
  const char* group_caption;
  const char* enable_caption;
  std::span<Switch CaptureSettings::* const> seed_order;  // the seed's boxes, page order
  int rows_per_column;
  const SeparateBox* separate;  // nullptr: none
};

extern const SwitchPageLayout kMessageTypePage;
extern const SwitchPageLayout kUnconfirmedServicePage;
extern const SwitchPageLayout kConfirmedServicePage;
extern const SwitchPageLayout kObjectTypePage;

// A page of check boxes for one switch group: the enable box on top, the
// columns of switches, then "TOGGLE" and "Check All" (which act on every box).
class SwitchGroupPage final : public FilterPage {
  Q_OBJECT

 public:
  SwitchGroupPage(const SwitchPageLayout& layout, const CaptureSettings& settings);
  bool DataExchange(bool store) override;
  void CopyOut(CaptureSettings& target) const override;

  QCheckBox* enable_box() const { return enable_; }
  // The switch boxes in page order, left column first.
  const std::vector<QCheckBox*>& switch_boxes() const { return boxes_; }
  // The switch of each box, parallel to switch_boxes().
  const std::vector<const FilterSwitch*>& box_switches() const { return switches_; }
  QPushButton* toggle_button() const { return toggle_; }
  QPushButton* check_all_button() const { return check_all_; }
  QCheckBox* separate_box() const { return separate_; }  // nullptr when the page has none

 private:
  QWidget* BuildSwitchGroup();
  QLayout* BuildButtons();
  void UpdateEnableState();
  void SetAllBoxes(bool checked);

  const SwitchPageLayout& layout_;
  QCheckBox* enable_ = nullptr;
  std::vector<QCheckBox*> boxes_;
  std::vector<const FilterSwitch*> switches_;  // parallel to boxes_
  QPushButton* toggle_ = nullptr;
  QPushButton* check_all_ = nullptr;
  QCheckBox* separate_ = nullptr;
};

class CFilter_APDU_ObjectInstance final : public FilterPage {
  Q_OBJECT

 public:
  explicit CFilter_APDU_ObjectInstance(const CaptureSettings& settings);
  bool DataExchange(bool store) override;
  void CopyOut(CaptureSettings& target) const override;

  QLineEdit* instance_edit() const { return instance_; }

 private:
  void UpdateEnableState();

  QCheckBox* enable_;
  QLineEdit* instance_;
};

// Keeps the traffic of chosen BACnet devices (capture/device_filter.h).
class CFilter_Devices final : public FilterPage {
  Q_OBJECT

 public:
  explicit CFilter_Devices(const CaptureSettings& settings);
  bool DataExchange(bool store) override;
  void CopyOut(CaptureSettings& target) const override;

  QCheckBox* enable_box() const { return enable_; }
  QLineEdit* list_edit() const { return list_; }

 private:
  void UpdateEnableState();

  QCheckBox* enable_;
  QLineEdit* list_;
};

}  // namespace talvik
