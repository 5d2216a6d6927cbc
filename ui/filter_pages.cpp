#include "ui/filter_pages.h"

#include <string>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "diag/message_box.h"
#include "ui/edit_number.h"
#include "ui/ip_address_edit.h"

namespace talvik {
namespace {

QCheckBox* NewCheckBox(const char* caption, const char* field_name, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
  box->setObjectName(QString::fromLatin1(field_name));
  return box;
}

QLineEdit* NewEdit(const char* field_name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(field_name));
  edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000000000")));
  return edit;
}

// "label  [edit]" on one row.
QHBoxLayout* LabelledRow(const char* label, QWidget* field, QWidget* parent) {
  auto* row = new QHBoxLayout;
  auto* text = new QLabel(QString::fromLatin1(label), parent);
  text->setBuddy(field);
  row->addWidget(text);
  row->addWidget(field);
  row->addStretch(1);
  return row;
}

QVBoxLayout* PageLayout(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setAlignment(Qt::AlignTop);
  return layout;
}

}  // namespace

// --- FilterPage -----------------------------------------------------------

FilterPage::FilterPage(QString title, const CaptureSettings& settings)
    : PropertyPage(std::move(title)), working_(settings) {}

void FilterPage::ExchangeCheck(bool store, QCheckBox* box, Switch& value) {
  if (store) {
    value = box->isChecked() ? 1 : 0;
    return;
  }
  if (value < 0 || value > 2) value = 0;
  // 2 is a leftover "on" from a hand-edited file: a two-state box shows it checked.
  box->setChecked(value != 0);
}

bool FilterPage::Refuse(QLineEdit* edit, const char* text) {
  PresentMessageBox(kMbOk | kMbIconExclamation, text);
  edit->setFocus();
  edit->selectAll();
  return false;
}

bool FilterPage::ExchangeInteger(bool store, QLineEdit* edit, std::int32_t& value) {
  if (!store) {
    edit->setText(QString::number(value));
    return true;
  }
  const std::optional<std::int32_t> read = ReadEditInteger(edit->text().toStdString());
  if (!read) return Refuse(edit, "Enter an integer.");
  value = *read;
  return true;
}

bool FilterPage::ExchangeUnsigned(bool store, QLineEdit* edit, std::int32_t& value) {
  if (!store) {
    edit->setText(QString::number(static_cast<std::uint32_t>(value)));
    return true;
  }
  const std::optional<std::uint32_t> read = ReadEditUnsigned(edit->text().toStdString());
  if (!read) return Refuse(edit, "Enter a positive integer.");
  value = static_cast<std::int32_t>(*read);
  return true;
}

// --- Pages without controls -----------------------------------------------

CFilter_APDU::CFilter_APDU(const CaptureSettings& settings) : FilterPage(QStringLiteral("APDU"), settings) {}

CFilter_APDU_Service1::CFilter_APDU_Service1(const CaptureSettings& settings)
    : FilterPage(QStringLiteral("APDU::Service Choice"), settings) {}

// --- Page 1: BACnet IP ----------------------------------------------------

CFilter_BACnetIP::CFilter_BACnetIP(const CaptureSettings& settings)
    : FilterPage(QStringLiteral("BACnet IP"), settings) {
  auto* layout = PageLayout(this);
  include_ = NewCheckBox("Include BACnet IP packets", "enable_filter_bacnetip", this);
  layout->addWidget(include_);

  auto* ip_group = new QGroupBox(QStringLiteral("IP Address"), this);
  auto* ip_layout = new QVBoxLayout(ip_group);
  ip_enable_ = NewCheckBox("Enable filter by IP address", "enable_filter_bacnetip_ip_address", ip_group);
  ip_address_ = new IpAddressEdit(ip_group);
  ip_address_->setObjectName(QStringLiteral("filter_bacnetip_ip_address"));
  ip_layout->addWidget(ip_enable_);
  ip_layout->addLayout(LabelledRow("IP Address", ip_address_, ip_group));
  layout->addWidget(ip_group);

  auto* port_group = new QGroupBox(QStringLiteral("Port"), this);
  auto* port_layout = new QVBoxLayout(port_group);
  port_enable_ = NewCheckBox("Enable filter by port", "enable_filter_bacnetip_port", port_group);
  port_ = NewEdit("filter_bacnetip_port", port_group);
  port_layout->addWidget(port_enable_);
  port_layout->addLayout(LabelledRow("Port", port_, port_group));
  layout->addWidget(port_group);

  for (QCheckBox* box : {include_, ip_enable_, port_enable_}) {
    connect(box, &QCheckBox::clicked, this, [this] { UpdateEnableState(); });
  }
  connect(ip_address_, &IpAddressEdit::fieldChanged, this, [this] { OnFieldChanged(); });
}

bool CFilter_BACnetIP::DataExchange(bool store) {
  // The address takes no part here: the address control reports its own changes.
  if (!ExchangeInteger(store, port_, working_.filter_bacnetip_port)) return false;
  ExchangeCheck(store, include_, working_.enable_filter_bacnetip);
  ExchangeCheck(store, ip_enable_, working_.enable_filter_bacnetip_ip_address);
  ExchangeCheck(store, port_enable_, working_.enable_filter_bacnetip_port);
  return true;
}

void CFilter_BACnetIP::OnInitDialog() {
  FilterPage::OnInitDialog();
  ip_address_->SetAddress(working_.filter_bacnetip_ip_address);
  DataExchange(false);
  UpdateEnableState();
}

void CFilter_BACnetIP::UpdateEnableState() {
  // The two filter boxes follow the include box; the address and the port
  // follow only their own boxes.
  const bool include = include_->isChecked();
  ip_enable_->setEnabled(include);
  port_enable_->setEnabled(include);
  ip_address_->setEnabled(ip_enable_->isChecked());
  port_->setEnabled(port_enable_->isChecked());
}

void CFilter_BACnetIP::OnFieldChanged() { working_.filter_bacnetip_ip_address = ip_address_->Address(); }

void CFilter_BACnetIP::CopyOut(CaptureSettings& target) const {
  target.enable_filter_bacnetip = working_.enable_filter_bacnetip;
  target.enable_filter_bacnetip_ip_address = working_.enable_filter_bacnetip_ip_address;
  target.filter_bacnetip_ip_address = working_.filter_bacnetip_ip_address;
  target.enable_filter_bacnetip_port = working_.enable_filter_bacnetip_port;
  target.filter_bacnetip_port = working_.filter_bacnetip_port;
}

// --- Page 2: NPDU ---------------------------------------------------------

CFilter_NPDU::CFilter_NPDU(const CaptureSettings& settings) : FilterPage(QStringLiteral("NPDU"), settings) {
  auto* layout = PageLayout(this);

  auto* network_group = new QGroupBox(QStringLiteral("Network ID:"), this);
  auto* network_layout = new QVBoxLayout(network_group);
  network_enable_ = NewCheckBox("Enable filter by network", "enable_filter_npdu_network", network_group);
  network_ = NewEdit("filter_npdu_network", network_group);
  network_layout->addWidget(network_enable_);
  network_layout->addLayout(LabelledRow("Nework ID", network_, network_group));
  layout->addWidget(network_group);

  auto* mac_group = new QGroupBox(QStringLiteral("Device MAC"), this);
  auto* mac_layout = new QVBoxLayout(mac_group);
  mac_enable_ = NewCheckBox("Enable filter by MAC", "enable_filter_npdu_mac", mac_group);
  mac_ = NewEdit("filter_npdu_mac", mac_group);
  mac_layout->addWidget(mac_enable_);
  mac_layout->addLayout(LabelledRow("Device MAC", mac_, mac_group));
  layout->addWidget(mac_group);

  for (QCheckBox* box : {network_enable_, mac_enable_}) {
    connect(box, &QCheckBox::clicked, this, [this] { UpdateEnableState(); });
  }
}

bool CFilter_NPDU::DataExchange(bool store) {
  ExchangeCheck(store, network_enable_, working_.enable_filter_npdu_network);
  if (!ExchangeUnsigned(store, network_, working_.filter_npdu_network)) return false;
  // A network number is one octet; an out-of-range value from the settings
  // file is shown as it is and refused only when the user moves on.
  if (store && static_cast<std::uint32_t>(working_.filter_npdu_network) > 255u) {
    return Refuse(network_, "Enter an integer between 0 and 255.");
  }
  if (!ExchangeUnsigned(store, mac_, working_.filter_npdu_mac)) return false;
  ExchangeCheck(store, mac_enable_, working_.enable_filter_npdu_mac);
  UpdateEnableState();
  return true;
}

void CFilter_NPDU::UpdateEnableState() {
  network_->setEnabled(network_enable_->isChecked());
  mac_->setEnabled(mac_enable_->isChecked());
}

void CFilter_NPDU::CopyOut(CaptureSettings& target) const {
  target.enable_filter_npdu_network = working_.enable_filter_npdu_network;
  target.filter_npdu_network = working_.filter_npdu_network;
  target.filter_npdu_mac = working_.filter_npdu_mac;
  target.enable_filter_npdu_mac = working_.enable_filter_npdu_mac;
}

// --- Switch group pages ---------------------------------------------------

SwitchGroupPage::SwitchGroupPage(QString title, const CaptureSettings& settings, const FilterSwitchGroup& group,
                                 const char* group_caption, const char* enable_caption,
                                 std::span<const SwitchPlacement> placements, int left_column_rows)
    : FilterPage(std::move(title), settings), group_(group) {
  auto* layout = PageLayout(this);
  auto* box_group = new QGroupBox(QString::fromLatin1(group_caption), this);
  auto* grid = new QGridLayout(box_group);
  enable_ = NewCheckBox(enable_caption, group.enable_name, box_group);
  grid->addWidget(enable_, 0, 0, 1, 2);

  int index = 0;
  for (const SwitchPlacement& placement : placements) {
    const FilterSwitch* entry = nullptr;
    for (const FilterSwitch& candidate : group.switches) {
      if (std::string_view(candidate.field_name) == placement.field_name) entry = &candidate;
    }
    Q_ASSERT_X(entry, "SwitchGroupPage", placement.field_name);
    if (!entry) continue;
    QCheckBox* box = NewCheckBox(placement.caption, entry->field_name, box_group);
    const int column = index < left_column_rows ? 0 : 1;
    const int row = 1 + (column == 0 ? index : index - left_column_rows);
    grid->addWidget(box, row, column);
    switches_.push_back(entry);
    boxes_.push_back(box);
    ++index;
  }
  Q_ASSERT(switches_.size() == group.switches.size());
  layout->addWidget(box_group);

  auto* buttons = new QHBoxLayout;
  toggle_ = new QPushButton(QStringLiteral("TOGGLE"), this);
  toggle_->setObjectName(QStringLiteral("toggle"));
  check_all_ = new QPushButton(QStringLiteral("Check All"), this);
  check_all_->setObjectName(QStringLiteral("checkAll"));
  buttons->addWidget(toggle_);
  buttons->addWidget(check_all_);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  connect(enable_, &QCheckBox::clicked, this, [this] { UpdateEnableState(); });
  connect(toggle_, &QPushButton::clicked, this, [this] { SetAllBoxes(false); });
  connect(check_all_, &QPushButton::clicked, this, [this] { SetAllBoxes(true); });
}

bool SwitchGroupPage::DataExchange(bool store) {
  ExchangeCheck(store, enable_, working_.*group_.enable);
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    ExchangeCheck(store, boxes_[i], working_.*switches_[i]->field);
  }
  UpdateEnableState();
  return true;
}

void SwitchGroupPage::UpdateEnableState() {
  const bool enabled = enable_->isChecked();
  for (QCheckBox* box : boxes_) box->setEnabled(enabled);
  toggle_->setEnabled(enabled);
  check_all_->setEnabled(enabled);
}

void SwitchGroupPage::SetAllBoxes(bool checked) {
  // The boxes only: the working copy follows at the next store, and the
  // enable state is left as it is until the enable box is clicked.
  enable_->setChecked(checked);
  for (QCheckBox* box : boxes_) box->setChecked(checked);
}

void SwitchGroupPage::CopyOut(CaptureSettings& target) const {
  target.*group_.enable = working_.*group_.enable;
  for (const FilterSwitch& entry : group_.switches) target.*entry.field = working_.*entry.field;
}

// --- Page 4: APDU message types -------------------------------------------

namespace {

constexpr SwitchPlacement kApduTypePlacements[] = {
    {"filter_apdu_type_confirmed_request", "Confirmed Request"},
    {"filter_apdu_type_unconfirmed_request", "Unconfirmed Request"},
    {"filter_apdu_type_simple_ack", "Simple Ack"},
    {"filter_apdu_type_complex_ack", "Complex Ack"},
    {"filter_apdu_type_segment_ack", "Segment Ack"},
    {"filter_apdu_type_error", "Error"},
    {"filter_apdu_type_reject", "Reject"},
    {"filter_apdu_type_abort", "Abort"},
};

constexpr SwitchPlacement kUnconfirmedPlacements[] = {
    {"filter_apdu_service_choice_i_am", "I am"},
    {"filter_apdu_service_choice_i_have", "I have"},
    {"filter_apdu_service_choice_who_has", "who has"},
    {"filter_apdu_service_choice_who_is", "who is"},
    {"filter_apdu_service_choice_timesynchronization", "Time synchronization"},
    {"filter_apdu_service_choice_unconfirmedcovnotification", "unconfirmed cov notification"},
    {"filter_apdu_service_choice_unconfirmedeventnotification", "unconfirmed event notification"},
    {"filter_apdu_service_choice_unconfirmedprivatetransfer", "unconfirmed private transfer"},
    {"filter_apdu_service_choice_unconfirmedtextmessage", "unconfirmed textmessage"},
    {"filter_apdu_service_choice_utctimesynchronization", "UTCtime synchronization"},
};

constexpr SwitchPlacement kConfirmedPlacements[] = {
    {"filert_apdu_service_choice_confirmedCOVNotification", "confirmedCOVNotification"},
    {"filert_apdu_service_choice_confirmedEventNotification", "confirmedEvtNotification"},
    {"filert_apdu_service_choice_getAlarmSummary", "get Alarm Summary"},
    {"filert_apdu_service_choice__getEnrollmentSummary", "get Enrollment Summary"},
    {"filert_apdu_service_choice_getEventInformation", "get Event Information "},
    {"filert_apdu_service_choice_subscribeCOV", "subscribe COV"},
    {"filert_apdu_service_choice_subscribeCOVProperty", "subscribe COV Property"},
    {"filert_apdu_service_choice_ack_alarm", "acknowledge Alarm"},
    {"filter_apdu_service_choice_read_property", "read property"},
    {"filter_apdu_service_choice_read_property_conditional", "read property conditional"},
    {"filter_apdu_service_choice_read_property_multiple", "read property multiple"},
    {"filter_apdu_service_choice_read_range", "read range"},
    {"filter_apdu_service_choice_write_property", "write property"},
    {"filter_apdu_service_choice_write_property_multiple", "write property multiple"},
};

// The object-type captions are the field names read back: the prefix
// dropped, blanks for underscores, a capital first letter. The table order is
// the page order.
std::span<const SwitchPlacement> ObjectTypePlacements() {
  static const std::vector<std::string> captions = [] {
    static constexpr std::string_view kPrefix = "filter_apdu_object_type_";
    std::vector<std::string> result;
    for (const FilterSwitch& entry : kObjectTypeSwitches.switches) {
      std::string caption(std::string_view(entry.field_name).substr(kPrefix.size()));
      for (char& c : caption) {
        if (c == '_') c = ' ';
      }
      if (!caption.empty() && caption[0] >= 'a' && caption[0] <= 'z') caption[0] = static_cast<char>(caption[0] - 'a' + 'A');
      result.push_back(std::move(caption));
    }
    return result;
  }();
  static const std::vector<SwitchPlacement> placements = [] {
    std::vector<SwitchPlacement> result;
    for (std::size_t i = 0; i < captions.size(); ++i) {
      result.push_back({kObjectTypeSwitches.switches[i].field_name, captions[i].c_str()});
    }
    return result;
  }();
  return placements;
}

}  // namespace

CFilter_APDU_Type::CFilter_APDU_Type(const CaptureSettings& settings)
    : SwitchGroupPage(QStringLiteral("APDU::Message Type"), settings, kApduTypeSwitches, "Type",
                      "Enable filter by APDU type", kApduTypePlacements, 4) {}

CFilter_APDU_ServiceChoice_Unconfirmed::CFilter_APDU_ServiceChoice_Unconfirmed(const CaptureSettings& settings)
    : SwitchGroupPage(QStringLiteral("APDU::Service Choice::UnConfirmed"), settings, kUnconfirmedServiceSwitches,
                      "Service choice UnConfirmed", "Enable filter by APDU service choice Unconfirmed",
                      kUnconfirmedPlacements, 5) {}

CFilter_APDU_ServiceChoice::CFilter_APDU_ServiceChoice(const CaptureSettings& settings)
    : SwitchGroupPage(QStringLiteral("APDU::Service Choice::Confirmed"), settings, kConfirmedServiceSwitches,
                      "Service choice Confirmed", "Enable filter by APDU service choice ", kConfirmedPlacements, 7) {}

CFilter_APDU_ObjectType::CFilter_APDU_ObjectType(const CaptureSettings& settings)
    : SwitchGroupPage(QStringLiteral("APDU::Object Types"), settings, kObjectTypeSwitches, "Object Types",
                      "Enable filter by apdu object type", ObjectTypePlacements(), 12) {}

// --- Page 9: object instance ----------------------------------------------

CFilter_APDU_ObjectInstance::CFilter_APDU_ObjectInstance(const CaptureSettings& settings)
    : FilterPage(QStringLiteral("APDU::Object Instance"), settings) {
  auto* layout = PageLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Object Instance"), this);
  auto* group_layout = new QVBoxLayout(group);
  enable_ = NewCheckBox("Enable filter by object instance ", "enable_filter_apdu_object_instance", group);
  instance_ = NewEdit("filter_apdu_object_instance", group);
  group_layout->addWidget(enable_);
  group_layout->addLayout(LabelledRow("Object Instance", instance_, group));
  layout->addWidget(group);
  connect(enable_, &QCheckBox::clicked, this, [this] { UpdateEnableState(); });
}

bool CFilter_APDU_ObjectInstance::DataExchange(bool store) {
  ExchangeCheck(store, enable_, working_.enable_filter_apdu_object_instance);
  if (!ExchangeUnsigned(store, instance_, working_.filter_apdu_object_instance)) return false;
  UpdateEnableState();
  return true;
}

void CFilter_APDU_ObjectInstance::UpdateEnableState() { instance_->setEnabled(enable_->isChecked()); }

void CFilter_APDU_ObjectInstance::CopyOut(CaptureSettings& target) const {
  target.enable_filter_apdu_object_instance = working_.enable_filter_apdu_object_instance;
  target.filter_apdu_object_instance = working_.filter_apdu_object_instance;
}

}  // namespace talvik
